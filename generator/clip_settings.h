// The generator's settings after reading the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clipfile/clip_format.h"
#include "clipfile/contract.h"
#include "clipfile/dib_image.h"

// Longest value a path field or the message word may hold, in bytes.
constexpr std::size_t MaxFieldBytes = 1023;

// The frame is the clip format's: the picture composition and the clip's
// layout rely on it.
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

// What a clip is made of: the composed picture (a template of the layout in
// clip_format.h) and the stock sound (StockSoundBytes); either missing when
// it could not be had. The rest of a clip follows from the format: the
// lead-in frames are all LeadInIndex, and the sound track is silence with
// the stock sound from StockSoundOffset on, so neither is built in memory.
struct ClipMaterials {
  std::optional<DibImage> picture;
  std::optional<std::vector<std::uint8_t>> stockSound;
};

void ParseOptions(ClipSettings& settings, int argc, const char* const* argv);
