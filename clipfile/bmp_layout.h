// Where the fields of a BMP file's headers lie, counted from the start of
// the file: the 14-byte file header, then a 40-byte info header (larger
// info headers begin alike), then the bit-field masks of a file that has
// them. bmp_header.h writes the headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bmp {

inline constexpr std::size_t kBfType = 0;
inline constexpr std::size_t kBfSize = 2;
inline constexpr std::size_t kBfOffBits = 10;
inline constexpr std::size_t kBiSize = 14;
inline constexpr std::size_t kBiWidth = 18;
inline constexpr std::size_t kBiHeight = 22;
inline constexpr std::size_t kBiPlanes = 26;
inline constexpr std::size_t kBiBitCount = 28;
inline constexpr std::size_t kBiCompression = 30;
inline constexpr std::size_t kBiSizeImage = 34;
inline constexpr std::size_t kBiXPelsPerMeter = 38;
inline constexpr std::size_t kBiYPelsPerMeter = 42;
inline constexpr std::size_t kBiClrUsed = 46;
inline constexpr std::size_t kBiClrImportant = 50;
// Red, green, blue, then alpha in info headers of 56 bytes or more.
inline constexpr std::size_t kMasksOffset = 54;

inline constexpr std::size_t kFileHeaderBytes = 14;
inline constexpr std::uint32_t kInfoHeaderBytes = 40;
static_assert(kBiSize == kFileHeaderBytes);
static_assert(kMasksOffset == kFileHeaderBytes + kInfoHeaderBytes);

inline constexpr std::uint32_t kCompressionNone = 0;
inline constexpr std::uint32_t kCompressionBitFields = 3;

}  // namespace bmp
