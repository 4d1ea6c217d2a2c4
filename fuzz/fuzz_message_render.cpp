// Messages and margins: a vertical margin and up to 12 UCS-2 units rendered
// through FreeType with the real font, whose face is opened once for the
// whole run.
//
// The canvas is a quarter of the frame each way: the layout, the glyph
// placement and the clipping run the same code over a sixteenth of the
// pixels, so the target makes hundreds of thousands of renderings in the
// time a frame-sized canvas took for tens of thousands. Margins are brought
// within two canvas heights either way, so a cell is at most five heights
// tall: glyphs larger than the canvas, clipped on every side, without
// renderings of thousands of pixels that teach the fuzzer nothing new.
//
// Input: the margin in pixels (signed 32-bit, little-endian), then the units
// (16-bit, little-endian); a zero unit ends the message early.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "clip_assembly.h"
#include "clipfile/byte_order.h"
#include "fuzz_check.h"
#include "message_raster.h"

namespace {

constexpr std::size_t kMaxUnits = 12;
constexpr std::int32_t kWidth = FrameWidth / 4;
constexpr std::int32_t kHeight = FrameHeight / 4;

FontState& Font() {
  static FontState font;
  return font;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The font stays open for the whole run; the process's end releases it.
  FUZZ_CHECK(OpenFont(Font(), DASEL_FUZZ_FONT) == 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto marginY = static_cast<std::int32_t>(GetLe32(data)) % (2 * kHeight + 1);
  std::vector<char16_t> text;
  for (std::size_t i = 4; i + 1 < size && text.size() < kMaxUnits; i += 2) {
    const auto unit = static_cast<char16_t>(GetLe16(data + i));
    if (unit == 0) break;
    text.push_back(unit);
  }
  text.push_back(0);

  const std::optional<DibImage> picture =
      RenderMessage(Font(), kWidth, kHeight, marginY, text.data());
  const std::optional<MessageLayout> layout =
      LayOutMessage(kWidth, kHeight, marginY, static_cast<std::int64_t>(text.size() - 1));
  FUZZ_CHECK(picture.has_value() == layout.has_value());
  if (!picture) return 0;

  // A blank canvas's size, header and palette, with nothing but 0 and 1 in
  // the pixel rows.
  const std::optional<DibImage> blank = CreateDib(kWidth, kHeight);
  FUZZ_CHECK(blank.has_value());
  FUZZ_CHECK(picture->bytes.size() == blank->bytes.size());
  FUZZ_CHECK(
      std::equal(blank->bytes.begin(), blank->bytes.begin() + PixelOffset, picture->bytes.begin()));
  FUZZ_CHECK(
      OnlyBytes(picture->bytes.data() + PixelOffset, picture->bytes.size() - PixelOffset, 0, 1));
  return 0;
}
