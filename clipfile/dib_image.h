// Pictures held as the complete bytes of a BMP file: file header, info
// header, palette and bottom-up pixel rows in one block. Every property is
// read from the header bytes when it is needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct DibImage {
  std::vector<std::uint8_t> bytes;
};

// The bytes of one pixel row: its bits rounded up to whole bytes, then to a
// multiple of 4. Wide enough that no 32-bit width and depth can overflow it.
constexpr std::uint64_t DibStride(std::uint64_t width, std::uint64_t bitsPerPixel) {
  return ((width * bitsPerPixel + 7) / 8 + 3) / 4 * 4;
}

// Loads a BMP file: its first bfSize bytes, or all of it when it is shorter,
// and never more than MaxPictureFileBytes (clip_format.h). Returns nothing
// when the file cannot be opened, is not a regular file (a pipe or a device
// is refused without waiting on it), or when its bytes cannot be addressed
// safely (see dib_image.cpp for the checks).
std::optional<DibImage> LoadDib(const char* path);

// The headers of the BMP file at path, and the bit-field masks after them
// where the file holds them, when LoadDib would load that file; nothing when
// it would not. The checks are LoadDib's, made against the file's length
// instead of its bytes, so no pixel row is read. The image returned holds
// those first bytes only: its size and depth read as the file's, its pixels
// as 0.
std::optional<DibImage> LoadDibHeaders(const char* path);

// Same checks over bytes already in memory (used by LoadDib and the fuzzers).
std::optional<DibImage> LoadDibFromBytes(std::vector<std::uint8_t> bytes);

// A blank 8-bit canvas: 40-byte header, 256-entry palette with entry 1 white
// and every other entry black, rows at byte 1078 (PixelOffset), every pixel 0.
std::optional<DibImage> CreateDib(std::int32_t width, std::int32_t height);

std::int32_t DibWidth(const DibImage& image);
std::int32_t DibHeight(const DibImage& image);

// x from the left, y from the top. A pixel outside the image reads as 0 and
// is never written.
std::uint32_t DibReadPixel(const DibImage& image, std::int32_t x, std::int32_t y);
// The colour 0xRRGGBB: stored as such above 8 bits, else the palette entry
// the pixel names; an index past the entries the image holds reads as 0
// (black).
std::uint32_t DibGetColor(const DibImage& image, std::int32_t x, std::int32_t y);
// The colours of count pixels of row y from x on, each as DibGetColor gives
// it, into colors[0] to colors[count - 1]. The header is read once for the
// row instead of once for each pixel.
void DibGetColorRow(const DibImage& image, std::int32_t y, std::int32_t x, std::size_t count,
                    std::uint32_t* colors);
int DibSetPixel(DibImage& image, std::int32_t x, std::int32_t y, std::uint32_t value);
