// Where everything lies in a clip: the tests' one copy of the layout of a
// 640 x 480 clip of 40 frames, as an AVI reader finds it. The numbers are
// written out, not worked out from the writer's constants, so a writer that
// moves a byte fails the tests that read them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cliplayout {

constexpr std::size_t ClipBytes = 12646824;
constexpr std::size_t Frames = 40;
constexpr std::size_t Width = 640;
constexpr std::size_t Height = 480;
constexpr std::size_t FrameBytes = Width * Height;  // rows of 640 bytes, no padding
constexpr std::size_t SoundChunkBytes = 8820;       // a fifth of a second

constexpr std::size_t IndexChunk = 12645536;  // "idx1"

// Every chunk header up to the first frame, and the index.
struct ChunkAt {
  std::size_t offset;
  const char* code;
  std::uint32_t size;
  const char* type;  // of a RIFF form or a LIST; nullptr for a plain chunk
};
inline constexpr ChunkAt Chunks[] = {
    {0, "RIFF", 12646816, "AVI "},    {12, "LIST", 1318, "hdrl"},
    {24, "avih", 56, nullptr},        {88, "LIST", 1140, "strl"},
    {100, "strh", 56, nullptr},       {164, "strf", 1064, nullptr},
    {1236, "LIST", 94, "strl"},       {1248, "strh", 56, nullptr},
    {1312, "strf", 18, nullptr},      {1338, "JUNK", 2738, nullptr},
    {4084, "LIST", 12641444, "movi"}, {4096, "01wb", 8820, nullptr},
    {12924, "00db", 307200, nullptr}, {IndexChunk, "idx1", 1280, nullptr},
};

// The data of the records in the headers.
constexpr std::size_t MainHeaderData = 32;        // "avih"
constexpr std::size_t PictureStreamHeader = 108;  // the first "strh"
constexpr std::size_t BitmapInfoData = 172;       // the first "strf"
constexpr std::size_t PaletteData = 212;          // after the 40-byte info header
constexpr std::size_t SoundStreamHeader = 1256;   // the second "strh"
constexpr std::size_t WaveFormatData = 1320;      // the second "strf"
constexpr std::size_t JunkData = 1346;

// The "movi" list: its code, from which the index counts, and the frames,
// each a sound chunk and a picture chunk.
constexpr std::size_t MoviCode = 4092;
constexpr std::size_t FrameStep = 316036;
constexpr std::size_t SoundChunk(std::size_t frame) {
  return 4096 + FrameStep * frame;
}
constexpr std::size_t PictureChunk(std::size_t frame) {
  return 12924 + FrameStep * frame;
}
constexpr std::size_t SoundData(std::size_t frame) {
  return SoundChunk(frame) + 8;
}
constexpr std::size_t PictureData(std::size_t frame) {
  return PictureChunk(frame) + 8;
}

constexpr std::size_t IndexData = IndexChunk + 8;  // 80 entries of 16 bytes

}  // namespace cliplayout
