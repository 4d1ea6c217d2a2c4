#include "riff.h"

#include <stdio_ext.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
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

// The type of a RIFF form or a LIST, after its header; its size counts it.
constexpr std::size_t ListTypeBytes = 4;

}  // namespace

int PatchBytes(std::FILE* stream, std::int64_t offset, const std::uint8_t* bytes,
               std::size_t count) {
  const std::int64_t end = StreamTell(stream);
  if (end < 0 || offset < 0 || offset > end || static_cast<std::int64_t>(count) > end - offset) {
    return 1;
  }
  const int fd = ::fileno(stream);
  if (fd < 0) {
    // A stream without a descriptor (one in memory): seek there, write, and
    // seek back to where the stream was.
    if (!SeekTo(stream, offset)) return 1;
    const bool written = std::fwrite(bytes, 1, count, stream) == count;
    if (!SeekTo(stream, end)) return 1;
    return written ? 0 : 1;
  }
  // A file: the bytes go to their place with a positioned write, which
  // leaves the stream's position and its buffer as they are. Bytes still
  // waiting in the buffer reach the file first when the place lies among
  // them, so that they cannot overwrite the patch later.
  // (A flush makes the C library forget the position; the seek where the
  // stream stands tells it again, so that telling it asks the system
  // nothing until the next flush.)
  const auto flushed = end - static_cast<std::int64_t>(__fpending(stream));
  if (offset + static_cast<std::int64_t>(count) > flushed &&
      (std::fflush(stream) != 0 || !SeekTo(stream, end))) {
    return 1;
  }
  for (std::size_t done = 0; done < count;) {
    const ssize_t put = ::pwrite(fd, bytes + done, count - done,
                                 static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return 1;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

std::int64_t StreamTell(std::FILE* stream) {
  return static_cast<std::int64_t>(ftello(stream));
}

int CreateChunk(std::FILE* stream, ChunkInfo& chunk, std::uint32_t mode) {
  chunk.flags = ChunkDirty;

  if (mode == 0) {
    std::uint8_t header[ChunkHeaderBytes] = {};  // size patched by AscendChunk
    PutFourCC(header, chunk.id);
    if (std::fwrite(header, sizeof header, 1, stream) != 1) return 1;
    const std::int64_t data = StreamTell(stream);
    if (!FitsDataOffset(data)) return 1;
    chunk.dataOffset = static_cast<std::int32_t>(data);
    return 0;
  }

  // RIFF or LIST: the size counts the type, so the data begins at the type.
  std::uint8_t header[ChunkHeaderBytes + ListTypeBytes] = {};  // size patched later
  PutFourCC(header, mode == CreateRiff ? RiffCode : ListCode);
  PutFourCC(header + ChunkHeaderBytes, chunk.listType);
  if (std::fwrite(header, sizeof header, 1, stream) != 1) return 1;
  const std::int64_t type = StreamTell(stream) - static_cast<std::int64_t>(ListTypeBytes);
  if (!FitsDataOffset(type)) return 1;
  chunk.dataOffset = static_cast<std::int32_t>(type);
  return 0;
}

int AscendChunk(std::FILE* stream, ChunkInfo& chunk) {
  if (chunk.flags != ChunkDirty) {
    // A chunk found by DescendChunk: step to the end of its data.
    return SeekTo(stream, ChunkEnd(chunk)) ? 0 : 1;
  }

  const std::int64_t end = StreamTell(stream);
  const std::int64_t size = end - chunk.dataOffset;
  if (end < 0 || SizeFieldOffset(chunk) < 0 || size < 0 ||
      size > std::numeric_limits<std::uint32_t>::max()) {
    return 1;
  }
  std::uint8_t field[4];
  PutLe32(field, static_cast<std::uint32_t>(size));
  return PatchBytes(stream, SizeFieldOffset(chunk), field, sizeof field);
}

int DescendChunk(std::FILE* stream, ChunkInfo& chunk, const ChunkInfo* parent, std::uint32_t mode) {
  if (mode != 0 && mode != FindChunk && mode != FindRiff && mode != FindList) return 1;

  // The search ends at the end of the parent's data, or of the stream. The
  // positions are 64-bit, so no 32-bit chunk size can make them wrap.
  std::int64_t end = 0;
  if (parent != nullptr) {
    end = ChunkEnd(*parent);
  } else {
    const std::int64_t here = StreamTell(stream);
    if (here < 0 || fseeko(stream, 0, SEEK_END) != 0) return 1;
    end = StreamTell(stream);
    if (end < 0 || !SeekTo(stream, here)) return 1;
  }

  for (;;) {
    // Each pass either returns or moves on by at least a header, so the
    // search ends; a read that runs into the end of the stream ends it too.
    const std::int64_t start = StreamTell(stream);
    if (start < 0 || start >= end) return 1;
    std::uint8_t header[ChunkHeaderBytes];
    if (!ReadExactly(stream, header, sizeof header)) return 1;
    const std::uint32_t code = GetFourCC(header);
    const std::uint32_t size = GetLe32(header + 4);
    const std::int64_t data = start + ChunkHeaderBytes;

    if (mode == 0 || (mode == FindChunk && code == chunk.id)) {
      if (!FitsDataOffset(data)) return 1;
      chunk.size = size;
      chunk.dataOffset = static_cast<std::int32_t>(data);
      return 0;
    }

    if (mode == FindRiff || mode == FindList) {
      // The type is read from every chunk, plain ones included.
      std::uint8_t type[ListTypeBytes];
      if (!ReadExactly(stream, type, sizeof type)) return 1;
      const bool kindMatches =
          (code == RiffCode && mode == FindRiff) || (code == ListCode && mode == FindList);
      if (kindMatches && GetFourCC(type) == chunk.listType) {
        if (!FitsDataOffset(data)) return 1;
        chunk.size = size;
        chunk.dataOffset = static_cast<std::int32_t>(data);
        return 0;
      }
    }

    // Skip the chunk by its size exactly (no pad byte).
    if (!SeekTo(stream, data + static_cast<std::int64_t>(size))) return 1;
  }
}
