/*
 * Turns a picture's fields into its 54 header bytes: the offset of the rows and their size are
 * computed first in 64 bits, then stored with the fields at fixed places.
 */
#include "bmp_header.h"

#include "byte_order.h"
#include "dib_image.h"

namespace bmp {

std::uint64_t PixelRowsOffset(const HeaderFields& fields) {
  // With 256 palette entries this is 54 + 4 * 256 = 1078.
  return kHeadersBytes + 4 * std::uint64_t{fields.paletteEntries};
}

std::uint64_t PixelRowsBytes(const HeaderFields& fields) {
  // Widened before the sign is flipped, since negating the lowest 32-bit height would overflow; a
  // height of -3 counts as 3 rows.
  const std::int64_t rows = fields.height < 0 ? -std::int64_t{fields.height} : fields.height;
  return DibStride(static_cast<std::uint64_t>(fields.width), fields.bitCount) *
         static_cast<std::uint64_t>(rows);
}

std::array<std::uint8_t, kHeadersBytes> HeaderBytes(const HeaderFields& fields) {
  const std::uint64_t rowsAt = PixelRowsOffset(fields);
  const std::uint64_t rowsBytes = PixelRowsBytes(fields);
  std::array<std::uint8_t, kHeadersBytes> b{};  // the reserved words stay 0
  b[kBfType] = 'B';
  b[kBfType + 1] = 'M';
  PutLe32(&b[kBfSize], static_cast<std::uint32_t>(rowsAt + rowsBytes));
  PutLe32(&b[kBfOffBits], static_cast<std::uint32_t>(rowsAt));
  PutLe32(&b[kBiSize], kInfoHeaderBytes);
  PutLe32(&b[kBiWidth], static_cast<std::uint32_t>(fields.width));
  // The cast keeps the bit pattern, so a negative height is stored with its sign.
  PutLe32(&b[kBiHeight], static_cast<std::uint32_t>(fields.height));
  PutLe16(&b[kBiPlanes], 1);
  PutLe16(&b[kBiBitCount], fields.bitCount);
  PutLe32(&b[kBiCompression], kCompressionNone);
  PutLe32(&b[kBiSizeImage], fields.statesImageSize ? static_cast<std::uint32_t>(rowsBytes) : 0);
  PutLe32(&b[kBiXPelsPerMeter], static_cast<std::uint32_t>(fields.pixelsPerMeter));
  PutLe32(&b[kBiYPelsPerMeter], static_cast<std::uint32_t>(fields.pixelsPerMeter));
  // Written independently of paletteEntries, which alone moves the rows' offset.
  PutLe32(&b[kBiClrUsed], fields.colorsUsed);
  // biClrImportant stays 0: every colour matters.
  return b;
}

}  // namespace bmp
