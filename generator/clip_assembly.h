// Prepares what a clip is made of: the composed picture, the lead-in frame
// and the sound track.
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

// Loads the stock sound and the template, fills the lead-in frame, stamps
// the face and the message into the template and lays the stock sound into
// the sound track. A part that cannot be had is left absent; a face or a
// message that cannot be had is passed over. font may be null: the message
// is then passed over.
ClipMaterials AssembleClip(const ClipSettings& settings, const FontState* font);
// Sets StampIndex in picture wherever source, centred on the frame, is pure
// white. source is another image than picture: it is read a row at a time.
void StampWhitePixels(DibImage& picture, const DibImage& source);
// Releases each part that is there; absent ones are passed over.
void ReleaseClipMaterials(ClipMaterials& materials);
