// BMP file images held whole in memory, and pixel access to them.
//
// Every property of an image is read from its header bytes when it is needed,
// so the pixel functions re-derive the layout on each call (the row reader
// once per row) and test the byte they are about to touch against the block
// they actually hold. Offsets are worked out in 64 bits: header values are
// 32-bit and their products would wrap in 32.
#include "dib_image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <new>

#include "byte_order.h"
#include "clip_format.h"
#include "stdio_file.h"

namespace {

// Header field offsets from the start of the file image.
constexpr std::size_t kBfType = 0;
constexpr std::size_t kBfSize = 2;
constexpr std::size_t kBfOffBits = 10;
constexpr std::size_t kBiSize = 14;
constexpr std::size_t kBiWidth = 18;
constexpr std::size_t kBiHeight = 22;
constexpr std::size_t kBiPlanes = 26;
constexpr std::size_t kBiBitCount = 28;
constexpr std::size_t kBiCompression = 30;

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::size_t kHeadersBytes = kFileHeaderBytes + kInfoHeaderBytes;  // 54

constexpr std::uint32_t kCompressionNone = 0;
constexpr std::uint32_t kCompressionBitFields = 3;

static_assert(kHeadersBytes == DibHeadersBytes);

// The largest canvas CreateDib makes; far above the frames used here.
constexpr std::uint64_t kMaxCreatedBytes = 64u * 1024u * 1024u;

// LoadDib reads the file in pieces of this size, so a header that claims more
// bytes than the file has never makes it allocate the claimed amount up front.
constexpr std::size_t kReadPieceBytes = 1u << 20;

bool IsSupportedDepth(std::uint32_t depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32;
}

std::int32_t GetSigned32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(GetLe32(p));
}

// Rows stored bottom-up (positive height) or top-down (negative height).
std::uint64_t RowCount(std::int32_t height) {
  return height < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(height))
                    : static_cast<std::uint64_t>(height);
}

// Where pixel (x, y) lives in the block: the byte holding its first bit, and
// for depths of 8 or less the shift that brings its field down to bit 0.
struct PixelPlace {
  std::size_t offset;
  std::uint32_t depth;
  std::uint32_t shift;
};

// The header fields that place pixels, read once from an image's block.
struct PixelLayout {
  std::size_t blockBytes = 0;
  std::uint32_t depth = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint64_t rows = 0;
  std::uint64_t pixelOffset = 0;
  std::uint64_t stride = 0;
};

// Returns false when the header cannot be read or the depth is not one
// handled here.
bool ReadLayout(const DibImage& image, PixelLayout& layout) {
  const std::vector<std::uint8_t>& b = image.bytes;
  if (b.size() < kHeadersBytes) return false;
  layout.blockBytes = b.size();
  layout.depth = GetLe16(&b[kBiBitCount]);
  if (!IsSupportedDepth(layout.depth)) return false;
  layout.width = GetSigned32(&b[kBiWidth]);
  layout.height = GetSigned32(&b[kBiHeight]);
  layout.rows = RowCount(layout.height);
  layout.pixelOffset = GetLe32(&b[kBfOffBits]);
  layout.stride = DibStride(static_cast<std::uint64_t>(layout.width), layout.depth);
  return true;
}

// Finds pixel (x, y) of an image with this layout, x from the left and y from
// the top. Returns false when the pixel lies outside the image or its bytes
// lie outside the block.
bool PlacePixel(const PixelLayout& layout, std::int32_t x, std::int32_t y, PixelPlace& place) {
  if (x < 0 || y < 0 || x >= layout.width || static_cast<std::uint64_t>(y) >= layout.rows) {
    return false;
  }
  // Bottom-up images keep row y = 0 last; top-down images keep it first.
  const std::uint64_t row = layout.height > 0 ? layout.rows - 1 - static_cast<std::uint64_t>(y)
                                              : static_cast<std::uint64_t>(y);
  const std::uint64_t bit = layout.depth * static_cast<std::uint64_t>(x);
  const std::uint64_t offset = layout.pixelOffset + layout.stride * row + bit / 8;
  const std::uint64_t needed = layout.depth > 8 ? 3 : 1;
  if (offset + needed > layout.blockBytes) return false;

  place.offset = static_cast<std::size_t>(offset);
  place.depth = layout.depth;
  place.shift = layout.depth > 8 ? 0 : 8 - static_cast<std::uint32_t>(bit % 8) - layout.depth;
  return true;
}

// Finds pixel (x, y) from the header as it is now.
bool FindPixel(const DibImage& image, std::int32_t x, std::int32_t y, PixelPlace& place) {
  PixelLayout layout;
  return ReadLayout(image, layout) && PlacePixel(layout, x, y, place);
}

std::uint32_t FieldMask(std::uint32_t depth) {
  return (1u << depth) - 1u;
}

std::uint32_t ReadAt(const std::vector<std::uint8_t>& bytes, const PixelPlace& place) {
  const std::uint8_t* p = &bytes[place.offset];
  if (place.depth > 8) {
    // Three bytes, least significant first; a 32-bit pixel's fourth byte is
    // not part of the value.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16);
  }
  return (static_cast<std::uint32_t>(*p) >> place.shift) & FieldMask(place.depth);
}

// The colour 0xRRGGBB of the pixel at place: stored as such above 8 bits,
// else looked up in the palette, 0 when the entry lies outside the block.
std::uint32_t ColorAt(const std::vector<std::uint8_t>& b, const PixelPlace& place) {
  const std::uint32_t value = ReadAt(b, place);
  if (place.depth > 8) return value;

  // Palette entries are blue, green, red, reserved; the reserved byte is not read.
  const std::uint64_t entry =
      kFileHeaderBytes + static_cast<std::uint64_t>(GetLe32(&b[kBiSize])) + 4u * value;
  if (entry + 3 > b.size()) return 0;
  const std::uint8_t* p = &b[static_cast<std::size_t>(entry)];
  return (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) |
         static_cast<std::uint32_t>(p[0]);
}

// True when every pixel of a palette image names an entry the file holds.
bool PaletteCoversPixels(const std::vector<std::uint8_t>& b, std::uint32_t depth,
                         std::uint64_t width, std::uint64_t rows, std::uint64_t pixelOffset,
                         std::uint64_t stride, std::uint64_t entries) {
  if (entries >= (1u << depth)) return true;  // every possible index is held
  for (std::uint64_t row = 0; row < rows; ++row) {
    const std::uint8_t* line = &b[static_cast<std::size_t>(pixelOffset + stride * row)];
    for (std::uint64_t x = 0; x < width; ++x) {
      const std::uint64_t bit = depth * x;
      const std::uint32_t shift = 8 - static_cast<std::uint32_t>(bit % 8) - depth;
      const std::uint32_t index =
          (static_cast<std::uint32_t>(line[bit / 8]) >> shift) & FieldMask(depth);
      if (index >= entries) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<DibImage> LoadDibFromBytes(std::vector<std::uint8_t> bytes) {
  if (bytes.size() < kHeadersBytes) return std::nullopt;

  // The image is the first bfSize bytes; a longer buffer is cut there.
  const std::uint64_t fileSize = GetLe32(&bytes[kBfSize]);
  if (fileSize < kHeadersBytes || fileSize > bytes.size()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(fileSize));
  const std::uint8_t* b = bytes.data();

  // Only info headers of 40 bytes or more keep width and height where they
  // are read; the palette follows the info header.
  const std::uint32_t infoSize = GetLe32(&b[kBiSize]);
  const std::uint64_t paletteStart = kFileHeaderBytes + static_cast<std::uint64_t>(infoSize);
  if (infoSize < kInfoHeaderBytes || paletteStart > fileSize) return std::nullopt;

  const std::uint32_t depth = GetLe16(&b[kBiBitCount]);
  if (!IsSupportedDepth(depth)) return std::nullopt;
  // Pixels are read as stored. Bit-field masks at 32 bits still leave the
  // colour in the low three bytes for the usual masks.
  const std::uint32_t compression = GetLe32(&b[kBiCompression]);
  if (compression != kCompressionNone && !(depth == 32 && compression == kCompressionBitFields)) {
    return std::nullopt;
  }

  const std::int32_t width = GetSigned32(&b[kBiWidth]);
  const std::int32_t height = GetSigned32(&b[kBiHeight]);
  if (width <= 0 || height == 0) return std::nullopt;

  const std::uint64_t pixelOffset = GetLe32(&b[kBfOffBits]);
  const std::uint64_t stride = DibStride(static_cast<std::uint64_t>(width), depth);
  const std::uint64_t rows = RowCount(height);
  if (pixelOffset > fileSize || stride * rows > fileSize - pixelOffset) return std::nullopt;

  if (depth <= 8) {
    // The entries held are the whole 4-byte entries between the info header
    // and the pixel rows.
    const std::uint64_t paletteEnd = pixelOffset;
    const std::uint64_t entries = paletteEnd > paletteStart ? (paletteEnd - paletteStart) / 4 : 0;
    if (!PaletteCoversPixels(bytes, depth, static_cast<std::uint64_t>(width), rows, pixelOffset,
                             stride, entries)) {
      return std::nullopt;
    }
  }
  return DibImage{std::move(bytes)};
}

std::optional<DibImage> LoadDib(const char* path) {
  const FilePtr file(std::fopen(path, "rb"));
  if (!file) return std::nullopt;

  std::vector<std::uint8_t> bytes(kHeadersBytes);
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return std::nullopt;
  const std::size_t fileSize = GetLe32(&bytes[kBfSize]);
  if (fileSize < kHeadersBytes) return std::nullopt;

  // Read up to bfSize bytes; a file that ends early leaves the buffer short,
  // and LoadDibFromBytes refuses it.
  try {
    while (bytes.size() < fileSize) {
      const std::size_t have = bytes.size();
      const std::size_t want = std::min(fileSize - have, kReadPieceBytes);
      bytes.resize(have + want);
      const std::size_t got = std::fread(bytes.data() + have, 1, want, file.get());
      bytes.resize(have + got);
      if (got < want) {
        if (std::ferror(file.get())) return std::nullopt;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return LoadDibFromBytes(std::move(bytes));
}

std::optional<DibImage> CreateDib(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const std::uint64_t stride = DibStride(static_cast<std::uint64_t>(width), 8);
  const std::uint64_t size = stride * static_cast<std::uint64_t>(height) + PixelOffset;
  if (size > kMaxCreatedBytes) return std::nullopt;

  DibImage image;
  try {
    image.bytes.assign(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::uint8_t* b = image.bytes.data();
  b[kBfType] = 'B';
  b[kBfType + 1] = 'M';
  PutLe32(&b[kBfSize], static_cast<std::uint32_t>(size));      // bfSize
  PutLe32(&b[kBfOffBits], PixelOffset);         // bfOffBits
  PutLe32(&b[kBiSize], kInfoHeaderBytes);                      // biSize
  PutLe32(&b[kBiWidth], static_cast<std::uint32_t>(width));    // biWidth
  PutLe32(&b[kBiHeight], static_cast<std::uint32_t>(height));  // biHeight, rows bottom-up
  PutLe16(&b[kBiPlanes], 1);                                   // biPlanes
  PutLe16(&b[kBiBitCount], 8);                                 // biBitCount
  // Compression, image size, resolutions and colour counts stay 0.

  // Palette entry 1 is white (blue, green, red); every other entry is black.
  const std::size_t white = kHeadersBytes + 4;
  b[white] = 0xFF;
  b[white + 1] = 0xFF;
  b[white + 2] = 0xFF;
  return image;
}

std::int32_t DibWidth(const DibImage& image) {
  if (image.bytes.size() < kHeadersBytes) return 0;
  return GetSigned32(&image.bytes[kBiWidth]);
}

std::int32_t DibHeight(const DibImage& image) {
  if (image.bytes.size() < kHeadersBytes) return 0;
  return GetSigned32(&image.bytes[kBiHeight]);
}

std::uint32_t DibReadPixel(const DibImage& image, std::int32_t x, std::int32_t y) {
  PixelPlace place;
  if (!FindPixel(image, x, y, place)) return 0;
  return ReadAt(image.bytes, place);
}

std::uint32_t DibGetColor(const DibImage& image, std::int32_t x, std::int32_t y) {
  PixelPlace place;
  if (!FindPixel(image, x, y, place)) return 0;
  return ColorAt(image.bytes, place);
}

void DibGetColorRow(const DibImage& image, std::int32_t y, std::int32_t x, std::size_t count,
                    std::uint32_t* colors) {
  std::fill_n(colors, count, 0u);
  PixelLayout layout;
  if (!ReadLayout(image, layout)) return;
  if (y < 0 || static_cast<std::uint64_t>(y) >= layout.rows) return;

  // The columns of the request that lie inside the image.
  const std::int64_t first = std::max<std::int64_t>(x, 0);
  const std::int64_t end = std::min<std::int64_t>(
      static_cast<std::int64_t>(x) + static_cast<std::int64_t>(std::min<std::size_t>(
                                         count, std::numeric_limits<std::uint32_t>::max())),
      layout.width);

  // The same arithmetic as PlacePixel and ColorAt, with the row's part done
  // once. A pixel's offset grows with its column (no sum here can wrap in 64
  // bits), so the first pixel past the block ends the row.
  const std::vector<std::uint8_t>& b = image.bytes;
  const std::uint64_t row = layout.height > 0 ? layout.rows - 1 - static_cast<std::uint64_t>(y)
                                              : static_cast<std::uint64_t>(y);
  const std::uint64_t rowStart = layout.pixelOffset + layout.stride * row;
  if (layout.depth > 8) {
    for (std::int64_t column = first; column < end; ++column) {
      const std::uint64_t offset = rowStart + layout.depth / 8 * static_cast<std::uint64_t>(column);
      if (offset + 3 > layout.blockBytes) break;
      const std::uint8_t* p = &b[static_cast<std::size_t>(offset)];
      colors[column - x] = static_cast<std::uint32_t>(p[0]) |
                           (static_cast<std::uint32_t>(p[1]) << 8) |
                           (static_cast<std::uint32_t>(p[2]) << 16);
    }
    return;
  }

  // The colour of every index the depth can hold; entries outside the block are 0.
  std::array<std::uint32_t, 256> palette;
  const std::uint64_t paletteStart =
      kFileHeaderBytes + static_cast<std::uint64_t>(GetLe32(&b[kBiSize]));
  for (std::uint32_t value = 0; value <= FieldMask(layout.depth); ++value) {
    const std::uint64_t entry = paletteStart + 4u * value;
    if (entry + 3 > layout.blockBytes) {
      palette[value] = 0;
      continue;
    }
    const std::uint8_t* e = &b[static_cast<std::size_t>(entry)];
    palette[value] = (static_cast<std::uint32_t>(e[2]) << 16) |
                     (static_cast<std::uint32_t>(e[1]) << 8) | static_cast<std::uint32_t>(e[0]);
  }
  if (layout.depth == 8) {
    // One byte per pixel: the columns whose byte is in the block are known
    // up front.
    const std::uint64_t held = rowStart < layout.blockBytes ? layout.blockBytes - rowStart : 0;
    const std::int64_t stop =
        std::min<std::int64_t>(end, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                        held, std::numeric_limits<std::int32_t>::max())));
    for (std::int64_t column = first; column < stop; ++column) {
      colors[column - x] = palette[b[static_cast<std::size_t>(rowStart) + column]];
    }
    return;
  }
  for (std::int64_t column = first; column < end; ++column) {
    const std::uint64_t bit = layout.depth * static_cast<std::uint64_t>(column);
    const std::uint64_t offset = rowStart + bit / 8;
    if (offset + 1 > layout.blockBytes) break;
    const std::uint32_t shift = 8 - static_cast<std::uint32_t>(bit % 8) - layout.depth;
    colors[column - x] =
        palette[(static_cast<std::uint32_t>(b[static_cast<std::size_t>(offset)]) >> shift) &
                FieldMask(layout.depth)];
  }
}

int DibSetPixel(DibImage& image, std::int32_t x, std::int32_t y, std::uint32_t value) {
  PixelPlace place;
  if (!FindPixel(image, x, y, place)) return 0;
  std::uint8_t* p = &image.bytes[place.offset];
  if (place.depth > 8) {
    // The low three bytes of the value, least significant first: for a colour
    // 0xRRGGBB that is blue, green, red.
    p[0] = static_cast<std::uint8_t>(value & 0xFF);
    p[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    p[2] = static_cast<std::uint8_t>((value >> 16) & 0xFF);
    return 0;
  }
  // Replace only this pixel's field; bits of the value above the depth are dropped.
  const std::uint32_t mask = FieldMask(place.depth) << place.shift;
  const std::uint32_t field = (value << place.shift) & mask;
  *p = static_cast<std::uint8_t>((static_cast<std::uint32_t>(*p) & ~mask) | field);
  return 0;
}
