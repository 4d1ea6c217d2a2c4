// Prepares what a clip is made of: the composed picture and the stock sound.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "clip_settings.h"
#include "clipfile/clip_format.h"
#include "clipfile/dib_image.h"

struct FontState;

// True when a template picture has the one layout the writer relies on:
// FrameWidth x FrameHeight, 8 bits, 40-byte header, uncompressed, bottom-up,
// rows at PixelOffset.
bool IsTemplateUsable(const DibImage& image);

// font may be null: the message is then passed over.
ClipMaterials AssembleClip(const ClipSettings& settings, const FontState* font);
// Sets StampIndex in picture wherever source, centred on the frame, is pure
// white. source is another image than picture: it is read a row at a time.
void StampWhitePixels(DibImage& picture, const DibImage& source);
void ReleaseClipMaterials(ClipMaterials& materials);
