// STUB
#include "sound_clip.h"
std::optional<std::vector<std::uint8_t>> LoadSoundClip(const char*) { return std::nullopt; }
