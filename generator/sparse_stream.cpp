#include "sparse_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

SparseStream::SparseStream() {
  const cookie_io_functions_t hooks{nullptr, &SparseStream::WriteHook, &SparseStream::SeekHook,
                                    nullptr};
  stream_.reset(fopencookie(this, "w", hooks));
  // Each write reaches Put at once, so the pieces always hold what was
  // written and the position is never ahead of them.
  if (stream_ && std::setvbuf(stream_.get(), nullptr, _IONBF, 0) != 0) stream_.reset();
}

bool SparseStream::Skip(std::uint64_t size, std::uint32_t tag) {
  // A gap lies past everything written or passed over so far.
  if (!stream_ || position_ < length_ ||
      size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return false;
  }
  const std::int64_t at = position_;
  if (fseeko(stream_.get(), static_cast<off_t>(size), SEEK_CUR) != 0) return false;
  gaps_.push_back({at, size, tag});
  length_ = position_;
  return true;
}

bool SparseStream::Read(std::int64_t offset, std::uint8_t* bytes, std::size_t count) const {
  for (const Piece& piece : pieces_) {
    const std::int64_t end = piece.offset + static_cast<std::int64_t>(piece.bytes.size());
    if (offset >= piece.offset && offset + static_cast<std::int64_t>(count) <= end) {
      std::memcpy(bytes, piece.bytes.data() + (offset - piece.offset), count);
      return true;
    }
  }
  return false;
}

bool SparseStream::Put(const std::uint8_t* bytes, std::size_t count) {
  const std::int64_t end = position_ + static_cast<std::int64_t>(count);
  // Within a piece already written: the bytes are replaced (a size patched).
  const auto after = std::upper_bound(
      pieces_.begin(), pieces_.end(), position_,
      [](std::int64_t offset, const Piece& piece) { return offset < piece.offset; });
  if (after != pieces_.begin()) {
    Piece& piece = *(after - 1);
    const std::int64_t pieceEnd = piece.offset + static_cast<std::int64_t>(piece.bytes.size());
    if (end <= pieceEnd) {
      std::memcpy(piece.bytes.data() + (position_ - piece.offset), bytes, count);
      position_ = end;
      return true;
    }
    // Right at the end of the last piece: the piece grows.
    if (after == pieces_.end() && position_ == pieceEnd && position_ >= length_) {
      piece.bytes.insert(piece.bytes.end(), bytes, bytes + count);
      position_ = end;
      length_ = end;
      return true;
    }
  }
  // Anything else must begin past everything there is: a new piece.
  if (position_ < length_) return false;
  pieces_.push_back({position_, std::vector<std::uint8_t>(bytes, bytes + count)});
  position_ = end;
  length_ = end;
  return true;
}

ssize_t SparseStream::WriteHook(void* cookie, const char* bytes, std::size_t count) {
  auto* self = static_cast<SparseStream*>(cookie);
  // A write that would overlap a gap or part of a piece writes nothing.
  if (!self->Put(reinterpret_cast<const std::uint8_t*>(bytes), count)) return 0;
  return static_cast<ssize_t>(count);
}

int SparseStream::SeekHook(void* cookie, off64_t* offset, int whence) {
  auto* self = static_cast<SparseStream*>(cookie);
  std::int64_t base = 0;
  if (whence == SEEK_CUR) base = self->position_;
  if (whence == SEEK_END) base = self->length_;
  const std::int64_t target = base + *offset;
  if (target < 0) return -1;
  self->position_ = target;
  *offset = target;
  return 0;
}
