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

// What a clip is made of, each part owned here and absent when it could not
// be had (a stock file that does not open, an allocation that fails):
// - picture: the template (of the layout in clip_format.h) with the face and
//   the message stamped in;
// - leadInFrame: FrameBytes pixels of LeadInIndex, the first second's frames;
// - soundTrack: SoundTrackBytes of 16-bit mono PCM, silence with the stock
//   sound from StockSoundOffset on.
struct ClipMaterials {
  std::optional<DibImage> picture;
  std::optional<std::vector<std::uint8_t>> leadInFrame;
  std::optional<std::vector<std::uint8_t>> soundTrack;
};

void ParseOptions(ClipSettings& settings, int argc, const char* const* argv);
