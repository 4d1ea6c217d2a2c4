// Prepares what a clip is made of: the composed picture, the lead-in frame
// and the eight-second sound track.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "clip_settings.h"
#include "dib_image.h"
#include "sound_clip.h"

struct FontState;

constexpr std::int32_t FrameWidth = 640;
constexpr std::int32_t FrameHeight = 480;
constexpr std::size_t LeadInFrameBytes = 640 * 480;
constexpr std::size_t SoundTrackBytes = 352800;  // 8 s of 16-bit mono at 22050 Hz
constexpr std::size_t StockSoundOffset = 44100;  // starts at 1 s
constexpr std::uint8_t LeadInIndex = 240;
constexpr std::uint8_t StampIndex = 255;

struct ClipMaterials {
  std::optional<DibImage> picture;
  std::optional<std::vector<std::uint8_t>> leadInFrame;
  std::optional<std::vector<std::uint8_t>> soundTrack;
};

// True when a template picture has the one layout the writer relies on:
// 640 x 480, 8 bits, 40-byte header, uncompressed, bottom-up, rows at 1078.
bool IsTemplateUsable(const DibImage& image);

// font may be null: the message is then passed over.
ClipMaterials AssembleClip(const ClipSettings& settings, const FontState* font);
// Sets index 255 in picture wherever source, centred on the frame, is pure
// white. source is another image than picture: it is read a row at a time.
void StampWhitePixels(DibImage& picture, const DibImage& source);
void ReleaseClipMaterials(ClipMaterials& materials);
