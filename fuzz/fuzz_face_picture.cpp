// Face pictures: any bytes as a BMP file image, stamped onto a blank frame,
// then single pixels read and written at coordinates taken from the input.
//
// Input: the BMP bytes, followed by 16 bytes that give two pixel positions
// (x and y, signed 32-bit each). Seeds are plain BMP files, whose last 16
// bytes then double as coordinates.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "clip_assembly.h"
#include "clipfile/dib_image.h"
#include "fuzz_check.h"

namespace {

// The header and palette of a blank frame-sized canvas: stamping must never
// change them.
const std::vector<std::uint8_t>& CanvasHead() {
  static const std::vector<std::uint8_t> head = [] {
    const std::optional<DibImage> canvas = CreateDib(FrameWidth, FrameHeight);
    FUZZ_CHECK(canvas.has_value());
    return std::vector<std::uint8_t>(canvas->bytes.begin(), canvas->bytes.begin() + PixelOffset);
  }();
  return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // ConsumeIntegral takes its bytes from the end of the input.
  const auto x1 = input.ConsumeIntegral<std::int32_t>();
  const auto y1 = input.ConsumeIntegral<std::int32_t>();
  const auto x2 = input.ConsumeIntegral<std::int32_t>();
  const auto y2 = input.ConsumeIntegral<std::int32_t>();
  std::vector<std::uint8_t> bytes(data, data + size);  // the whole input is the file

  const std::size_t offered = bytes.size();
  std::optional<DibImage> face = LoadDibFromBytes(std::move(bytes));
  if (!face) return 0;
  FUZZ_CHECK(face->bytes.size() <= offered);

  // Stamp whatever size the face has: StampWhitePixels must keep every
  // write inside the canvas's pixel rows, even where the caller's own size
  // test would have passed the face over.
  std::optional<DibImage> canvas = CreateDib(FrameWidth, FrameHeight);
  FUZZ_CHECK(canvas.has_value());
  const std::size_t canvasBytes = canvas->bytes.size();
  StampWhitePixels(*canvas, *face);
  FUZZ_CHECK(canvas->bytes.size() == canvasBytes);
  FUZZ_CHECK(std::equal(CanvasHead().begin(), CanvasHead().end(), canvas->bytes.begin()));
  // Only indices 0 (untouched) and StampIndex (stamped) can be in the canvas.
  FUZZ_CHECK(OnlyBytes(canvas->bytes.data() + PixelOffset, canvas->bytes.size() - PixelOffset, 0,
                       StampIndex));

  // Pixel access at any coordinates, on the face and on the canvas.
  const std::size_t faceBytes = face->bytes.size();
  const std::uint32_t raw = DibReadPixel(*face, x1, y1);
  const std::uint32_t colour = DibGetColor(*face, x1, y1);
  FUZZ_CHECK(colour <= 0xFFFFFF);
  FUZZ_CHECK(raw <= 0xFFFFFF);
  DibSetPixel(*face, x2, y2, colour);
  DibSetPixel(*face, x1, y1, 0xFFFFFFFFu);
  FUZZ_CHECK(face->bytes.size() == faceBytes);
  DibSetPixel(*canvas, x1, y1, raw);
  DibSetPixel(*canvas, x2, y2, colour);
  FUZZ_CHECK(DibGetColor(*canvas, x2, y2) <= 0xFFFFFF);
  FUZZ_CHECK(canvas->bytes.size() == canvasBytes);
  FUZZ_CHECK(std::equal(CanvasHead().begin(), CanvasHead().end(), canvas->bytes.begin()));
  return 0;
}
