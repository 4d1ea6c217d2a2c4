// The message as one vertical column: every character gets the same square
// cell, the cells are stacked from the top of a centred column, and each
// glyph is copied in bi-level form (any coverage is ink). Characters below
// U+0100 are set at twice the cell's width.
//
// All positions are worked out in 64-bit numbers, and every glyph box is
// clipped to the picture, so no margin or message length can make a write
// leave the picture's bytes.
#include "message_raster.h"

#include <algorithm>
#include <cstddef>

#include "clip_format.h"

namespace {

// Longest message, in UCS-2 units, that is rendered.
constexpr std::int64_t kMaxUnits = 99;

bool IsInk(const FT_Bitmap& bitmap, const unsigned char* row, unsigned column) {
  if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
    return ((row[column >> 3] >> (7 - (column & 7))) & 1) != 0;
  }
  return row[column] != 0;
}

// Top row r of the bitmap. A positive pitch stores rows top-down from
// buffer; a negative pitch stores them bottom-up, so buffer holds the last
// row and the first one lies (rows - 1) * |pitch| bytes further on.
const unsigned char* BitmapRow(const FT_Bitmap& bitmap, std::int64_t r) {
  const std::int64_t pitch = bitmap.pitch;
  const std::int64_t rowOffset =
      pitch >= 0 ? r * pitch : (static_cast<std::int64_t>(bitmap.rows) - 1 - r) * -pitch;
  return bitmap.buffer + static_cast<std::ptrdiff_t>(rowOffset);
}

// True when one row of |pitch| bytes holds the bitmap's width in its mode.
bool PitchCoversWidth(const FT_Bitmap& bitmap) {
  const std::int64_t rowBytes = bitmap.pitch < 0 ? -static_cast<std::int64_t>(bitmap.pitch)
                                                 : static_cast<std::int64_t>(bitmap.pitch);
  const std::int64_t width = bitmap.width;
  const std::int64_t needed = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (width + 7) / 8 : width;
  return rowBytes >= needed;
}

void BlitClipped(DibImage& picture, const FT_Bitmap& bitmap, std::int64_t x, std::int64_t y) {
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return;
  if (bitmap.buffer == nullptr || bitmap.rows == 0 || bitmap.width == 0) return;
  if (!PitchCoversWidth(bitmap)) return;

  const std::int64_t pictureWidth = DibWidth(picture);
  const std::int64_t pictureHeight = DibHeight(picture);
  if (pictureWidth <= 0 || pictureHeight <= 0) return;
  const auto stride =
      static_cast<std::int64_t>(DibStride(static_cast<std::uint64_t>(pictureWidth), 8));
  if (static_cast<std::int64_t>(picture.bytes.size()) < static_cast<std::int64_t>(PixelOffset) + stride * pictureHeight) {
    return;
  }

  // The part of the box that lies on the picture.
  const std::int64_t firstColumn = std::max<std::int64_t>(0, -x);
  const std::int64_t endColumn = std::min<std::int64_t>(bitmap.width, pictureWidth - x);
  const std::int64_t firstRow = std::max<std::int64_t>(0, -y);
  const std::int64_t endRow = std::min<std::int64_t>(bitmap.rows, pictureHeight - y);
  if (firstColumn >= endColumn || firstRow >= endRow) return;

  for (std::int64_t r = firstRow; r < endRow; ++r) {
    const unsigned char* source = BitmapRow(bitmap, r);
    // Rows are stored bottom-up: picture row y + r is stored row H - 1 - (y + r).
    // The byte index is formed whole before it is used, so a box that starts
    // left of the picture never makes a pointer before the block.
    const std::int64_t rowStart = static_cast<std::int64_t>(PixelOffset) + (pictureHeight - 1 - (y + r)) * stride;
    for (std::int64_t i = firstColumn; i < endColumn; ++i) {
      picture.bytes[static_cast<std::size_t>(rowStart + x + i)] =
          IsInk(bitmap, source, static_cast<unsigned>(i)) ? 1 : 0;
    }
  }
}

}  // namespace

int OpenFont(FontState& font, const char* path) {
  if (path == nullptr) return 0;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return 0;
  FT_Face face = nullptr;
  if (FT_New_Face(library, path, 0, &face) != 0) {
    FT_Done_FreeType(library);
    return 0;
  }
  font.library = library;
  font.face = face;
  return 1;
}

void CloseFont(FontState& font) {
  if (font.face != nullptr) FT_Done_Face(font.face);
  if (font.library != nullptr) FT_Done_FreeType(font.library);
  font.face = nullptr;
  font.library = nullptr;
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

std::optional<DibImage> RenderMessageTraced(const FontState& font, std::int32_t width,
                                            std::int32_t height, std::int32_t marginY,
                                            const char16_t* text, std::vector<GlyphTrace>* trace) {
  if (text == nullptr || text[0] == 0) return std::nullopt;
  std::int64_t n = 0;
  while (text[n] != 0) {
    if (++n > kMaxUnits) return std::nullopt;
  }

  const std::optional<MessageLayout> layout = LayOutMessage(width, height, marginY, n);
  if (!layout) return std::nullopt;
  std::optional<DibImage> picture = CreateDib(width, height);
  if (!picture) return std::nullopt;

  const auto cell = static_cast<FT_UInt>(layout->cell);
  FT_Face face = font.face;
  for (std::int64_t j = 0; j < n; ++j) {
    const char16_t unit = text[j];
    GlyphTrace record;
    record.penX = layout->left;
    record.baselineY = layout->top + j * layout->cell + layout->baseline;

    // The size is set again for every character, so each glyph's size
    // depends only on its own unit. Failing calls leave the cell empty.
    const FT_UInt pixelWidth = unit < 0x100 ? 2 * cell : cell;
    if (face != nullptr && FT_Set_Pixel_Sizes(face, pixelWidth, cell) == 0 &&
        FT_Load_Char(face, unit, FT_LOAD_RENDER) == 0) {
      const FT_GlyphSlot slot = face->glyph;
      record.drawn = true;
      record.boxX = record.penX + slot->bitmap_left;
      record.boxY = record.baselineY - slot->bitmap_top;
      BlitClipped(*picture, slot->bitmap, record.boxX, record.boxY);
      if (trace != nullptr) {
        record.pixelWidth = face->size->metrics.x_ppem;
        record.pixelHeight = face->size->metrics.y_ppem;
        record.boxWidth = slot->bitmap.width;
        record.boxRows = slot->bitmap.rows;
      }
    }
    if (trace != nullptr) trace->push_back(record);
  }
  return picture;
}

std::optional<DibImage> RenderMessage(const FontState& font, std::int32_t width,
                                      std::int32_t height, std::int32_t marginY,
                                      const char16_t* text) {
  return RenderMessageTraced(font, width, height, marginY, text, nullptr);
}

void BlitGlyph(DibImage& picture, const FT_Bitmap& bitmap, std::int32_t x, std::int32_t y) {
  BlitClipped(picture, bitmap, x, y);
}
