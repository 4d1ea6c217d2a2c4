// STUB
#include "message_raster.h"
int OpenFont(FontState&, const char*) { return 0; }
void CloseFont(FontState&) {}
std::optional<DibImage> RenderMessage(const FontState&, std::int32_t, std::int32_t, std::int32_t, const char16_t*) { return std::nullopt; }
void BlitGlyph(DibImage&, const FT_Bitmap&, std::int32_t, std::int32_t) {}
