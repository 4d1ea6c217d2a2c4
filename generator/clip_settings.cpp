// STUB
#include "clip_settings.h"
void ParseOptions(ClipSettings& s, int, const char* const*) { s = {}; }
