// A seekable output stream in memory that keeps only what is written to it.
// A stretch passed over with Skip is a gap: it has a size and a tag, and the
// caller fills it when the stream is copied out. The clip writer lays the
// whole chunk tree out on one of these through the chunk layer, so every
// size is patched before the first byte leaves, and then copies it out with
// the frames' data in the gaps: a pipe takes the clip as well as a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "clipfile/stdio_file.h"

class SparseStream {
 public:
  struct Piece {
    std::int64_t offset = 0;
    std::vector<std::uint8_t> bytes;
  };
  struct Gap {
    std::int64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t tag = 0;  // the caller's: what fills the gap
  };

  SparseStream();
  SparseStream(const SparseStream&) = delete;
  SparseStream& operator=(const SparseStream&) = delete;

  // The stream to write, seek and tell on; null when it could not be made.
  std::FILE* stream() const { return stream_.get(); }

  // Passes over size bytes from the current position, a gap with tag.
  // False when the stream cannot move there.
  bool Skip(std::uint64_t size, std::uint32_t tag);

  // Copies count bytes written at offset to bytes; false when they were not
  // all written.
  bool Read(std::int64_t offset, std::uint8_t* bytes, std::size_t count) const;

  // Visits the stream from its start to its end in order: onPiece(bytes,
  // count) for each written stretch and onGap(gap) for each gap. False when
  // something in between was neither (a seek past the end without a Skip).
  template <class OnPiece, class OnGap>
  bool Visit(OnPiece onPiece, OnGap onGap) const {
    std::int64_t at = 0;
    std::size_t gap = 0;
    for (const Piece& piece : pieces_) {
      for (; gap < gaps_.size() && gaps_[gap].offset < piece.offset; ++gap) {
        if (gaps_[gap].offset != at) return false;
        onGap(gaps_[gap]);
        at += static_cast<std::int64_t>(gaps_[gap].size);
      }
      if (piece.offset != at) return false;
      onPiece(piece.bytes.data(), piece.bytes.size());
      at += static_cast<std::int64_t>(piece.bytes.size());
    }
    for (; gap < gaps_.size(); ++gap) {
      if (gaps_[gap].offset != at) return false;
      onGap(gaps_[gap]);
      at += static_cast<std::int64_t>(gaps_[gap].size);
    }
    return true;
  }

 private:
  static ssize_t WriteHook(void* cookie, const char* bytes, std::size_t count);
  static int SeekHook(void* cookie, off64_t* offset, int whence);

  bool Put(const std::uint8_t* bytes, std::size_t count);

  std::vector<Piece> pieces_;  // in the order of their offsets, none touching another
  std::vector<Gap> gaps_;      // in the order of their offsets
  std::int64_t position_ = 0;
  std::int64_t length_ = 0;
  FilePtr stream_;
};
