// The one writer of BMP headers: the canvases of CreateDib, the faces the
// dialog converts and the stock pictures all begin with the bytes laid out
// here, at the places bmp_layout.h names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bmp_layout.h"

namespace bmp {

inline constexpr std::size_t kHeadersBytes = kFileHeaderBytes + kInfoHeaderBytes;
static_assert(kHeadersBytes == 54);

// An uncompressed picture with one plane.
struct HeaderFields {
  std::int32_t width = 0;
  std::int32_t height = 0;  // positive: the rows are stored bottom-up
  std::uint16_t bitCount = 8;
  std::uint32_t paletteEntries = 0;  // entries of 4 bytes between the headers and the rows
  std::uint32_t colorsUsed = 0;      // biClrUsed as written; 0 says "every colour of the depth"
  bool statesImageSize = true;       // biSizeImage holds the rows' bytes, else 0
  std::int32_t pixelsPerMeter = 0;   // both resolutions
};

// Where the pixel rows begin: after the headers and the palette.
std::uint64_t PixelRowsOffset(const HeaderFields& fields);
// The bytes of the pixel rows, each row padded to a multiple of 4.
std::uint64_t PixelRowsBytes(const HeaderFields& fields);

// The file header ("BM", the file's size, the rows' offset) and the 40-byte
// info header, each number little-endian. The sizes must fit 32 bits.
std::array<std::uint8_t, kHeadersBytes> HeaderBytes(const HeaderFields& fields);

}  // namespace bmp
