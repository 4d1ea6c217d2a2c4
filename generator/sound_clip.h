// Takes the stock sound from dasel.wav.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "clipfile/clip_format.h"
#include "clipfile/contract.h"

// StockSoundBytes from the start of the "data" chunk's data, zero-filled when
// the file ends first; nothing when the file cannot be opened.
std::optional<std::vector<std::uint8_t>> LoadSoundClip(const char* path = SoundFileName);
