// BMP file images held whole in memory, and pixel access to them.
//
// Every property of an image is read from its header bytes when it is needed,
// so the pixel functions re-derive the layout on each call (the row reader
// once per row) and test the byte they are about to touch against the block
// they actually hold. Offsets are worked out in 64 bits: header values are
// 32-bit and their products would wrap in 32.
#include "dib_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <new>

#include "bmp_header.h"
#include "bmp_layout.h"
#include "byte_order.h"
#include "clip_format.h"
#include "stdio_file.h"

namespace {

using namespace bmp;

static_assert(kHeadersBytes == DibHeadersBytes);

// The largest canvas CreateDib makes; far above the frames used here.
constexpr std::uint64_t kMaxCreatedBytes = 64u * 1024u * 1024u;

// LoadDibHeaders keeps this much after the headers: the bit-field masks of
// red, green, blue and alpha.
constexpr std::size_t kHeadTailBytes = 16;
static_assert(kHeadersBytes + kHeadTailBytes == kMasksOffset + 16);

// LoadDib reads the file in pieces of this size, so a header that claims more
// bytes than the file has never makes it allocate the claimed amount up front.
constexpr std::size_t kReadPieceBytes = 1u << 20;

constexpr bool IsSupportedDepth(std::uint32_t depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32;
}
// The bound on what LoadDib reads covers a whole face at the deepest pixels
// read, rows padded as stored.
static_assert(IsSupportedDepth(MaxPictureBitsPerPixel) &&
              !IsSupportedDepth(MaxPictureBitsPerPixel + 1));
static_assert(MaxPictureFileBytes >= kFileHeaderBytes + MaxInfoHeaderBytes + PaletteBytes +
                                         DibStride(FrameWidth, MaxPictureBitsPerPixel) *
                                             static_cast<std::uint64_t>(FrameHeight));

std::int32_t GetSigned32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(GetLe32(p));
}

// Rows stored bottom-up (positive height) or top-down (negative height).
std::uint64_t RowCount(std::int32_t height) {
  return height < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(height))
                    : static_cast<std::uint64_t>(height);
}

// Where a pixel lives in the block: the byte holding its first bit, and for
// depths of 8 or less the shift that brings its field down to bit 0.
struct PixelPlace {
  std::size_t offset;
  std::uint32_t depth;
  std::uint32_t shift;
};

// The header fields that place pixels and their colours, read once from an
// image's block.
struct PixelLayout {
  std::size_t blockBytes = 0;
  std::uint32_t depth = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint64_t rows = 0;
  std::uint64_t pixelOffset = 0;
  std::uint64_t stride = 0;
  std::uint64_t paletteStart = 0;    // the palette follows the info header
  std::uint64_t paletteEntries = 0;  // the whole entries before the pixel rows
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
  layout.paletteStart = kFileHeaderBytes + static_cast<std::uint64_t>(GetLe32(&b[kBiSize]));
  layout.paletteEntries =
      layout.pixelOffset > layout.paletteStart ? (layout.pixelOffset - layout.paletteStart) / 4 : 0;
  return true;
}

// The offset of the first byte of row y, counted from the top. Returns false
// when the row lies outside the image.
bool RowStart(const PixelLayout& layout, std::int64_t y, std::uint64_t& start) {
  if (y < 0 || static_cast<std::uint64_t>(y) >= layout.rows) return false;
  // Bottom-up images keep row y = 0 last; top-down images keep it first.
  const std::uint64_t row = layout.height > 0 ? layout.rows - 1 - static_cast<std::uint64_t>(y)
                                              : static_cast<std::uint64_t>(y);
  start = layout.pixelOffset + layout.stride * row;
  return true;
}

// Finds pixel x of the row that starts at rowStart. Returns false when the
// pixel lies outside the image or its bytes lie outside the block. No sum
// here can wrap in 64 bits.
bool PlaceInRow(const PixelLayout& layout, std::uint64_t rowStart, std::int64_t x,
                PixelPlace& place) {
  if (x < 0 || x >= layout.width) return false;
  const std::uint64_t bit = layout.depth * static_cast<std::uint64_t>(x);
  const std::uint64_t offset = rowStart + bit / 8;
  const std::uint64_t needed = layout.depth > 8 ? 3 : 1;
  if (offset + needed > layout.blockBytes) return false;
  place.offset = static_cast<std::size_t>(offset);
  place.depth = layout.depth;
  place.shift = layout.depth > 8 ? 0 : 8 - static_cast<std::uint32_t>(bit % 8) - layout.depth;
  return true;
}

// Finds pixel (x, y) from the header as it is now, x from the left and y
// from the top.
bool FindPixel(const DibImage& image, std::int32_t x, std::int32_t y, PixelLayout& layout,
               PixelPlace& place) {
  std::uint64_t rowStart = 0;
  return ReadLayout(image, layout) && RowStart(layout, y, rowStart) &&
         PlaceInRow(layout, rowStart, x, place);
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

// The colour 0xRRGGBB of palette entry index. An index past the entries the
// image holds reads as 0 (black), so a stray index never takes its colour
// from the pixel rows or from past the block.
std::uint32_t PaletteColor(const std::vector<std::uint8_t>& b, const PixelLayout& layout,
                           std::uint32_t index) {
  if (index >= layout.paletteEntries) return 0;
  // Entries are blue, green, red, reserved; the reserved byte is not read.
  const std::uint64_t entry = layout.paletteStart + 4u * static_cast<std::uint64_t>(index);
  if (entry + 3 > b.size()) return 0;
  const std::uint8_t* p = &b[static_cast<std::size_t>(entry)];
  return (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) |
         static_cast<std::uint32_t>(p[0]);
}

// Whether an image whose block (its first bfSize bytes, or all the file
// holds when that is less) is blockBytes long, and which begins with
// headers, can be addressed safely: the checks of LoadDib, made on the
// headers and the block's length alone.
bool HeadersFitBlock(const std::uint8_t* b, std::uint64_t blockBytes) {
  // Only info headers of 40 bytes or more keep width and height where they
  // are read; the palette follows the info header.
  const std::uint32_t infoSize = GetLe32(&b[kBiSize]);
  const std::uint64_t paletteStart = kFileHeaderBytes + static_cast<std::uint64_t>(infoSize);
  if (infoSize < kInfoHeaderBytes || paletteStart > blockBytes) return false;

  const std::uint32_t depth = GetLe16(&b[kBiBitCount]);
  if (!IsSupportedDepth(depth)) return false;
  // Pixels are read as stored. Bit-field masks at 32 bits still leave the
  // colour in the low three bytes for the usual masks.
  const std::uint32_t compression = GetLe32(&b[kBiCompression]);
  if (compression != kCompressionNone && !(depth == 32 && compression == kCompressionBitFields)) {
    return false;
  }

  const std::int32_t width = GetSigned32(&b[kBiWidth]);
  const std::int32_t height = GetSigned32(&b[kBiHeight]);
  if (width <= 0 || height == 0) return false;

  // The pixel rows lie whole in the block. A palette index past the entries
  // held reads as black (see PaletteColor), so the palette may be short.
  const std::uint64_t pixelOffset = GetLe32(&b[kBfOffBits]);
  const std::uint64_t stride = DibStride(static_cast<std::uint64_t>(width), depth);
  const std::uint64_t rows = RowCount(height);
  return pixelOffset <= blockBytes && stride * rows <= blockBytes - pixelOffset;
}

}  // namespace

std::optional<DibImage> LoadDibFromBytes(std::vector<std::uint8_t> bytes) {
  if (bytes.size() < kHeadersBytes) return std::nullopt;

  // The image is the first bfSize bytes; a longer buffer is cut there. A
  // shorter one is used as far as it goes, as a short read would leave it:
  // the checks still ask for the palette and every pixel row.
  const std::uint64_t claimedSize = GetLe32(&bytes[kBfSize]);
  if (claimedSize < kHeadersBytes) return std::nullopt;
  if (claimedSize < bytes.size()) bytes.resize(static_cast<std::size_t>(claimedSize));
  if (!HeadersFitBlock(bytes.data(), bytes.size())) return std::nullopt;
  return DibImage{std::move(bytes)};
}

std::optional<DibImage> LoadDib(const char* path) {
  const FilePtr file = OpenRegularStream(path);
  if (!file) return std::nullopt;

  std::vector<std::uint8_t> bytes(kHeadersBytes);
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return std::nullopt;
  const std::size_t fileSize = GetLe32(&bytes[kBfSize]);
  if (fileSize < kHeadersBytes) return std::nullopt;

  // Read up to bfSize bytes, and never more than a face the frame can take;
  // a file that ends early leaves the buffer short, and LoadDibFromBytes uses
  // what it holds. The file says how long it is, so no more room is made
  // than it fills, whatever its header claims.
  std::size_t room = std::min(fileSize, MaxPictureFileBytes);
  struct stat st {};
  if (::fstat(::fileno(file.get()), &st) != 0) return std::nullopt;
  room = std::min(room, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
  try {
    while (bytes.size() < room) {
      const std::size_t have = bytes.size();
      const std::size_t want = std::min(room - have, kReadPieceBytes);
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

std::optional<DibImage> LoadDibHeaders(const char* path) {
  const FilePtr file = OpenRegularStream(path);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> head(kHeadersBytes + kHeadTailBytes);
  head.resize(std::fread(head.data(), 1, head.size(), file.get()));
  if (head.size() < kHeadersBytes) return std::nullopt;
  const std::uint64_t claimedSize = GetLe32(&head[kBfSize]);
  if (claimedSize < kHeadersBytes) return std::nullopt;

  // The block LoadDib would hold: bfSize bytes, or the file's length when it
  // is shorter (only regular files are read, and they tell their length).
  struct stat st {};
  if (::fstat(::fileno(file.get()), &st) != 0) return std::nullopt;
  const auto length = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  const std::uint64_t block =
      std::min({claimedSize, length, static_cast<std::uint64_t>(MaxPictureFileBytes)});
  if (block < head.size()) head.resize(static_cast<std::size_t>(block));
  if (!HeadersFitBlock(head.data(), block)) return std::nullopt;
  return DibImage{std::move(head)};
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
  HeaderFields fields;
  fields.width = width;
  fields.height = height;  // rows bottom-up
  fields.bitCount = 8;
  fields.paletteEntries = PaletteEntries;
  // The colour count and the image size stay 0, as the format allows for an
  // uncompressed picture with a full palette.
  fields.colorsUsed = 0;
  fields.statesImageSize = false;
  static_assert(kHeadersBytes + 4 * PaletteEntries == PixelOffset);
  const auto headers = HeaderBytes(fields);
  std::copy(headers.begin(), headers.end(), image.bytes.begin());
  std::uint8_t* b = image.bytes.data();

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
  PixelLayout layout;
  PixelPlace place;
  if (!FindPixel(image, x, y, layout, place)) return 0;
  return ReadAt(image.bytes, place);
}

std::uint32_t DibGetColor(const DibImage& image, std::int32_t x, std::int32_t y) {
  PixelLayout layout;
  PixelPlace place;
  if (!FindPixel(image, x, y, layout, place)) return 0;
  const std::uint32_t value = ReadAt(image.bytes, place);
  return layout.depth > 8 ? value : PaletteColor(image.bytes, layout, value);
}

void DibGetColorRow(const DibImage& image, std::int32_t y, std::int32_t x, std::size_t count,
                    std::uint32_t* colors) {
  std::fill_n(colors, count, 0u);
  PixelLayout layout;
  std::uint64_t rowStart = 0;
  if (!ReadLayout(image, layout) || !RowStart(layout, y, rowStart)) return;

  // The palette is looked up once for every index the depth can hold.
  std::array<std::uint32_t, 256> palette{};
  // Entries past those the image holds, or past its block, stay 0 (black),
  // as PaletteColor reads them.
  if (layout.depth <= 8) {
    const std::uint64_t held =
        std::min<std::uint64_t>(layout.paletteEntries, FieldMask(layout.depth) + 1u);
    const std::uint8_t* b = image.bytes.data();
    for (std::uint64_t index = 0; index < held; ++index) {
      const std::uint64_t entry = layout.paletteStart + 4u * index;
      if (entry + 3 > layout.blockBytes) break;
      palette[index] = (static_cast<std::uint32_t>(b[entry + 2]) << 16) |
                       (static_cast<std::uint32_t>(b[entry + 1]) << 8) | b[entry];
    }
  }
  // A pixel's offset grows with its column, so the first pixel past the
  // block ends the row.
  const std::int64_t first = std::max<std::int64_t>(x, 0);
  const std::int64_t end = std::min<std::int64_t>(
      static_cast<std::int64_t>(x) + static_cast<std::int64_t>(std::min<std::size_t>(
                                         count, std::numeric_limits<std::uint32_t>::max())),
      layout.width);
  if (layout.depth == 8) {
    // One byte a pixel, the palette index itself: the row's bytes that lie
    // in the block are read as they are, as PlaceInRow and ReadAt would.
    const std::uint64_t held = layout.blockBytes > rowStart ? layout.blockBytes - rowStart : 0;
    const std::int64_t stop = static_cast<std::int64_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(end, 0)), held));
    const std::uint8_t* b = image.bytes.data();
    for (std::int64_t column = first; column < stop; ++column) {
      colors[column - x] = palette[b[rowStart + static_cast<std::uint64_t>(column)]];
    }
    return;
  }
  PixelPlace place;
  for (std::int64_t column = first; column < end; ++column) {
    if (!PlaceInRow(layout, rowStart, column, place)) break;
    const std::uint32_t value = ReadAt(image.bytes, place);
    colors[column - x] = layout.depth > 8 ? value : palette[value];
  }
}

int DibSetPixel(DibImage& image, std::int32_t x, std::int32_t y, std::uint32_t value) {
  PixelLayout layout;
  PixelPlace place;
  if (!FindPixel(image, x, y, layout, place)) return 0;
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
