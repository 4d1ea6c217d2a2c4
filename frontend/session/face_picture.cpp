#include "face_picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImageReader>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "bitmap_check.h"
#include "clipfile/bmp_layout.h"
#include "clipfile/byte_order.h"
#include "clipfile/clip_format.h"
#include "clipfile/dib_image.h"
#include "clipfile/pending_file.h"
#include "clipfile/stdio_file.h"
#include "file_names.h"

namespace {

using namespace bmp;

QString ShownName(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return DisplayName(name.empty() ? path : name);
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
    const int fd = fcntl(pending.fd(), F_DUPFD_CLOEXEC, 0);
    FilePtr out(fd >= 0 ? fdopen(fd, "wb") : nullptr);
    if (!out) {
      if (fd >= 0) close(fd);
      return false;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) return false;
    if (std::fclose(out.release()) != 0) return false;
    pending.Commit();
    return true;
  } catch (const PendingFileError&) {
    return false;
  }
}

}  // namespace

FaceCheck CheckFace(const std::string& path) {
  if (path.empty()) return {};
  if (GeneratorStampsAsIs(path)) return {FaceUse::kAsIs, UseHint(nullptr), {}};
  const PictureOutline outline = OutlinePicture(path);
  if (!outline.problem.isEmpty())
    return {FaceUse::kRefused, QStringLiteral("この画像は使われません：") + outline.problem,
            outline.problem};
  return {FaceUse::kConverted, UseHint(&outline), {}};
}

FaceForRun PrepareFace(const std::string& path, const std::string& workFolder) {
  if (path.empty()) return {};
  if (GeneratorStampsAsIs(path)) return {path, {}};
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
