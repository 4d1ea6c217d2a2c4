// The RIFF chunk layer: codes, chunk bookkeeping, writing chunk headers and
// patching their sizes, and searching a stream for chunks. The clip writer,
// the sound loader, the preview's frame reader and the tools all go through
// it, so its rules hold for each of them:
// - a chunk's size is taken exactly: no pad byte follows an odd size (every
//   chunk of a clip has an even size);
// - a search never reads a header at or past the end of the chunk it
//   searches in (or of the stream), and ends there.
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

// A chunk's header: its code, then the size of its data.
constexpr std::int32_t ChunkHeaderBytes = 8;

struct ChunkInfo {
  std::uint32_t id = 0;         // code of a plain chunk
  std::uint32_t size = 0;       // data size, filled by DescendChunk only
  std::uint32_t listType = 0;   // form type of RIFF, list type of LIST
  std::int32_t dataOffset = 0;  // where the counted data begins; size field at dataOffset - 4
  std::uint32_t flags = 0;      // ChunkDirty while a written chunk waits for its size
};

// Where the chunk's size field lies in the stream.
constexpr std::int64_t SizeFieldOffset(const ChunkInfo& chunk) {
  return std::int64_t{chunk.dataOffset} - 4;
}

// The position just past a found chunk's data.
constexpr std::int64_t ChunkEnd(const ChunkInfo& chunk) {
  return std::int64_t{chunk.dataOffset} + chunk.size;
}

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

// Writes count bytes at offset, which lies before the stream's position,
// and leaves the stream where it was. On a file that is one positioned
// write (bytes still buffered in front of offset stay buffered); a stream
// without a descriptor seeks to offset, writes and seeks back. 0 on
// success, 1 when seeking or writing fails.
int PatchBytes(std::FILE* stream, std::int64_t offset, const std::uint8_t* bytes,
               std::size_t count);

// 0 on success, 1 when writing fails.
int CreateChunk(std::FILE* stream, ChunkInfo& chunk, std::uint32_t mode);
// Closes a written chunk by patching its size in place (PatchBytes), the
// stream staying at its end; steps past a found chunk. 0 on success, 1 when
// writing or seeking fails.
int AscendChunk(std::FILE* stream, ChunkInfo& chunk);
// Searches from the stream's position, which must be a chunk's header, up to
// the end of parent's data (or of the stream without a parent): a search
// may go on after an earlier one in the same parent. 0 when found, 1 when
// the search reached that end or the stream ended.
int DescendChunk(std::FILE* stream, ChunkInfo& chunk, const ChunkInfo* parent, std::uint32_t mode);
