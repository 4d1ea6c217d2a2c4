// The RIFF chunk layer: codes, chunk bookkeeping, writing chunk headers and
// patching their sizes, and searching a stream for chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr std::uint32_t MakeFourCC(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) |
         (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d);
}

constexpr std::uint32_t RiffCode = MakeFourCC('R', 'I', 'F', 'F');
constexpr std::uint32_t ListCode = MakeFourCC('L', 'I', 'S', 'T');

// The 8 bytes of a plain chunk's header: its code, then its data size.
void FormatChunkHeader(std::uint8_t* header, std::uint32_t code, std::uint32_t size);
// The 12 bytes of a RIFF form's or a LIST's header: kind (RiffCode or
// ListCode), size (counting the type and what follows it), type.
void FormatListHeader(std::uint8_t* header, std::uint32_t kind, std::uint32_t size,
                      std::uint32_t type);

// Writes count bytes at offset, then returns to the end of the stream.
// 0 on success, 1 when seeking or writing fails.
int PatchBytes(std::FILE* stream, std::int64_t offset, const std::uint8_t* bytes,
               std::size_t count);

struct ChunkInfo {
  std::uint32_t id = 0;         // code of a plain chunk
  std::uint32_t size = 0;       // data size, filled by DescendChunk only
  std::uint32_t listType = 0;   // form type of RIFF, list type of LIST
  std::int32_t dataOffset = 0;  // where the counted data begins; size field at dataOffset - 4
  std::uint32_t flags = 0;      // ChunkDirty while a written chunk waits for its size
};

constexpr std::uint32_t ChunkDirty = 0x10000000;

// Modes of CreateChunk (0 = plain chunk).
constexpr std::uint32_t CreateRiff = 0x20;
constexpr std::uint32_t CreateList = 0x40;

// Modes of DescendChunk (0 = the next chunk, whatever its code).
constexpr std::uint32_t FindChunk = 0x10;
constexpr std::uint32_t FindRiff = 0x20;
constexpr std::uint32_t FindList = 0x40;

// The stream position, or -1 when it cannot be told.
std::int64_t StreamTell(std::FILE* stream);

// 0 on success, 1 when writing fails.
int CreateChunk(std::FILE* stream, ChunkInfo& chunk, std::uint32_t mode);
// Closes a written chunk by patching its size; steps past a found chunk.
// 0 on success, 1 when writing or seeking fails.
int AscendChunk(std::FILE* stream, ChunkInfo& chunk);
// 0 when found, 1 when the search reached its bound or the stream ended.
int DescendChunk(std::FILE* stream, ChunkInfo& chunk, const ChunkInfo* parent, std::uint32_t mode);
