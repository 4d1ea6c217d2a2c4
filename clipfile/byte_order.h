// Little-endian byte helpers. Every multi-byte number the programs read
// from or write to a file goes through these, one byte at a time, so the
// host's byte order and alignment never matter.
#pragma once

#include <cstdint>

inline void PutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  p[2] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
  p[3] = static_cast<std::uint8_t>((v >> 24) & 0xFF);
}

// A four-character code goes to the file most significant byte first, so the
// characters read in order.
inline void PutFourCC(std::uint8_t* p, std::uint32_t code) {
  p[0] = static_cast<std::uint8_t>((code >> 24) & 0xFF);
  p[1] = static_cast<std::uint8_t>((code >> 16) & 0xFF);
  p[2] = static_cast<std::uint8_t>((code >> 8) & 0xFF);
  p[3] = static_cast<std::uint8_t>(code & 0xFF);
}

// The same, appended to the end of out (anything with push_back of a
// byte): a record laid out field by field, in order, without offsets.
template <class Out>
void AppendLe16(Out& out, std::uint32_t v) {
  std::uint8_t bytes[2];
  PutLe16(bytes, v);
  for (std::uint8_t byte : bytes) out.push_back(byte);
}

template <class Out>
void AppendLe32(Out& out, std::uint32_t v) {
  std::uint8_t bytes[4];
  PutLe32(bytes, v);
  for (std::uint8_t byte : bytes) out.push_back(byte);
}

template <class Out>
void AppendFourCC(Out& out, std::uint32_t code) {
  std::uint8_t bytes[4];
  PutFourCC(bytes, code);
  for (std::uint8_t byte : bytes) out.push_back(byte);
}

inline std::uint32_t GetLe16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

inline std::uint32_t GetLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint32_t GetFourCC(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
