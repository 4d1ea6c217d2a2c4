#include "preview_window.h"

#include <QFile>
#include <QPainter>
#include <QUrl>
#include <QVideoFrame>
#include <filesystem>

namespace {

// A clip's palette keeps 0 in the reserved byte of each colour, which the
// decoder passes on as alpha; a clip picture is opaque, so the fourth byte is
// dropped rather than have every pixel drawn as transparent.
QImage OpaqueImage(const QVideoFrame& frame) {
  if (!frame.isValid()) return QImage();
  QImage image = frame.toImage();
  if (image.format() == QImage::Format_ARGB32 ||
      image.format() == QImage::Format_ARGB32_Premultiplied)
    return QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                  QImage::Format_RGB32)
        .copy();
  return image;
}

}  // namespace

PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  player_.setAudioOutput(&audio_);
  player_.setVideoSink(&sink_);
  connect(&sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
    frame_ = OpaqueImage(frame);
    update();
  });
}

PreviewWindow::~PreviewWindow() {
  // The player hands its sink a last empty frame while it is destroyed; by
  // then this window is half gone, so nothing may reach it any more.
  disconnect(&sink_, nullptr, this, nullptr);
  player_.stop();
}

void PreviewWindow::Close() {
  player_.stop();
  player_.setSource(QUrl());
  frame_ = QImage();
  update();
}

void PreviewWindow::Open(const QString& path) {
  // The player takes a name as text. Where the working directory's name is
  // not UTF-8 the absolute name does not survive the trip through QString;
  // the working directory is then reached through /proc/self/cwd, whose name
  // is plain ASCII.
  const std::string bytes = QFile::encodeName(path).toStdString();
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(bytes, error).string();
  QString name = QFile::decodeName(QByteArray::fromStdString(absolute));
  if (!error && QFile::encodeName(name).toStdString() != absolute && !bytes.empty() &&
      bytes.front() != '/')
    name = QStringLiteral("/proc/self/cwd/") + path;
  player_.setSource(QUrl::fromLocalFile(name));
  // Paused at the start, so the first frame is on show.
  player_.pause();
}

void PreviewWindow::Play() {
  if (player_.source().isEmpty()) return;
  player_.play();
}

void PreviewWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  // At the clip's own size from the top left corner, never stretched.
  if (!frame_.isNull()) painter.drawImage(0, 0, frame_);
}
