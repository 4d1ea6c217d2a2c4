// Clips as the preview reads them: any bytes as the file temp.avi, which
// another program may have written, indexed through the chunk layer.
//
// Input: the whole file.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "clipfile/clip_index.h"
#include "clipfile/stdio_file.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // an in-memory stream holds at least one byte
  std::vector<std::uint8_t> bytes(data, data + size);
  const FilePtr file(fmemopen(bytes.data(), bytes.size(), "rb"));
  FUZZ_CHECK(file != nullptr);

  const std::optional<ClipIndex> clip = ReadClipIndex(file.get());
  if (!clip) return 0;
  FUZZ_CHECK(clip->width >= 1 && clip->width <= MaxClipSide);
  FUZZ_CHECK(clip->height >= 1 && clip->height <= MaxClipSide);
  FUZZ_CHECK(!clip->frames.empty());
  // Every frame lies within the file: the preview reads it from there.
  for (const ClipIndex::Place& place : clip->frames) {
    FUZZ_CHECK(place.size > 0);
    FUZZ_CHECK(place.offset + place.size <= size);
  }
  for (const std::uint32_t colour : clip->palette) FUZZ_CHECK(colour <= 0xFFFFFF);
  // So does every sound chunk, whose format is one the preview plays.
  if (clip->sound) {
    FUZZ_CHECK(clip->sound->bitsPerSample == 8 || clip->sound->bitsPerSample == 16);
    FUZZ_CHECK(clip->sound->channels >= 1 && clip->sound->sampleRate >= 1);
    for (const ClipIndex::Place& place : clip->sound->chunks) {
      FUZZ_CHECK(place.size > 0);
      FUZZ_CHECK(place.offset + place.size <= size);
    }
  }
  return 0;
}
