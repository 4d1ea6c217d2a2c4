// The generator's command line as the dialog builds it for one run.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "clipfile/contract.h"

enum class MarkMode { kMessage, kBitmap, kStock };

// The arguments after the program name: "-o temp.avi", then "-f face.bmp"
// for the stock picture, "-m" and the message's CP932 bytes, or "-f" and the
// path (the bytes of a file name); an empty message or path adds nothing.
// Each value is one argument, passed on byte for byte. Nothing when the
// message holds a character that CP932 cannot encode.
std::optional<std::vector<std::string>> GeneratorArguments(MarkMode mode, const QString& message,
                                                           const std::string& path);
