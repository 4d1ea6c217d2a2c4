// Builds small RIFF files byte by byte and reads streams back, for the
// chunk, clip writer and sound tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "clipfile/stdio_file.h"

namespace rifftest {

using Bytes = std::vector<std::uint8_t>;

inline void AppendLe32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void AppendCode(Bytes& out, std::string_view code) {
  for (char c : code) out.push_back(static_cast<std::uint8_t>(c));
}

// A chunk header with an explicit size, whatever follows it.
inline Bytes Header(std::string_view code, std::uint32_t size) {
  Bytes out;
  AppendCode(out, code);
  AppendLe32(out, size);
  return out;
}

// A plain chunk whose size is its payload's length (no pad byte).
inline Bytes Chunk(std::string_view code, const Bytes& payload) {
  Bytes out = Header(code, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A RIFF or LIST chunk: the size counts the type and the inner chunks.
inline Bytes Form(std::string_view code, std::string_view type,
                  std::initializer_list<Bytes> inner) {
  Bytes body;
  AppendCode(body, type);
  for (const Bytes& part : inner) body.insert(body.end(), part.begin(), part.end());
  return Chunk(code, body);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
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
