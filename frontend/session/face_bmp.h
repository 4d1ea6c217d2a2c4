// The BMP of a face as the generator reads it, and the BMPs that Qt reads
// wrongly. A face is flattened and written so that its stamp stays exact: a
// pixel is pure white in the face if and only if it is an opaque pure-white
// pixel of the picture.
//
// Qt widens a colour channel of fewer than 8 bits by shifting it up, so the
// full value of a 5-bit channel reads as 248, not 255: the white of a 16-bit
// BMP would never be stamped. BMPs whose pixels are bit fields (16 bits, or
// 32 bits with masks of their own) are read here instead, each channel
// scaled so that its full value, and only that, becomes 255.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QSize>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

// The size a picture of size is stamped at: itself when it fits the frame,
// else scaled to fit it with its aspect kept (each side at least 1).
QSize FittedFaceSize(QSize size);

// The bytes of the uncompressed, bottom-up BMP file the generator reads for
// picture: fitted to the frame, 8 bits with a palette of exactly its colours
// when it has at most 256 of them after flattening, else 24 bits.
std::vector<std::uint8_t> FaceBmpFromPicture(const QImage& picture);

// Qt decodes no picture that needs more than its allocation limit (in MiB)
// at 4 bytes a pixel; such a picture is named as too large, not as broken.
bool TooLargeForQt(QSize size);

// One colour channel of a bit-field pixel: its mask, scaled to 8 bits.
struct ChannelMask {
  std::uint32_t mask = 0;
  std::uint32_t shift = 0;
  std::uint64_t full = 0;  // the channel's value with every bit of the mask set

  explicit ChannelMask(std::uint32_t m) : mask(m) {
    if (mask == 0) return;
    while (!((mask >> shift) & 1u)) ++shift;
    full = mask >> shift;
  }
  // The channel of pixel in 8 bits; absent when the mask is empty.
  std::uint32_t Value(std::uint32_t pixel, std::uint32_t absent) const {
    if (mask == 0) return absent;
    const std::uint64_t v = (pixel & mask) >> shift;
    if (v >= full) return 255;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>((v * 255 + full / 2) / full, 254));
  }
};

// How the pixels of a BMP for which IsBitFieldsBmp holds are laid out, from
// its header.
struct BitFieldsLayout {
  std::uint32_t depth = 0;
  ChannelMask red{0}, green{0}, blue{0}, alpha{0};
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: the top row is stored first
  std::int64_t rows = 0;
  std::uint64_t stride = 0;
  std::uint64_t pixelOffset = 0;
};

// Whether the bytes that start a file are a BMP's file header and an info
// header of 40 bytes or more.
bool IsBmpHeader(const QByteArray& head);

// Whether the bytes that start a file are those of a BMP read here: a file
// header and an info header of 40 bytes or more, 16 bits a pixel stored
// plainly or as bit fields, or 32 bits as bit fields.
bool IsBitFieldsBmp(const QByteArray& head);

// The layout read from the header of such a BMP at the start of file, or
// nothing when the header is not whole, the picture is larger than Qt would
// decode, or the file is too short to hold its pixel rows.
std::optional<BitFieldsLayout> ReadBitFieldsLayout(QFile& file);

// The picture of a BMP for which IsBitFieldsBmp holds, or a null image when
// its header or its pixel rows are not whole.
QImage ReadBitFieldsBmp(QFile& file);
