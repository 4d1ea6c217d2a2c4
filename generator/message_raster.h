// Sets the message as one vertical column with FreeType.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <optional>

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
