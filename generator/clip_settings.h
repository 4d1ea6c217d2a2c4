// The generator's settings after reading the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clip_format.h"
#include "stock_paths.h"

// Longest value a path field or the message word may hold, in bytes.
constexpr std::size_t MaxFieldBytes = 1023;
// Longest message the clip's column takes, in UTF-16 units (one a character
// of the code page).
constexpr std::size_t MaxMessageUnits = 9;

struct ClipSettings {
  std::int32_t width = FrameWidth;
  std::int32_t height = FrameHeight;
  std::int32_t marginY = 5;  // percent while reading, pixels afterwards
  std::string outputPath = "a.avi";
  std::string facePath;
  std::u16string message;  // decoded from Shift_JIS
  // Where the stock template picture and the stock sound are read.
  std::string templatePath = TemplateFileName;
  std::string soundPath = SoundFileName;
  // What the run does: write the clip, or print the usage or the version.
  enum class Request { Clip, Usage, Version };
  Request request = Request::Clip;
  // Values refused because they do not fit their 1023-byte field.
  bool outputPathTooLong = false;
  bool messageTooLong = false;
  // The message given with --text holds a character CP932 has no code for.
  bool messageUnencodable = false;
};

void ParseOptions(ClipSettings& settings, int argc, const char* const* argv);
