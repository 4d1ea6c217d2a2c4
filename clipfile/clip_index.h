// Where the pictures and the sound of an uncompressed 8-bit AVI clip, such as
// the generator's temp.avi, lie in its file: the first picture stream's size,
// rate and palette and the place of each of its frames, and the first sound
// stream's PCM format and the place of each of its chunks. Read through the
// chunk layer; the file may be anything (another program may have replaced
// the clip), so every size is checked against the chunk that holds it and
// the file's length before it is used.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

struct ClipIndex {
  std::int32_t width = 0;
  std::int32_t height = 0;  // rows stored bottom-up
  std::uint32_t rate = 0;
  std::uint32_t scale = 0;  // rate / scale frames per second
  // 0xRRGGBB; the entries the clip does not hold are black.
  std::array<std::uint32_t, 256> palette{};
  struct Place {
    std::uint64_t offset;  // of the frame's bytes in the file
    std::uint32_t size;
  };
  std::vector<Place> frames;  // the picture stream's frames in order, none empty

  struct Sound {
    int channels = 0;
    int sampleRate = 0;         // sample frames a second
    int bitsPerSample = 0;      // 8 (unsigned) or 16 (signed, little-endian)
    std::vector<Place> chunks;  // in order, none empty
  };
  // The first sound stream, when it is 8- or 16-bit PCM.
  std::optional<Sound> sound;
};

// The index of the clip in file (read from its start), or nothing when it is
// not a RIFF "AVI " form whose first picture stream has 8-bit uncompressed
// frames of at most MaxClipSide pixels a side, and at least one frame. A
// clip without a sound stream of that kind is indexed without its sound.
std::optional<ClipIndex> ReadClipIndex(std::FILE* file);

inline constexpr std::int32_t MaxClipSide = 8192;
