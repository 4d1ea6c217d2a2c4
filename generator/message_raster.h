// Sets the message as one vertical column with FreeType.
#pragma once

#include <cstdint>
#include <optional>

#include "clipfile/contract.h"
#include "clipfile/dib_image.h"

// FreeType's library and the opened face; known only to message_raster.cpp,
// so no caller depends on FreeType's headers.
struct OpenFace;

struct FontState {
  OpenFace* open = nullptr;  // null while no font is open
};

// 1 when face 0 of the font file is open, 0 otherwise (nothing left open).
int OpenFont(FontState& font, const char* path = FontFileName);
void CloseFont(FontState& font);

// A width x height picture with the glyphs in index 1 (white), or nothing for
// a null or empty text, 100 or more units, or geometry that leaves no room.
// A character whose glyph cannot be loaded leaves its cell empty.
std::optional<DibImage> RenderMessage(const FontState& font, std::int32_t width,
                                      std::int32_t height, std::int32_t marginY,
                                      const char16_t* text);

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

// Where character index (from 0) of a column set with layout goes: the pen
// at the baseline, from the picture's top-left corner, and the pixel size
// its glyph is rendered at. Units below U+0100 are set at twice the width.
struct GlyphPlacement {
  std::int64_t penX = 0;
  std::int64_t baselineY = 0;
  std::uint32_t pixelWidth = 0;
  std::uint32_t pixelHeight = 0;
};
GlyphPlacement PlaceGlyph(const MessageLayout& layout, std::int64_t index, char16_t unit);

// A rendered glyph's coverage: rows of |pitch| bytes from buffer, top row
// first for a positive pitch; a negative pitch keeps the bottom row at
// buffer. Gray: a byte a pixel; Mono: a bit a pixel, most significant first.
enum class GlyphPixels { Gray, Mono, Unsupported };
struct GlyphBitmap {
  const unsigned char* buffer = nullptr;
  std::uint32_t width = 0;
  std::uint32_t rows = 0;
  std::int32_t pitch = 0;
  GlyphPixels pixels = GlyphPixels::Unsupported;
};

// Copies one glyph box into an 8-bit picture made by CreateDib, its top-left
// pixel at column x and row y counted from the top: any coverage is index 1,
// none is 0. Pixels outside the picture are clipped; an unsupported or
// malformed bitmap, or a picture without all its rows, is left alone.
void BlitGlyph(DibImage& picture, const GlyphBitmap& glyph, std::int64_t x, std::int64_t y);
