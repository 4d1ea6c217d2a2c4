#include "face_picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImageReader>
#include <QRgba64>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "bitmap_check.h"
#include "clipfile/bmp_header.h"
#include "clipfile/bmp_layout.h"
#include "clipfile/byte_order.h"
#include "clipfile/clip_format.h"
#include "clipfile/dib_image.h"
#include "clipfile/pending_file.h"
#include "clipfile/stdio_file.h"
#include "file_names.h"

namespace {

using namespace bmp;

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

QString ShownName(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return DisplayName(name.empty() ? path : name);
}

// Qt decodes no picture that needs more than its allocation limit (in MiB)
// at 4 bytes a pixel; such a picture is named as too large, not as broken.
bool TooLargeForQt(QSize size) {
  const std::int64_t limit = std::int64_t(QImageReader::allocationLimit()) * 1024 * 1024;
  return limit > 0 && std::int64_t(size.width()) * size.height() * 4 > limit;
}

// ---- BMPs of bit fields
//
// Qt widens a colour channel of fewer than 8 bits by shifting it up, so the
// full value of a 5-bit channel reads as 248, not 255: the white of a 16-bit
// BMP would never be stamped. BMPs whose pixels are bit fields (16 bits, or
// 32 bits with masks of their own) are read here instead, each channel
// scaled so that its full value, and only that, becomes 255.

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

// Whether the bytes that start a file are a BMP's file header and an info
// header of 40 bytes or more.
bool IsBmpHeader(const QByteArray& head) {
  return head.size() >= qsizetype(DibHeadersBytes) && head[0] == 'B' && head[1] == 'M' &&
         GetLe32(reinterpret_cast<const std::uint8_t*>(head.constData()) + kBiSize) >=
             kInfoHeaderBytes;
}

// Whether the bytes that start a file are those of a BMP read here: a file
// header and an info header of 40 bytes or more, 16 bits a pixel stored
// plainly or as bit fields, or 32 bits as bit fields.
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

// The layout read from the header of such a BMP at the start of file, or
// nothing when the header is not whole, the picture is larger than Qt would
// decode, or the file is too short to hold its pixel rows.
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

// The picture of a BMP for which IsBitFieldsBmp holds, or a null image when
// its header or its pixel rows are not whole.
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

// A picture file opened for reading, or why it cannot be.
struct OpenedPicture {
  std::unique_ptr<QFile> file;
  QString problem;
};

OpenedPicture OpenPicture(const std::string& path) {
  const QString name = ShownName(path);
  // Opened by the bytes of its name, which need not be UTF-8; without
  // blocking, so a named pipe is refused below instead of waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return {nullptr, QStringLiteral("「%1」はありません。").arg(name)};
    if (errno == EACCES)
      return {nullptr, QStringLiteral("「%1」を読む権限がありません。").arg(name)};
    return {nullptr, QStringLiteral("「%1」を開けません。").arg(name)};
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return {nullptr, QStringLiteral("「%1」はファイルではありません。").arg(name)};
  }
  auto file = std::make_unique<QFile>();
  if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    close(fd);
    return {nullptr, QStringLiteral("「%1」を開けません。").arg(name)};
  }
  return {std::move(file), {}};
}

QString NotAPicture(const std::string& path) {
  return QStringLiteral("「%1」は画像として読めません。").arg(ShownName(path));
}

QString TooLarge(const std::string& path, QSize size) {
  return QStringLiteral("「%1」は %2×%3 で、大きすぎて読めません。")
      .arg(ShownName(path))
      .arg(size.width())
      .arg(size.height());
}

// A picture read whole, or why there is none.
struct ReadResult {
  QImage image;
  QString problem;
};

ReadResult ReadPicture(const std::string& path) {
  OpenedPicture opened = OpenPicture(path);
  if (!opened.file) return {{}, opened.problem};
  QImage image;
  if (IsBitFieldsBmp(opened.file->peek(qint64(DibHeadersBytes)))) {
    image = ReadBitFieldsBmp(*opened.file);
  } else {
    // The format is told from the content, not from the name.
    QImageReader reader(opened.file.get());
    reader.setAutoTransform(true);  // a photo the way up it is shown
    const QSize size = reader.size();
    if (size.isValid() && TooLargeForQt(size)) return {{}, TooLarge(path, size)};
    image = reader.read();
  }
  if (image.isNull()) return {{}, NotAPicture(path)};
  return {std::move(image), {}};
}

// What the hint needs of a picture, from its header where the format has
// one, so that naming a large photo does not decode it.
struct PictureOutline {
  QSize size;
  bool alpha = false;
  QString problem;
};

PictureOutline OutlinePicture(const std::string& path) {
  OpenedPicture opened = OpenPicture(path);
  if (!opened.file) return {{}, false, opened.problem};
  const QByteArray head = opened.file->peek(qint64(DibHeadersBytes));
  if (IsBitFieldsBmp(head)) {
    const std::optional<BitFieldsLayout> layout = ReadBitFieldsLayout(*opened.file);
    if (!layout) return {{}, false, NotAPicture(path)};
    // Transparent where the header gives an alpha mask.
    return {QSize(int(layout->width), int(layout->rows)), layout->alpha.mask != 0, {}};
  }
  QImageReader reader(opened.file.get());
  reader.setAutoTransform(true);
  if (!reader.canRead()) return {{}, false, NotAPicture(path)};
  QSize size = reader.size();
  if ((!size.isValid() || size.isEmpty()) && IsBmpHeader(head)) {
    // Qt's BMP reader gives a top-down BMP (negative height) no size; its
    // header gives it.
    const auto* b = reinterpret_cast<const std::uint8_t*>(head.constData());
    const std::int64_t height = static_cast<std::int32_t>(GetLe32(&b[kBiHeight]));
    size = QSize(static_cast<std::int32_t>(GetLe32(&b[kBiWidth])),
                 int(std::min<std::int64_t>(height < 0 ? -height : height, INT_MAX)));
  }
  if (!size.isValid() || size.isEmpty()) {
    // A format whose header gives no size: the picture itself tells.
    const QImage image = reader.read();
    if (image.isNull()) return {{}, false, NotAPicture(path)};
    return {image.size(), image.hasAlphaChannel(), {}};
  }
  if (TooLargeForQt(size)) return {{}, false, TooLarge(path, size)};
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
  const QImage::Format format = reader.imageFormat();
  const bool alpha = format != QImage::Format_Invalid &&
                     QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::UsesAlpha;
  return {size, alpha, {}};
}

// What the hint line says of a picture that is used: whether it is shrunk,
// and which of its pixels are stamped.
QString UseHint(const PictureOutline* converted) {
  QString hint;
  if (converted) {
    const QSize fitted = FittedFaceSize(converted->size);
    if (fitted != converted->size)
      hint += QStringLiteral("%1×%2 を %3×%4 に縮小します。")
                  .arg(converted->size.width())
                  .arg(converted->size.height())
                  .arg(fitted.width())
                  .arg(fitted.height());
  }
  hint += QStringLiteral("真っ白（#FFFFFF）の点だけが押されます。");
  if (converted && converted->alpha) hint += QStringLiteral("透明な所は押されません。");
  return hint;
}

// Writes bytes to name in folder through a pending file beside it, so a
// failed write leaves the last face as it was.
bool WriteReplacing(const std::string& folder, const std::string& name,
                    const std::vector<std::uint8_t>& bytes) {
  try {
    PendingFile pending(JoinPath(folder, name));
    FilePtr out(std::fopen(pending.path().c_str(), "wb"));
    if (!out) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) return false;
    if (std::fclose(out.release()) != 0) return false;
    pending.Commit();
    return true;
  } catch (const PendingFileError&) {
    return false;
  }
}

}  // namespace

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

FaceCheck CheckFace(const std::string& path) {
  if (path.empty()) return {};
  if (BitmapProblem(path).isEmpty()) return {FaceUse::kAsIs, UseHint(nullptr), {}};
  const PictureOutline outline = OutlinePicture(path);
  if (!outline.problem.isEmpty())
    return {FaceUse::kRefused, QStringLiteral("この画像は使われません：") + outline.problem,
            outline.problem};
  return {FaceUse::kConverted, UseHint(&outline), {}};
}

FaceForRun PrepareFace(const std::string& path, const std::string& workFolder) {
  if (path.empty()) return {};
  if (BitmapProblem(path).isEmpty()) return {path, {}};
  const ReadResult read = ReadPicture(path);
  if (read.image.isNull())
    return {{}, read.problem + QStringLiteral("顔に使う画像を選び直してください。")};
  const std::vector<std::uint8_t> bytes = FaceBmpFromPicture(read.image);
  if (bytes.empty() || !WriteReplacing(workFolder, kConvertedFaceName, bytes))
    return {{},
            QStringLiteral("「%1」を作業フォルダーの %2 に変換できませんでした。"
                           "作業フォルダーに書き込めるか、ディスクの空きを確かめてください。")
                .arg(ShownName(path), QString::fromLatin1(kConvertedFaceName))};
  return {JoinPath(workFolder, kConvertedFaceName), {}};
}

std::vector<FileFilter> PictureFilters() {
  QStringList patterns{QStringLiteral("*.bmp")};
  for (const QByteArray& format : QImageReader::supportedImageFormats()) {
    const QString pattern = QStringLiteral("*.") + QString::fromLatin1(format).toLower();
    if (!patterns.contains(pattern)) patterns << pattern;
  }
  return {{QStringLiteral("画像ファイル"), patterns},
          {QStringLiteral("BMPファイル(*.bmp)"), {QStringLiteral("*.bmp")}},
          {QStringLiteral("すべてのファイル(*.*)"), {QStringLiteral("*.*")}}};
}
