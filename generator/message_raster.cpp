// The message as one vertical column: every character gets the same square
// cell, the cells are stacked from the top of a centred column, and each
// glyph is copied in bi-level form (any coverage is ink). Characters below
// U+0100 are set at twice the cell's width.
//
// All positions are worked out in 64-bit numbers, and every glyph box is
// clipped to the picture, so no margin or message length can make a write
// leave the picture's bytes.
#include "message_raster.h"

#include <ft2build.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

#include "clipfile/clip_format.h"
#include "clipfile/stdio_file.h"

namespace {

// Longest message, in UCS-2 units, that is rendered.
constexpr std::int64_t kMaxUnits = 99;

}  // namespace

// The face is read from the font file mapped into memory, as FreeType maps a
// file it opens itself; the file is opened here so that only a regular file
// is taken, without waiting on a pipe or a device of the font's name.
struct OpenFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  void* mapped = MAP_FAILED;
  std::size_t mappedBytes = 0;
  ~OpenFace() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
    if (mapped != MAP_FAILED) ::munmap(mapped, mappedBytes);
  }
};

namespace {

bool IsInk(const GlyphBitmap& glyph, const unsigned char* row, std::uint32_t column) {
  if (glyph.pixels == GlyphPixels::Mono) {
    return ((row[column >> 3] >> (7 - (column & 7))) & 1) != 0;
  }
  return row[column] != 0;
}

// Top row r of the bitmap. A positive pitch stores rows top-down from
// buffer; a negative pitch stores them bottom-up, so buffer holds the last
// row and the first one lies (rows - 1) * |pitch| bytes further on.
const unsigned char* BitmapRow(const GlyphBitmap& glyph, std::int64_t r) {
  const std::int64_t pitch = glyph.pitch;
  const std::int64_t rowOffset =
      pitch >= 0 ? r * pitch : (static_cast<std::int64_t>(glyph.rows) - 1 - r) * -pitch;
  return glyph.buffer + static_cast<std::ptrdiff_t>(rowOffset);
}

// True when one row of |pitch| bytes holds the bitmap's width in its mode.
bool PitchCoversWidth(const GlyphBitmap& glyph) {
  const std::int64_t rowBytes = glyph.pitch < 0 ? -static_cast<std::int64_t>(glyph.pitch)
                                                : static_cast<std::int64_t>(glyph.pitch);
  const std::int64_t width = glyph.width;
  const std::int64_t needed = glyph.pixels == GlyphPixels::Mono ? (width + 7) / 8 : width;
  return rowBytes >= needed;
}

// FreeType's rendering of the loaded glyph, in the rasteriser's terms.
GlyphBitmap Described(const FT_Bitmap& bitmap) {
  GlyphBitmap glyph;
  glyph.buffer = bitmap.buffer;
  glyph.width = bitmap.width;
  glyph.rows = bitmap.rows;
  glyph.pitch = bitmap.pitch;
  glyph.pixels = bitmap.pixel_mode == FT_PIXEL_MODE_GRAY   ? GlyphPixels::Gray
                 : bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? GlyphPixels::Mono
                                                           : GlyphPixels::Unsupported;
  return glyph;
}

}  // namespace

int OpenFont(FontState& font, const char* path) {
  if (path == nullptr) return 0;
  auto open = std::unique_ptr<OpenFace>(new (std::nothrow) OpenFace);
  if (!open) return 0;
  const int fd = OpenRegularFile(path);
  if (fd < 0) return 0;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    open->mappedBytes = static_cast<std::size_t>(st.st_size);
    open->mapped = ::mmap(nullptr, open->mappedBytes, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  if (open->mapped == MAP_FAILED) return 0;
  if (FT_Init_FreeType(&open->library) != 0) return 0;
  if (FT_New_Memory_Face(open->library, static_cast<const FT_Byte*>(open->mapped),
                         static_cast<FT_Long>(open->mappedBytes), 0, &open->face) != 0) {
    return 0;
  }
  font.open = open.release();
  return 1;
}

void CloseFont(FontState& font) {
  delete font.open;
  font.open = nullptr;
}

void BlitGlyph(DibImage& picture, const GlyphBitmap& glyph, std::int64_t x, std::int64_t y) {
  if (glyph.pixels == GlyphPixels::Unsupported) return;
  if (glyph.buffer == nullptr || glyph.rows == 0 || glyph.width == 0) return;
  if (!PitchCoversWidth(glyph)) return;

  const std::int64_t pictureWidth = DibWidth(picture);
  const std::int64_t pictureHeight = DibHeight(picture);
  if (pictureWidth <= 0 || pictureHeight <= 0) return;
  const auto stride =
      static_cast<std::int64_t>(DibStride(static_cast<std::uint64_t>(pictureWidth), 8));
  if (static_cast<std::int64_t>(picture.bytes.size()) <
      static_cast<std::int64_t>(PixelOffset) + stride * pictureHeight) {
    return;
  }

  // The part of the box that lies on the picture.
  const std::int64_t firstColumn = std::max<std::int64_t>(0, -x);
  const std::int64_t endColumn = std::min<std::int64_t>(glyph.width, pictureWidth - x);
  const std::int64_t firstRow = std::max<std::int64_t>(0, -y);
  const std::int64_t endRow = std::min<std::int64_t>(glyph.rows, pictureHeight - y);
  if (firstColumn >= endColumn || firstRow >= endRow) return;

  for (std::int64_t r = firstRow; r < endRow; ++r) {
    const unsigned char* source = BitmapRow(glyph, r);
    // Rows are stored bottom-up: picture row y + r is stored row H - 1 - (y + r).
    // The byte index is formed whole before it is used, so a box that starts
    // left of the picture never makes a pointer before the block.
    const std::int64_t rowStart =
        static_cast<std::int64_t>(PixelOffset) + (pictureHeight - 1 - (y + r)) * stride;
    for (std::int64_t i = firstColumn; i < endColumn; ++i) {
      picture.bytes[static_cast<std::size_t>(rowStart + x + i)] =
          IsInk(glyph, source, static_cast<std::uint32_t>(i)) ? 1 : 0;
    }
  }
}

std::optional<MessageLayout> LayOutMessage(std::int32_t width, std::int32_t height,
                                           std::int32_t marginY, std::int64_t n) {
  if (n < 1 || n > kMaxUnits) return std::nullopt;
  MessageLayout layout;
  // Division truncates toward zero, as it must for every figure here.
  layout.cell = (static_cast<std::int64_t>(height) - 2 * static_cast<std::int64_t>(marginY)) / n;
  if (layout.cell < 1 || layout.cell > kMaxMessageCell) return std::nullopt;
  // 7/8 of the cell; exact in double precision for every cell allowed here.
  layout.baseline = static_cast<std::int64_t>(static_cast<double>(layout.cell) * 0.875);
  layout.left = (static_cast<std::int64_t>(width) - layout.cell) / 2;
  layout.top = (static_cast<std::int64_t>(height) - n * layout.cell) / 2;
  return layout;
}

GlyphPlacement PlaceGlyph(const MessageLayout& layout, std::int64_t index, char16_t unit) {
  GlyphPlacement place;
  place.penX = layout.left;
  place.baselineY = layout.top + index * layout.cell + layout.baseline;
  const auto cell = static_cast<std::uint32_t>(layout.cell);
  place.pixelWidth = unit < 0x100 ? 2 * cell : cell;
  place.pixelHeight = cell;
  return place;
}

std::optional<DibImage> RenderMessage(const FontState& font, std::int32_t width,
                                      std::int32_t height, std::int32_t marginY,
                                      const char16_t* text) {
  if (text == nullptr || text[0] == 0) return std::nullopt;
  std::int64_t n = 0;
  while (text[n] != 0) {
    if (++n > kMaxUnits) return std::nullopt;
  }

  const std::optional<MessageLayout> layout = LayOutMessage(width, height, marginY, n);
  if (!layout) return std::nullopt;
  std::optional<DibImage> picture = CreateDib(width, height);
  if (!picture) return std::nullopt;

  FT_Face face = font.open != nullptr ? font.open->face : nullptr;
  if (face == nullptr) return picture;
  for (std::int64_t j = 0; j < n; ++j) {
    const GlyphPlacement place = PlaceGlyph(*layout, j, text[j]);
    // The size is set again for every character, so each glyph's size
    // depends only on its own unit. Failing calls leave the cell empty.
    if (FT_Set_Pixel_Sizes(face, place.pixelWidth, place.pixelHeight) == 0 &&
        FT_Load_Char(face, text[j], FT_LOAD_RENDER) == 0) {
      const FT_GlyphSlot slot = face->glyph;
      BlitGlyph(*picture, Described(slot->bitmap), place.penX + slot->bitmap_left,
                place.baselineY - slot->bitmap_top);
    }
  }
  return picture;
}
