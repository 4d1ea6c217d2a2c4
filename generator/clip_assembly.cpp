// Composes the clip's picture and gathers the stock sound.
#include "clip_assembly.h"

#include <algorithm>
#include <array>

#include "clipfile/byte_order.h"
#include "message_raster.h"
#include "sound_clip.h"

namespace {

constexpr std::uint32_t White = 0xFFFFFF;

}  // namespace

bool IsTemplateUsable(const DibImage& image) {
  const auto& b = image.bytes;
  if (b.size() < PixelOffset + FrameBytes) return false;
  return GetLe32(&b[10]) == PixelOffset      // bfOffBits
         && GetLe32(&b[14]) == 40            // biSize
         && DibWidth(image) == FrameWidth    // biWidth
         && DibHeight(image) == FrameHeight  // biHeight, positive: bottom-up
         && GetLe16(&b[28]) == 8             // biBitCount
         && GetLe32(&b[30]) == 0;            // biCompression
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
  ClipMaterials materials;
  materials.picture = LoadDib(settings.templatePath.c_str());
  if (materials.picture && !IsTemplateUsable(*materials.picture)) materials.picture.reset();

  if (!settings.facePath.empty() && materials.picture) {
    const std::optional<DibImage> face = LoadDib(settings.facePath.c_str());
    if (face && FaceFitsFrame(DibWidth(*face), DibHeight(*face))) {
      StampWhitePixels(*materials.picture, *face);
    }
  }

  if (!settings.message.empty() && materials.picture && font != nullptr) {
    std::optional<DibImage> rendered =
        RenderMessage(*font, FrameWidth, FrameHeight, settings.marginY, settings.message.c_str());
    if (rendered) StampWhitePixels(*materials.picture, *rendered);
  }

  // Loaded last, once the message's canvas is gone, so the two are never
  // held together.
  materials.stockSound = LoadSoundClip(settings.soundPath.c_str());
  return materials;
}

void ReleaseClipMaterials(ClipMaterials& materials) {
  materials.picture.reset();
  materials.stockSound.reset();
}
