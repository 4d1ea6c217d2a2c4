#include "clipfile/dib_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "clipfile/byte_order.h"
#include "test_support/scratch.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The shape of a hand-built BMP file: pixel rows all 0, palette all black.
struct BmpShape {
  std::uint16_t depth = 8;
  std::int32_t width = 4;
  std::int32_t height = 2;
  std::uint32_t infoSize = 40;
  std::uint32_t paletteEntries = 256;
  std::uint32_t gap = 0;  // bytes between the palette and the pixel rows
  std::uint32_t compression = 0;
};

std::uint32_t StrideOf(std::int32_t width, std::uint32_t depth) {
  return ((static_cast<std::uint32_t>(width) * depth + 7) / 8 + 3) / 4 * 4;
}

Bytes MakeBmp(const BmpShape& s) {
  const std::uint32_t rows = static_cast<std::uint32_t>(s.height < 0 ? -s.height : s.height);
  const std::uint32_t offBits = 14 + s.infoSize + 4 * s.paletteEntries + s.gap;
  const std::uint32_t size = offBits + StrideOf(s.width, s.depth) * rows;
  Bytes b(size, 0);
  b[0] = 'B';
  b[1] = 'M';
  PutLe32(&b[2], size);
  PutLe32(&b[10], offBits);
  PutLe32(&b[14], s.infoSize);
  PutLe32(&b[18], static_cast<std::uint32_t>(s.width));
  PutLe32(&b[22], static_cast<std::uint32_t>(s.height));
  PutLe16(&b[26], 1);
  PutLe16(&b[28], s.depth);
  PutLe32(&b[30], s.compression);
  return b;
}

std::size_t PixelStart(const Bytes& b) {
  return GetLe32(&b[10]);
}

// First byte of the row stored at position `stored` (0 = first in the file).
std::size_t StoredRow(const Bytes& b, std::uint32_t stored) {
  return PixelStart(b) +
         StrideOf(static_cast<std::int32_t>(GetLe32(&b[18])), GetLe16(&b[28])) * stored;
}

void SetPaletteEntry(Bytes& b, std::uint32_t index, std::uint32_t rgb) {
  const std::size_t at = 14 + GetLe32(&b[14]) + 4 * index;
  b[at] = static_cast<std::uint8_t>(rgb & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((rgb >> 8) & 0xFF);
  b[at + 2] = static_cast<std::uint8_t>((rgb >> 16) & 0xFF);
}

DibImage MustLoad(Bytes b) {
  std::optional<DibImage> image = LoadDibFromBytes(std::move(b));
  EXPECT_TRUE(image.has_value());
  return image ? std::move(*image) : DibImage{};
}

TEST(DibCreate, CanvasLayoutByteForByte) {
  std::optional<DibImage> image = CreateDib(640, 480);
  ASSERT_TRUE(image);
  const Bytes& b = image->bytes;
  ASSERT_EQ(b.size(), 308278u);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(GetLe32(&b[2]), 308278u);
  EXPECT_EQ(GetLe32(&b[6]), 0u);
  EXPECT_EQ(GetLe32(&b[10]), 1078u);
  EXPECT_EQ(GetLe32(&b[14]), 40u);
  EXPECT_EQ(GetLe32(&b[18]), 640u);
  EXPECT_EQ(GetLe32(&b[22]), 480u);
  EXPECT_EQ(GetLe16(&b[26]), 1u);
  EXPECT_EQ(GetLe16(&b[28]), 8u);
  for (std::size_t at = 30; at < 54; ++at) EXPECT_EQ(b[at], 0) << "header byte " << at;
  // Palette: entry 1 is white, every other byte 0; then every pixel is 0.
  for (std::size_t at = 54; at < b.size(); ++at) {
    const bool white = at == 58 || at == 59 || at == 60;
    ASSERT_EQ(b[at], white ? 0xFF : 0x00) << "byte " << at;
  }
  EXPECT_EQ(DibWidth(*image), 640);
  EXPECT_EQ(DibHeight(*image), 480);
  EXPECT_EQ(DibGetColor(*image, 0, 0), 0u);
  EXPECT_EQ(DibGetColor(*image, 639, 479), 0u);
  image->bytes[1078 + 5] = 1;  // row y = 479, x = 5
  EXPECT_EQ(DibGetColor(*image, 5, 479), 0xFFFFFFu);
}

TEST(DibCreate, RowsArePaddedToFourBytes) {
  std::optional<DibImage> image = CreateDib(641, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bytes.size(), 1722u);  // 1078 + one row of 644
  EXPECT_EQ(GetLe32(&image->bytes[2]), 1722u);
  DibSetPixel(*image, 640, 0, 1);
  EXPECT_EQ(image->bytes[1078 + 640], 1);
}

TEST(DibCreate, WidthBeyondSixteenBitsIsStoredWhole) {
  std::optional<DibImage> image = CreateDib(70000, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(DibWidth(*image), 70000);
  EXPECT_EQ(image->bytes.size(), 1078u + 70000u);
}

TEST(DibCreate, RefusesSizesThatAreNotPositiveOrTooLarge) {
  const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const struct {
    std::int32_t width, height;
  } cases[] = {{0, 1},       {1, 0},       {-1, 5},   {5, -1},
               {kMin, kMin}, {kMax, kMax}, {kMax, 1}, {8192, 8192}};
  for (const auto& c : cases) {
    EXPECT_FALSE(CreateDib(c.width, c.height)) << c.width << " x " << c.height;
  }
}

// Pixel (x, 0) of a one-row image: the row bytes that hold it and the value
// they read as. DibSetPixel of that value on a blank row writes those bytes.
struct AddressCase {
  const char* name;
  std::uint16_t depth;
  std::int32_t x;
  Bytes row;  // leading bytes of the row; the rest stay 0
  std::uint32_t value;
};

const AddressCase kAddressCases[] = {
    {"1-bit x=0 is bit 7 of byte 0", 1, 0, {0x80}, 1},
    {"1-bit x=9 is bit 6 of byte 1", 1, 9, {0x00, 0x40}, 1},
    {"4-bit even x is the high nibble", 4, 2, {0x00, 0xA0}, 0xA},
    {"4-bit odd x is the low nibble", 4, 3, {0x00, 0x0B}, 0xB},
    {"8-bit is one byte", 8, 3, {0, 0, 0, 0x7F}, 0x7F},
    {"24-bit blue first", 24, 1, {0, 0, 0, 0x10, 0x20, 0x30}, 0x302010},
    {"32-bit fourth byte ignored", 32, 1, {0, 0, 0, 0, 0x10, 0x20, 0x30, 0x00}, 0x302010},
};

TEST(DibPixel, AddressingPerDepth) {
  for (const AddressCase& c : kAddressCases) {
    SCOPED_TRACE(c.name);
    const BmpShape shape{.depth = c.depth,
                         .width = 16,
                         .height = 1,
                         .paletteEntries = c.depth <= 8 ? (1u << c.depth) : 0u};
    Bytes stored = MakeBmp(shape);
    std::copy(c.row.begin(), c.row.end(), stored.begin() + PixelStart(stored));
    if (c.depth == 32) stored[PixelStart(stored) + 7] = 0xFF;  // alpha must not show

    DibImage image = MustLoad(stored);
    EXPECT_EQ(DibReadPixel(image, c.x, 0), c.value);
    EXPECT_EQ(DibReadPixel(image, c.x + 1, 0), 0u);  // the neighbour is untouched
    if (c.depth > 8) {
      EXPECT_EQ(DibGetColor(image, c.x, 0), c.value);
    }

    DibImage blank = MustLoad(MakeBmp(shape));
    EXPECT_EQ(DibSetPixel(blank, c.x, 0, c.value), 0);
    Bytes expected = MakeBmp(shape);
    std::copy(c.row.begin(), c.row.end(), expected.begin() + PixelStart(expected));
    EXPECT_EQ(blank.bytes, expected);
  }
}

TEST(DibPixel, RowZeroIsStoredLastUnlessTopDown) {
  Bytes bottomUp = MakeBmp({.depth = 8, .width = 4, .height = 3});
  bottomUp[StoredRow(bottomUp, 2)] = 7;  // last row in the file
  bottomUp[StoredRow(bottomUp, 0)] = 9;  // first row, at bfOffBits
  DibImage image = MustLoad(bottomUp);
  EXPECT_EQ(DibReadPixel(image, 0, 0), 7u);
  EXPECT_EQ(DibReadPixel(image, 0, 2), 9u);
  EXPECT_EQ(DibReadPixel(image, 0, 1), 0u);

  // A negative height keeps its rows top-down: row y = 0 is at bfOffBits.
  Bytes topDown = MakeBmp({.depth = 8, .width = 4, .height = -3});
  topDown[StoredRow(topDown, 0)] = 9;
  topDown[StoredRow(topDown, 2)] = 7;
  DibImage flipped = MustLoad(topDown);
  EXPECT_EQ(DibHeight(flipped), -3);
  EXPECT_EQ(DibReadPixel(flipped, 0, 0), 9u);
  EXPECT_EQ(DibReadPixel(flipped, 0, 2), 7u);
  EXPECT_EQ(DibReadPixel(flipped, 0, 3), 0u);
}

TEST(DibPixel, LongInfoHeadersPlaceThePaletteAfterThem) {
  for (std::uint32_t infoSize : {108u, 124u}) {
    SCOPED_TRACE(infoSize);
    // A gap between palette and rows: pixels are found through bfOffBits only.
    Bytes b = MakeBmp({.depth = 4,
                       .width = 2,
                       .height = 1,
                       .infoSize = infoSize,
                       .paletteEntries = 3,
                       .gap = 12});
    SetPaletteEntry(b, 1, 0x123456);
    SetPaletteEntry(b, 2, 0xFFFFFF);
    b[PixelStart(b)] = 0x12;  // x = 0 uses entry 1, x = 1 entry 2
    DibImage image = MustLoad(b);
    EXPECT_EQ(DibGetColor(image, 0, 0), 0x123456u);
    EXPECT_EQ(DibGetColor(image, 1, 0), 0xFFFFFFu);
  }
}

TEST(DibPixel, SetChangesOnlyThatPixel) {
  Bytes ones = MakeBmp({.depth = 1, .width = 16, .height = 1, .paletteEntries = 2});
  ones[PixelStart(ones)] = 0xFF;
  ones[PixelStart(ones) + 1] = 0xFF;
  DibImage image = MustLoad(ones);
  DibSetPixel(image, 3, 0, 0);
  EXPECT_EQ(image.bytes[PixelStart(ones)], 0xEF);
  EXPECT_EQ(image.bytes[PixelStart(ones) + 1], 0xFF);
  DibSetPixel(image, 3, 0, 1);
  EXPECT_EQ(image.bytes, ones);

  // Bits of the value beyond the depth never spill into the neighbours.
  Bytes zeros = MakeBmp({.depth = 1, .width = 16, .height = 1, .paletteEntries = 2});
  DibImage blank = MustLoad(zeros);
  DibSetPixel(blank, 3, 0, 0xFF);
  EXPECT_EQ(blank.bytes[PixelStart(zeros)], 0x10);

  // 8 bits: exactly one byte of the block changes.
  std::optional<DibImage> canvas = CreateDib(8, 8);
  ASSERT_TRUE(canvas);
  Bytes before = canvas->bytes;
  DibSetPixel(*canvas, 2, 5, 0x1FF);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != canvas->bytes[i];
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(DibReadPixel(*canvas, 2, 5), 0xFFu);
}

TEST(DibLoad, MissingFileGivesNothing) {
  testsupport::ScratchDir dir;
  EXPECT_FALSE(LoadDib((dir / "absent.bmp").c_str()));
}

TEST(DibLoad, WellFormedFileIsItsFirstBfSizeBytes) {
  testsupport::ScratchDir dir;
  Bytes b = MakeBmp({.depth = 24, .width = 3, .height = 2, .paletteEntries = 0});
  b[0] = 'X';  // the signature is not what makes a file loadable
  b[1] = 'Y';
  for (std::size_t i = PixelStart(b); i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
  Bytes file = b;
  file.insert(file.end(), {1, 2, 3, 4, 5});  // bytes past bfSize are not read
  testsupport::WriteFile(dir / "face.bmp", file);

  std::optional<DibImage> image = LoadDib((dir / "face.bmp").c_str());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bytes, b);
  EXPECT_EQ(DibWidth(*image), 3);
  EXPECT_EQ(DibHeight(*image), 2);

  // The headers alone: the first 54 bytes and the 16 after them, where a
  // file of bit fields keeps its masks.
  std::optional<DibImage> headers = LoadDibHeaders((dir / "face.bmp").c_str());
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->bytes, Bytes(b.begin(), b.begin() + 70));
  EXPECT_EQ(DibWidth(*headers), 3);
  EXPECT_EQ(DibHeight(*headers), 2);
}

// The bytes this process has read through read() and its kin so far.
std::uint64_t BytesReadSoFar() {
  const std::string io = testsupport::ReadText("/proc/self/io");
  const std::size_t at = io.find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// Telling whether a picture would load takes its headers and its length,
// never its pixel rows: a 640 x 480 picture of 32 bits is 1.2 MB.
TEST(DibLoad, HeadersAreTakenWithoutReadingThePixelRows) {
  testsupport::ScratchDir dir;
  const Bytes b = MakeBmp({.depth = 32, .width = 640, .height = 480, .paletteEntries = 0});
  testsupport::WriteFile(dir / "large.bmp", b);
  ASSERT_NE(BytesReadSoFar(), 0u) << "/proc/self/io counts no reads";

  const std::uint64_t before = BytesReadSoFar();
  const std::optional<DibImage> headers = LoadDibHeaders((dir / "large.bmp").c_str());
  const std::uint64_t read = BytesReadSoFar() - before;
  ASSERT_TRUE(headers);
  EXPECT_EQ(DibWidth(*headers), 640);
  EXPECT_LT(read, 16384u);

  // The measure sees a whole read.
  const std::uint64_t beforeLoad = BytesReadSoFar();
  ASSERT_TRUE(LoadDib((dir / "large.bmp").c_str()));
  EXPECT_GE(BytesReadSoFar() - beforeLoad, b.size());
}

// Mutations of a good 8-bit 4 x 2 image (2 palette entries, all pixels 0)
// that must be refused, both from a file and from memory.
struct HostileCase {
  const char* name;
  std::function<void(Bytes&)> spoil;
};

void SetField32(Bytes& b, std::size_t at, std::uint32_t v) {
  PutLe32(&b[at], v);
}

Bytes SmallImage() {
  return MakeBmp({.depth = 8, .width = 4, .height = 2, .paletteEntries = 2});
}

TEST(DibLoad, RefusesFilesThatCannotBeAddressedSafely) {
  const HostileCase cases[] = {
      {"shorter than the headers", [](Bytes& b) { b.resize(53); }},
      {"bfSize below the headers", [](Bytes& b) { SetField32(b, 2, 53); }},
      {"bfSize zero", [](Bytes& b) { SetField32(b, 2, 0); }},
      {"truncated rows",
       [](Bytes& b) {
         b.pop_back();
         SetField32(b, 2, b.size());
       }},
      {"bfOffBits past the end", [](Bytes& b) { SetField32(b, 10, 0xFFFFFFF0); }},
      {"core header", [](Bytes& b) { SetField32(b, 14, 12); }},
      {"info header past bfSize", [](Bytes& b) { SetField32(b, 14, 0xFFFFFFF0); }},
      {"16 bits", [](Bytes& b) { PutLe16(&b[28], 16); }},
      {"0 bits", [](Bytes& b) { PutLe16(&b[28], 0); }},
      {"RLE8", [](Bytes& b) { SetField32(b, 30, 1); }},
      {"RLE4",
       [](Bytes& b) {
         PutLe16(&b[28], 4);
         SetField32(b, 30, 2);
       }},
      {"bit fields below 32 bits",
       [](Bytes& b) {
         PutLe16(&b[28], 24);
         SetField32(b, 30, 3);
       }},
      {"width 0", [](Bytes& b) { SetField32(b, 18, 0); }},
      {"negative width", [](Bytes& b) { SetField32(b, 18, static_cast<std::uint32_t>(-4)); }},
      {"height 0", [](Bytes& b) { SetField32(b, 22, 0); }},
      {"rows beyond the file", [](Bytes& b) { SetField32(b, 22, 3); }},
      {"top-down rows beyond the file",
       [](Bytes& b) { SetField32(b, 22, static_cast<std::uint32_t>(-3)); }},
      {"huge width and height",
       [](Bytes& b) {
         PutLe16(&b[28], 32);
         SetField32(b, 18, 0x7FFFFFFF);
         SetField32(b, 22, 0x80000000);
       }},
  };
  testsupport::ScratchDir dir;
  ASSERT_TRUE(LoadDibFromBytes(SmallImage()));  // the unspoilt image loads
  testsupport::WriteFile(dir / "good.bmp", SmallImage());
  ASSERT_TRUE(LoadDibHeaders((dir / "good.bmp").c_str()));
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = SmallImage();
    c.spoil(b);
    EXPECT_FALSE(LoadDibFromBytes(b));
    testsupport::WriteFile(dir / "hostile.bmp", b);
    EXPECT_FALSE(LoadDib((dir / "hostile.bmp").c_str()));
    EXPECT_FALSE(LoadDibHeaders((dir / "hostile.bmp").c_str()));
  }
}

// A bfSize larger than the file is read as far as the file goes, as a short
// read leaves it; the image is used when its palette and rows are all there.
TEST(DibLoad, BfSizePastTheEndOfTheFileKeepsWhatTheFileHolds) {
  testsupport::ScratchDir dir;
  const std::uint32_t size = static_cast<std::uint32_t>(SmallImage().size());
  for (const std::uint32_t claimed : {size + 1, size + 4096, 0xFFFFFFFFu}) {
    SCOPED_TRACE(claimed);
    Bytes b = SmallImage();
    SetField32(b, 2, claimed);
    testsupport::WriteFile(dir / "long.bmp", b);
    const std::optional<DibImage> loaded = LoadDib((dir / "long.bmp").c_str());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->bytes, b);
    const std::optional<DibImage> fromBytes = LoadDibFromBytes(b);
    ASSERT_TRUE(fromBytes);
    EXPECT_EQ(fromBytes->bytes, b);
    const std::optional<DibImage> headers = LoadDibHeaders((dir / "long.bmp").c_str());
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->bytes, Bytes(b.begin(), b.begin() + 70));
  }
}

// An index past the entries held reads as black, never as the bytes that
// follow the palette (here the pixel rows, whose first three bytes would
// read as white), and the image's other pixels keep their colours.
TEST(DibPixel, IndexPastThePaletteReadsAsBlack) {
  Bytes b = SmallImage();                      // 4 x 2, entries 0 and 1, rows right after them
  b[54 + 4] = b[54 + 5] = b[54 + 6] = 0xFF;    // entry 1 white
  const std::size_t bottom = StoredRow(b, 0);  // row y = 1, right after the palette
  b[bottom] = b[bottom + 1] = b[bottom + 2] = 0xFF;  // where entry 2 would lie
  b[bottom + 3] = 1;
  const std::size_t top = StoredRow(b, 1);
  b[top] = 2;
  b[top + 1] = 1;
  const std::optional<DibImage> image = LoadDibFromBytes(b);
  ASSERT_TRUE(image);
  EXPECT_EQ(DibReadPixel(*image, 0, 0), 2u);
  EXPECT_EQ(DibGetColor(*image, 0, 0), 0u);
  EXPECT_EQ(DibGetColor(*image, 0, 1), 0u);  // index 255
  EXPECT_EQ(DibGetColor(*image, 1, 0), 0xFFFFFFu);
  EXPECT_EQ(DibGetColor(*image, 3, 1), 0xFFFFFFu);
  std::uint32_t row[4];
  DibGetColorRow(*image, 0, 0, 4, row);
  EXPECT_EQ(row[0], 0u);
  EXPECT_EQ(row[1], 0xFFFFFFu);

  // Without any palette (rows right after the info header) every pixel is black.
  SetField32(b, 10, 54);
  const std::optional<DibImage> bare = LoadDibFromBytes(b);
  ASSERT_TRUE(bare);
  EXPECT_EQ(DibGetColor(*bare, 1, 0), 0u);
}

TEST(DibLoad, AcceptsShortPalettesThatCoverEveryPixel) {
  Bytes b = MakeBmp({.depth = 4, .width = 3, .height = 1, .paletteEntries = 2});
  b[PixelStart(b)] = 0x10;  // indices 1, 0, 0; the row's padding nibble is not a pixel
  b[PixelStart(b) + 1] = 0x0F;
  EXPECT_TRUE(LoadDibFromBytes(b));

  // Bit-field compression at 32 bits reads as plain pixels.
  Bytes fields = MakeBmp({.depth = 32, .width = 2, .height = 1, .paletteEntries = 0});
  PutLe32(&fields[30], 3);
  EXPECT_TRUE(LoadDibFromBytes(fields));
}

// The row reader must give exactly what DibGetColor gives pixel by pixel,
// also for pixels outside the image, rows cut short by the block, palettes
// cut short, top-down rows and ranges that start left of the image.
TEST(DibPixel, RowReadMatchesSinglePixels) {
  auto filled = [](BmpShape shape) {
    Bytes b = MakeBmp(shape);
    for (std::size_t at = 54; at < b.size(); ++at) b[at] = static_cast<std::uint8_t>(at * 37 + 11);
    return b;
  };
  Bytes cutRows = filled({.depth = 8, .width = 7, .height = 3});
  cutRows.resize(cutRows.size() - 10);  // the first stored row is whole, the last is cut
  // A 2-entry palette at byte 54 and a block cut in the row padding: entries
  // are read from the bytes, so cut by `cut` bytes the block ends exactly
  // after entry 5 (cut 1) or one byte short of it (cut 2).
  auto cutPalette = [&](std::size_t cut) {
    Bytes b = filled({.depth = 8, .width = 5, .height = 2, .paletteEntries = 2});
    b.resize(b.size() - cut);
    for (std::uint8_t i = 0; i < 4; ++i) b[PixelStart(b) + i] = static_cast<std::uint8_t>(3 + i);
    return b;
  };
  Bytes cut24 = filled({.depth = 24, .width = 5, .height = 2, .paletteEntries = 0});
  cut24.resize(cut24.size() - 5);
  Bytes bigOffset = filled({.depth = 8, .width = 4, .height = 2});
  PutLe32(&bigOffset[10], 0xFFFFFFF0);
  const Bytes images[] = {
      filled({.depth = 1, .width = 13, .height = 3, .paletteEntries = 2}),
      filled({.depth = 4, .width = 9, .height = -2, .paletteEntries = 16}),
      filled({.depth = 4, .width = 5, .height = 2, .paletteEntries = 3}),
      filled({.depth = 8, .width = 6, .height = 2}),
      filled({.depth = 8, .width = 3, .height = -4, .paletteEntries = 7}),
      filled({.depth = 24, .width = 5, .height = 3, .paletteEntries = 0}),
      filled({.depth = 32, .width = 3, .height = -2, .paletteEntries = 0}),
      filled({.depth = 16, .width = 3, .height = 1, .paletteEntries = 0}),
      cutRows,
      cutPalette(1),
      cutPalette(2),
      cut24,
      bigOffset,
      Bytes(30, 0xFF),
  };
  for (std::size_t n = 0; n < std::size(images); ++n) {
    SCOPED_TRACE(n);
    const DibImage image{images[n]};
    for (std::int32_t y = -1; y <= 4; ++y) {
      for (std::int32_t x : {-3, 0, 2}) {
        std::vector<std::uint32_t> row(18, 0xDEADBEEF);
        DibGetColorRow(image, y, x, row.size(), row.data());
        for (std::size_t i = 0; i < row.size(); ++i) {
          ASSERT_EQ(row[i], DibGetColor(image, x + static_cast<std::int32_t>(i), y))
              << "y " << y << " x " << x + static_cast<std::int32_t>(i);
        }
      }
    }
  }
}

TEST(DibPixel, AccessOutsideTheImageIsHarmless) {
  const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const struct {
    std::int32_t x, y;
  } outside[] = {{-1, 0}, {0, -1}, {4, 0}, {0, 2}, {kMax, 0}, {0, kMax}, {kMin, kMin}};

  // Images whose headers promise more than the block holds, as a caller could
  // build them without LoadDib.
  Bytes hugeOffset = MakeBmp({.depth = 8, .width = 4, .height = 2});
  PutLe32(&hugeOffset[10], 0xFFFFFFFF);
  Bytes hugeInfo = MakeBmp({.depth = 8, .width = 4, .height = 2});
  PutLe32(&hugeInfo[14], 0xFFFFFFFF);
  hugeInfo[StoredRow(hugeInfo, 0)] = 0xFF;
  Bytes shortRows = MakeBmp({.depth = 24, .width = 4, .height = 2, .paletteEntries = 0});
  shortRows.erase(shortRows.end() - 2, shortRows.end());
  Bytes sixteen = MakeBmp({.depth = 16, .width = 2, .height = 1, .paletteEntries = 0});
  const Bytes blocks[] = {{}, Bytes(20, 0xFF), hugeOffset, hugeInfo, shortRows, sixteen};

  DibImage loaded = MustLoad(SmallImage());
  const Bytes original = loaded.bytes;
  for (const auto& p : outside) {
    EXPECT_EQ(DibReadPixel(loaded, p.x, p.y), 0u);
    EXPECT_EQ(DibGetColor(loaded, p.x, p.y), 0u);
    DibSetPixel(loaded, p.x, p.y, 0xFFFFFF);
  }
  EXPECT_EQ(loaded.bytes, original);

  for (const Bytes& block : blocks) {
    DibImage image{block};
    for (std::int32_t y = -1; y <= 2; ++y) {
      for (std::int32_t x = -1; x <= 4; ++x) {
        EXPECT_EQ(DibGetColor(image, x, y), 0u);
        DibSetPixel(image, x, y, 0xFFFFFF);
      }
    }
    EXPECT_EQ(image.bytes.size(), block.size());
  }

  // A pixel is written only when all its bytes are in the block.
  DibImage cut{shortRows};
  DibSetPixel(cut, 2, 0, 0xFFFFFF);
  DibSetPixel(cut, 3, 0, 0xFFFFFF);
  EXPECT_EQ(DibReadPixel(cut, 2, 0), 0xFFFFFFu);
  EXPECT_EQ(DibReadPixel(cut, 3, 0), 0u);
  EXPECT_EQ(cut.bytes[cut.bytes.size() - 1], 0);
}

}  // namespace
