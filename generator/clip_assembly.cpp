// Composes the clip's picture and builds its lead-in frame and sound track.
#include "clip_assembly.h"

#include <algorithm>
#include <array>
#include <new>

#include "clipfile/bmp_layout.h"
#include "clipfile/byte_order.h"
#include "message_raster.h"
#include "sound_clip.h"

namespace {

constexpr std::uint32_t White = 0xFFFFFF;

// A buffer of size bytes, each value; nothing when it cannot be allocated.
std::optional<std::vector<std::uint8_t>> Filled(std::size_t size, std::uint8_t value) {
  try {
    return std::vector<std::uint8_t>(size, value);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

bool IsTemplateUsable(const DibImage& image) {
  using namespace bmp;
  const auto& b = image.bytes;
  if (b.size() < PixelOffset + FrameBytes) return false;
  return GetLe32(&b[kBfOffBits]) == PixelOffset && GetLe32(&b[kBiSize]) == kInfoHeaderBytes &&
         DibWidth(image) == FrameWidth && DibHeight(image) == FrameHeight  // positive: bottom-up
         && GetLe16(&b[kBiBitCount]) == 8 && GetLe32(&b[kBiCompression]) == kCompressionNone;
}

void StampWhitePixels(DibImage& picture, const DibImage& source) {
  const std::int32_t w = DibWidth(source);
  const std::int32_t h = DibHeight(source);
  if (w < 1 || h < 1) return;
  // Centred on the frame; an odd difference leaves the extra pixel on the
  // right and at the bottom.
  const std::int32_t x0 = (FrameWidth - w) / 2;
  const std::int32_t y0 = (FrameHeight - h) / 2;
  // The source is read a row at a time, in pieces of a fixed size, so its
  // header is not read again for every pixel of a full-frame message.
  std::array<std::uint32_t, 1024> colors;  // a whole frame row at a time
  for (std::int32_t i = 0; i < h; ++i) {
    for (std::int32_t j = 0; j < w;) {
      const auto n = static_cast<std::int32_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(w) - j, colors.size()));
      DibGetColorRow(source, i, j, static_cast<std::size_t>(n), colors.data());
      for (std::int32_t k = 0; k < n; ++k, ++j) {
        if (colors[static_cast<std::size_t>(k)] == White) {
          DibSetPixel(picture, x0 + j, y0 + i, StampIndex);
        }
      }
    }
  }
}

ClipMaterials AssembleClip(const ClipSettings& settings, const FontState* font) {
  // Each part is made when it is needed and each piece it is made from is
  // released once used, so that few of them are held at once: a run's peak
  // memory is what it holds at its fullest moment.
  ClipMaterials materials;

  // The sound track is made first and the stock sound read after it, so
  // that the stock buffer lies at the top of the heap when it is released
  // and the template takes its place: pages the run has touched once serve
  // again, as the message's canvas's serve the lead-in frame. Without the
  // stock sound there is no sound track either, as when the track could not
  // be allocated.
  materials.soundTrack = Filled(SoundTrackBytes, 0);
  {
    const std::optional<std::vector<std::uint8_t>> stock =
        LoadSoundClip(settings.soundPath.c_str());
    if (stock && materials.soundTrack) {
      std::copy_n(stock->begin(), std::min(stock->size(), StockSoundBytes),
                  materials.soundTrack->begin() + StockSoundOffset);
    } else {
      materials.soundTrack.reset();
    }
  }

  materials.picture = LoadDib(settings.templatePath.c_str());
  if (materials.picture && !IsTemplateUsable(*materials.picture)) materials.picture.reset();

  if (!settings.facePath.empty() && materials.picture) {
    const std::optional<DibImage> face = LoadDib(settings.facePath.c_str());
    if (face && FaceFitsFrame(DibWidth(*face), DibHeight(*face))) {
      StampWhitePixels(*materials.picture, *face);
    }
  }

  if (!settings.message.empty() && materials.picture && font != nullptr) {
    const std::optional<DibImage> rendered =
        RenderMessage(*font, FrameWidth, FrameHeight, settings.marginY, settings.message.c_str());
    if (rendered) StampWhitePixels(*materials.picture, *rendered);
  }

  materials.leadInFrame = Filled(FrameBytes, LeadInIndex);
  return materials;
}

void ReleaseClipMaterials(ClipMaterials& materials) {
  materials.picture.reset();
  materials.leadInFrame.reset();
  materials.soundTrack.reset();
}
