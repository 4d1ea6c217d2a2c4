// The generator's settings after reading the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clip_format.h"

// Longest value a path field or the message word may hold, in bytes.
constexpr std::size_t MaxFieldBytes = 1023;

struct ClipSettings {
  std::int32_t width = FrameWidth;
  std::int32_t height = FrameHeight;
  std::int32_t marginY = 5;  // percent while reading, pixels afterwards
  std::string outputPath = "a.avi";
  std::string facePath;
  std::u16string message;  // decoded from Shift_JIS
  // Values refused because they do not fit their 1023-byte field.
  bool outputPathTooLong = false;
  bool messageTooLong = false;
};

void ParseOptions(ClipSettings& settings, int argc, const char* const* argv);
