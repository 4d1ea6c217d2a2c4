// Builds small RIFF files byte by byte and reads streams back, for the
// chunk, clip writer and sound tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "clipfile/byte_order.h"
#include "clipfile/stdio_file.h"

namespace rifftest {

using Bytes = std::vector<std::uint8_t>;

inline void AppendCode(Bytes& out, std::string_view code) {
  for (char c : code) out.push_back(static_cast<std::uint8_t>(c));
}

// A chunk header with an explicit size, whatever follows it.
inline Bytes Header(std::string_view code, std::uint32_t size) {
  Bytes out(8, 0);
  std::copy_n(code.begin(), std::min<std::size_t>(code.size(), 4), out.begin());
  PutLe32(&out[4], size);
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  std::size_t size = 0;
  for (const Bytes& part : parts) size += part.size();
  Bytes out(size, 0);
  auto at = out.begin();
  for (const Bytes& part : parts) at = std::copy(part.begin(), part.end(), at);
  return out;
}

// A plain chunk whose size is its payload's length (no pad byte).
inline Bytes Chunk(std::string_view code, const Bytes& payload) {
  return Concat({Header(code, static_cast<std::uint32_t>(payload.size())), payload});
}

// A RIFF or LIST chunk: the size counts the type and the inner chunks.
inline Bytes Form(std::string_view code, std::string_view type,
                  std::initializer_list<Bytes> inner) {
  Bytes body(type.begin(), type.end());
  for (const Bytes& part : inner) body = Concat({body, part});
  return Chunk(code, body);
}

// n bytes of a pattern with period 251, so slices taken at different
// offsets (such as one frame's share of a sound track) differ.
inline Bytes Pattern(std::size_t n, std::uint8_t seed = 0) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i % 251) + seed);
  return out;
}

using File = FilePtr;

// A temporary read-write stream holding bytes, positioned at 0.
inline File TempFileWith(const Bytes& bytes) {
  File file(std::tmpfile());
  if (!file) return file;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::rewind(file.get());
  return file;
}

// Everything the stream holds; its position is kept.
inline Bytes AllBytes(std::FILE* file) {
  const long here = std::ftell(file);
  std::fflush(file);
  std::fseek(file, 0, SEEK_END);
  Bytes out(static_cast<std::size_t>(std::ftell(file)));
  std::rewind(file);
  out.resize(std::fread(out.data(), 1, out.size(), file));
  std::fseek(file, here, SEEK_SET);
  return out;
}

}  // namespace rifftest
