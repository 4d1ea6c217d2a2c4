#include "riff.h"

#include <sys/types.h>

#include <cstdint>
#include <limits>

#include "byte_order.h"

namespace {

bool SeekTo(std::FILE* stream, std::int64_t position) {
  if (position < 0) return false;
  return fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool FitsDataOffset(std::int64_t position) {
  return position >= 0 && position <= std::numeric_limits<std::int32_t>::max();
}

bool ReadExactly(std::FILE* stream, std::uint8_t* bytes, std::size_t count) {
  return std::fread(bytes, 1, count, stream) == count;
}

}  // namespace

void FormatChunkHeader(std::uint8_t* header, std::uint32_t code, std::uint32_t size) {
  PutFourCC(header, code);
  PutLe32(header + 4, size);
}

void FormatListHeader(std::uint8_t* header, std::uint32_t kind, std::uint32_t size,
                      std::uint32_t type) {
  FormatChunkHeader(header, kind, size);
  PutFourCC(header + 8, type);
}

int PatchBytes(std::FILE* stream, std::int64_t offset, const std::uint8_t* bytes,
               std::size_t count) {
  if (!SeekTo(stream, offset)) return 1;
  const bool written = std::fwrite(bytes, 1, count, stream) == count;
  if (fseeko(stream, 0, SEEK_END) != 0) return 1;
  return written ? 0 : 1;
}

std::int64_t StreamTell(std::FILE* stream) {
  return static_cast<std::int64_t>(ftello(stream));
}

int CreateChunk(std::FILE* stream, ChunkInfo& chunk, std::uint32_t mode) {
  chunk.flags = ChunkDirty;

  if (mode == 0) {
    std::uint8_t header[8];
    FormatChunkHeader(header, chunk.id, 0);  // size patched by AscendChunk
    if (std::fwrite(header, sizeof header, 1, stream) != 1) return 1;
    const std::int64_t data = StreamTell(stream);
    if (!FitsDataOffset(data)) return 1;
    chunk.dataOffset = static_cast<std::int32_t>(data);
    return 0;
  }

  // RIFF or LIST: the size counts the type, so the data begins at the type.
  std::uint8_t header[12];
  FormatListHeader(header, mode == CreateRiff ? RiffCode : ListCode, 0,  // size patched later
                   chunk.listType);
  if (std::fwrite(header, sizeof header, 1, stream) != 1) return 1;
  const std::int64_t type = StreamTell(stream) - 4;
  if (!FitsDataOffset(type)) return 1;
  chunk.dataOffset = static_cast<std::int32_t>(type);
  return 0;
}

int AscendChunk(std::FILE* stream, ChunkInfo& chunk) {
  if (chunk.flags != ChunkDirty) {
    // A chunk found by DescendChunk: step to the end of its data.
    const std::int64_t end = static_cast<std::int64_t>(chunk.dataOffset) + chunk.size;
    return SeekTo(stream, end) ? 0 : 1;
  }

  const std::int64_t end = StreamTell(stream);
  const std::int64_t size = end - chunk.dataOffset;
  if (end < 0 || chunk.dataOffset < 4 || size < 0 ||
      size > std::numeric_limits<std::uint32_t>::max()) {
    return 1;
  }
  std::uint8_t field[4];
  PutLe32(field, static_cast<std::uint32_t>(size));
  if (!SeekTo(stream, static_cast<std::int64_t>(chunk.dataOffset) - 4)) return 1;
  const bool written = std::fwrite(field, sizeof field, 1, stream) == 1;
  if (!SeekTo(stream, end)) return 1;
  return written ? 0 : 1;
}

int DescendChunk(std::FILE* stream, ChunkInfo& chunk, const ChunkInfo* parent, std::uint32_t mode) {
  if (mode != 0 && mode != FindChunk && mode != FindRiff && mode != FindList) return 1;

  // The count of bytes passed and its bound are 64-bit, so no 32-bit chunk
  // size can make the count wrap around below the bound.
  std::uint64_t count = 0;
  std::uint64_t bound = 0;
  if (parent != nullptr) {
    bound = parent->size;
    count = 4;  // the parent's type, already passed
  } else {
    const std::int64_t here = StreamTell(stream);
    if (here < 0 || fseeko(stream, 0, SEEK_END) != 0) return 1;
    const std::int64_t length = StreamTell(stream);
    if (length < 0 || !SeekTo(stream, here)) return 1;
    bound = static_cast<std::uint64_t>(length);
  }

  for (;;) {
    // Each pass either returns or moves the count on by at least 8, so the
    // search ends; a read that runs into the end of the stream ends it too.
    const std::int64_t start = StreamTell(stream);
    if (start < 0) return 1;
    std::uint8_t header[8];
    if (!ReadExactly(stream, header, sizeof header)) return 1;
    count += 8;
    const std::uint32_t code = GetFourCC(header);
    const std::uint32_t size = GetLe32(header + 4);

    if (mode == 0 || (mode == FindChunk && code == chunk.id)) {
      const std::int64_t data = start + 8;
      if (!FitsDataOffset(data)) return 1;
      chunk.size = size;
      chunk.dataOffset = static_cast<std::int32_t>(data);
      return 0;
    }

    if (mode == FindRiff || mode == FindList) {
      // The type is read from every chunk, plain ones included.
      std::uint8_t type[4];
      if (!ReadExactly(stream, type, sizeof type)) return 1;
      const bool kindMatches =
          (code == RiffCode && mode == FindRiff) || (code == ListCode && mode == FindList);
      if (kindMatches && GetFourCC(type) == chunk.listType) {
        const std::int64_t typeOffset = start + 8;
        if (!FitsDataOffset(typeOffset)) return 1;
        chunk.size = size;
        chunk.dataOffset = static_cast<std::int32_t>(typeOffset);
        return 0;
      }
    }

    // Skip the chunk by its size exactly (no pad byte).
    if (!SeekTo(stream, start + 8 + static_cast<std::int64_t>(size))) return 1;
    count += size;
    if (count >= bound) return 1;
  }
}
