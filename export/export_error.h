// How the parts of the export report a failure to ExportClip, which turns it
// into an ExportResult. Never leaves the library.
#pragma once

#include <stdexcept>
#include <string>

namespace daselexport {

// A failure, its one-line message ready for the user.
class ExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// FFmpeg's text for one of its error codes.
std::string AvErrorText(int code);

// Throws ExportError("<what>: <FFmpeg's text>") when code is negative; returns
// code otherwise.
int CheckAv(int code, const std::string& what);

}  // namespace daselexport
