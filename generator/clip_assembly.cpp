// STUB
#include "clip_assembly.h"
bool IsTemplateUsable(const DibImage&) { return false; }
ClipMaterials AssembleClip(const ClipSettings&, const FontState*) { return {}; }
void StampWhitePixels(DibImage&, const DibImage&) {}
void ReleaseClipMaterials(ClipMaterials& m) { m = {}; }
