#include "face_bmp.h"

#include <QImageReader>
#include <QRgba64>
#include <algorithm>

#include "clipfile/bmp_header.h"
#include "clipfile/bmp_layout.h"
#include "clipfile/byte_order.h"
#include "clipfile/clip_format.h"
#include "clipfile/dib_image.h"

using namespace bmp;

namespace {

static_assert(kBiClrUsed + 8 == DibHeadersBytes);
static_assert(kFileHeaderBytes + kInfoHeaderBytes == DibHeadersBytes);

constexpr std::size_t kMaxPaletteColours = 256;

// The picture as stamped: its size and its colours 0xRRGGBB, top row first.
struct FacePixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> colors;
};

// One channel of a pixel laid on black, in 8 bits. It is 255 only where both
// the channel and the alpha hold their full 16-bit value; every other value
// stays at most 254, so nothing that was not opaque pure white becomes it.
std::uint32_t FlatChannel(std::uint64_t channel, std::uint64_t alpha) {
  if (channel == 0xFFFF && alpha == 0xFFFF) return 255;
  const std::uint64_t onBlack = (channel * alpha + 0x7FFF) / 0xFFFF;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>((onBlack + 128) / 257, 254));
}

std::uint32_t FlatColor(QRgba64 pixel) {
  return (FlatChannel(pixel.red(), pixel.alpha()) << 16) |
         (FlatChannel(pixel.green(), pixel.alpha()) << 8) |
         FlatChannel(pixel.blue(), pixel.alpha());
}

// The source pixel nearest to the centre of pixel i of n, for n pixels
// taken from source.
int NearestSource(int i, int n, int source) {
  return static_cast<int>((2 * static_cast<std::int64_t>(i) + 1) * source /
                          (2 * static_cast<std::int64_t>(n)));
}

FacePixels Flatten(const QImage& picture) {
  const QSize size = FittedFaceSize(picture.size());
  FacePixels face{size.width(), size.height(), {}};
  face.colors.resize(static_cast<std::size_t>(face.width) * static_cast<std::size_t>(face.height));
  std::vector<int> columns(static_cast<std::size_t>(face.width));
  for (int x = 0; x < face.width; ++x)
    columns[static_cast<std::size_t>(x)] = NearestSource(x, face.width, picture.width());
  // A row at a time at 16 bits a channel, unpremultiplied, so a large
  // picture is never held twice whole and 16-bit pictures keep their values.
  for (int y = 0; y < face.height; ++y) {
    const int row = NearestSource(y, face.height, picture.height());
    const QImage line =
        picture.copy(0, row, picture.width(), 1).convertToFormat(QImage::Format_RGBA64);
    if (line.isNull()) return {};
    const auto* pixels = reinterpret_cast<const QRgba64*>(line.constScanLine(0));
    std::uint32_t* out = &face.colors[static_cast<std::size_t>(y) * face.width];
    for (int x = 0; x < face.width; ++x)
      out[x] = FlatColor(pixels[columns[static_cast<std::size_t>(x)]]);
  }
  return face;
}

// The face's colours in increasing order when there are at most 256 of
// them; empty otherwise.
std::vector<std::uint32_t> PaletteOf(const FacePixels& face) {
  std::vector<std::uint32_t> colours;
  colours.reserve(kMaxPaletteColours);
  for (std::uint32_t color : face.colors) {
    const auto place = std::lower_bound(colours.begin(), colours.end(), color);
    if (place != colours.end() && *place == color) continue;
    if (colours.size() == kMaxPaletteColours) return {};
    colours.insert(place, color);
  }
  return colours;
}

std::vector<std::uint8_t> EncodeBmp(const FacePixels& face) {
  const std::vector<std::uint32_t> palette = PaletteOf(face);
  const bool indexed = !palette.empty();
  const std::uint32_t depth = indexed ? 8 : 24;
  const auto width = static_cast<std::uint64_t>(face.width);
  const auto height = static_cast<std::uint64_t>(face.height);
  const std::uint64_t stride = DibStride(width, depth);
  HeaderFields fields;
  fields.width = face.width;
  fields.height = face.height;  // positive: bottom-up
  fields.bitCount = static_cast<std::uint16_t>(depth);
  fields.paletteEntries = static_cast<std::uint32_t>(palette.size());
  fields.colorsUsed = static_cast<std::uint32_t>(palette.size());
  const std::uint64_t offBits = PixelRowsOffset(fields);
  const std::uint64_t size = offBits + PixelRowsBytes(fields);

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size), 0);
  const auto headers = HeaderBytes(fields);
  std::copy(headers.begin(), headers.end(), bytes.begin());
  std::uint8_t* b = bytes.data();

  // Palette entries are blue, green, red, reserved.
  for (std::size_t i = 0; i < palette.size(); ++i) {
    std::uint8_t* entry = &b[DibHeadersBytes + 4 * i];
    entry[0] = static_cast<std::uint8_t>(palette[i] & 0xFF);
    entry[1] = static_cast<std::uint8_t>((palette[i] >> 8) & 0xFF);
    entry[2] = static_cast<std::uint8_t>((palette[i] >> 16) & 0xFF);
  }
  for (std::uint64_t y = 0; y < height; ++y) {
    // Row y from the top is stored height - 1 - y rows after the first.
    std::uint8_t* row = &b[static_cast<std::size_t>(offBits + stride * (height - 1 - y))];
    const std::uint32_t* colors = &face.colors[static_cast<std::size_t>(y * width)];
    for (std::uint64_t x = 0; x < width; ++x) {
      const std::uint32_t color = colors[x];
      if (indexed) {
        row[x] = static_cast<std::uint8_t>(std::lower_bound(palette.begin(), palette.end(), color) -
                                           palette.begin());
      } else {
        row[3 * x] = static_cast<std::uint8_t>(color & 0xFF);
        row[3 * x + 1] = static_cast<std::uint8_t>((color >> 8) & 0xFF);
        row[3 * x + 2] = static_cast<std::uint8_t>((color >> 16) & 0xFF);
      }
    }
  }
  return bytes;
}

}  // namespace

bool TooLargeForQt(QSize size) {
  const std::int64_t limit = std::int64_t(QImageReader::allocationLimit()) * 1024 * 1024;
  return limit > 0 && std::int64_t(size.width()) * size.height() * 4 > limit;
}

bool IsBmpHeader(const QByteArray& head) {
  return head.size() >= qsizetype(DibHeadersBytes) && head[0] == 'B' && head[1] == 'M' &&
         GetLe32(reinterpret_cast<const std::uint8_t*>(head.constData()) + kBiSize) >=
             kInfoHeaderBytes;
}

bool IsBitFieldsBmp(const QByteArray& head) {
  if (head.size() < qsizetype(DibHeadersBytes) || head[0] != 'B' || head[1] != 'M') return false;
  const auto* b = reinterpret_cast<const std::uint8_t*>(head.constData());
  const std::uint32_t depth = GetLe16(&b[kBiBitCount]);
  const std::uint32_t compression = GetLe32(&b[kBiCompression]);
  return GetLe32(&b[kBiSize]) >= kInfoHeaderBytes &&
         ((depth == 16 &&
           (compression == kCompressionNone || compression == kCompressionBitFields)) ||
          (depth == 32 && compression == kCompressionBitFields));
}

std::optional<BitFieldsLayout> ReadBitFieldsLayout(QFile& file) {
  const QByteArray head = file.peek(kMasksOffset + 16);
  if (head.size() < qsizetype(DibHeadersBytes)) return {};
  const auto* b = reinterpret_cast<const std::uint8_t*>(head.constData());
  const std::uint32_t infoSize = GetLe32(&b[kBiSize]);
  const auto mask = [&](std::size_t i) {
    const std::size_t at = kMasksOffset + 4 * i;
    return at + 4 <= std::size_t(head.size()) ? GetLe32(&b[at]) : 0u;
  };
  // Without masks a 16-bit pixel holds 5 bits each of red, green and blue.
  // The masks follow a 40-byte info header and are part of a longer one,
  // whose alpha mask comes from 56 bytes on.
  const bool masked = GetLe32(&b[kBiCompression]) == kCompressionBitFields;
  if (masked && head.size() < qsizetype(kMasksOffset + 12)) return {};
  BitFieldsLayout layout;
  layout.depth = GetLe16(&b[kBiBitCount]);
  layout.red = ChannelMask(masked ? mask(0) : 0x7C00);
  layout.green = ChannelMask(masked ? mask(1) : 0x03E0);
  layout.blue = ChannelMask(masked ? mask(2) : 0x001F);
  layout.alpha = ChannelMask(masked && infoSize >= 56 ? mask(3) : 0);

  layout.width = static_cast<std::int32_t>(GetLe32(&b[kBiWidth]));
  layout.height = static_cast<std::int32_t>(GetLe32(&b[kBiHeight]));
  layout.rows = layout.height < 0 ? -layout.height : layout.height;
  // No larger than Qt itself would decode; each side is bounded first, so
  // no product below can overflow.
  constexpr std::int64_t kMaxSide = 1 << 16;
  if (layout.width <= 0 || layout.rows == 0 || layout.width > kMaxSide || layout.rows > kMaxSide ||
      TooLargeForQt(QSize(int(layout.width), int(layout.rows))))
    return {};
  layout.stride = DibStride(static_cast<std::uint64_t>(layout.width), layout.depth);
  layout.pixelOffset = GetLe32(&b[kBfOffBits]);
  const std::uint64_t size = file.size() < 0 ? 0 : std::uint64_t(file.size());
  if (layout.pixelOffset > size ||
      size - layout.pixelOffset < layout.stride * static_cast<std::uint64_t>(layout.rows))
    return {};
  return layout;
}

QImage ReadBitFieldsBmp(QFile& file) {
  const std::optional<BitFieldsLayout> layout = ReadBitFieldsLayout(file);
  if (!layout) return {};
  const auto& [depth, red, green, blue, alpha, width, height, rows, stride, pixelOffset] = *layout;
  if (!file.seek(qint64(pixelOffset))) return {};
  const QByteArray data = file.read(static_cast<qint64>(stride * static_cast<std::uint64_t>(rows)));
  if (std::uint64_t(data.size()) != stride * static_cast<std::uint64_t>(rows)) return {};

  QImage image(int(width), int(rows), QImage::Format_ARGB32);
  if (image.isNull()) return {};
  bool anyAlpha = false;
  for (std::int64_t y = 0; y < rows; ++y) {
    // Bottom-up rows keep the top row last; top-down ones keep it first.
    const std::int64_t stored = height > 0 ? rows - 1 - y : y;
    const auto* row = reinterpret_cast<const std::uint8_t*>(data.constData()) +
                      static_cast<std::uint64_t>(stored) * stride;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
    for (std::int64_t x = 0; x < width; ++x) {
      const std::uint32_t pixel = depth == 16 ? GetLe16(&row[2 * x]) : GetLe32(&row[4 * x]);
      const std::uint32_t a = alpha.Value(pixel, 255);
      anyAlpha = anyAlpha || a != 0;
      out[x] = qRgba(int(red.Value(pixel, 0)), int(green.Value(pixel, 0)),
                     int(blue.Value(pixel, 0)), int(a));
    }
  }
  // An alpha mask with every alpha 0 is a picture saved without transparency.
  if (!anyAlpha)
    for (int y = 0; y < image.height(); ++y) {
      auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) out[x] |= 0xFF000000u;
    }
  return image;
}

QSize FittedFaceSize(QSize size) {
  const std::int64_t w = size.width();
  const std::int64_t h = size.height();
  if (w <= 0 || h <= 0) return {0, 0};
  if (w <= FrameWidth && h <= FrameHeight) return size;
  // The side that meets the frame first takes its length; the other is
  // rounded to the nearest pixel.
  if (w * FrameHeight >= h * FrameWidth)
    return {FrameWidth,
            static_cast<int>(std::max<std::int64_t>(1, (2 * h * FrameWidth + w) / (2 * w)))};
  return {static_cast<int>(std::max<std::int64_t>(1, (2 * w * FrameHeight + h) / (2 * h))),
          FrameHeight};
}

std::vector<std::uint8_t> FaceBmpFromPicture(const QImage& picture) {
  if (picture.isNull()) return {};
  const FacePixels face = Flatten(picture);
  if (face.colors.empty()) return {};
  return EncodeBmp(face);
}
