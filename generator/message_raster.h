// Sets the message as one vertical column with FreeType.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <optional>
#include <vector>

#include "dib_image.h"

struct FontState {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

// 1 when face 0 of the font file is open, 0 otherwise (nothing left open).
int OpenFont(FontState& font, const char* path = "msmincho.ttc");
void CloseFont(FontState& font);

// A width x height picture with the glyphs in index 1 (white), or nothing for
// a null or empty text, 100 or more units, or geometry that leaves no room.
std::optional<DibImage> RenderMessage(const FontState& font, std::int32_t width,
                                      std::int32_t height, std::int32_t marginY,
                                      const char16_t* text);

// Copies one glyph box into the picture, its top-left pixel at column x and
// row y counted from the top; pixels outside the picture are clipped.
void BlitGlyph(DibImage& picture, const FT_Bitmap& bitmap, std::int32_t x, std::int32_t y);

// Largest cell (em size in pixels) that RenderMessage draws. A larger cell
// only comes from extreme margins or picture sizes; FreeType would render
// bitmaps of up to 2 * cell x cell bytes per character for it, so such a
// message is refused instead.
constexpr std::int64_t kMaxMessageCell = 4096;

// The column's layout for n characters, all in pixels: the square cell, the
// baseline's distance below the top of a cell, and the column's left edge and
// top row. Nothing when n is outside 1..99 or the cell is outside
// 1..kMaxMessageCell.
struct MessageLayout {
  std::int64_t cell = 0;
  std::int64_t baseline = 0;
  std::int64_t left = 0;
  std::int64_t top = 0;
};
std::optional<MessageLayout> LayOutMessage(std::int32_t width, std::int32_t height,
                                           std::int32_t marginY, std::int64_t n);

// What happened to one character while a message was rendered.
struct GlyphTrace {
  std::int64_t penX = 0;       // the pen's column
  std::int64_t baselineY = 0;  // the pen's row (the baseline), from the top
  unsigned pixelWidth = 0;     // pixel size in force when the glyph was loaded
  unsigned pixelHeight = 0;
  bool drawn = false;     // false when the size could not be set or the glyph not loaded
  std::int64_t boxX = 0;  // top-left pixel of the glyph box, from the top
  std::int64_t boxY = 0;
  unsigned boxWidth = 0;
  unsigned boxRows = 0;
};

// RenderMessage that also appends one record per character to trace (when
// trace is not null).
std::optional<DibImage> RenderMessageTraced(const FontState& font, std::int32_t width,
                                            std::int32_t height, std::int32_t marginY,
                                            const char16_t* text, std::vector<GlyphTrace>* trace);
