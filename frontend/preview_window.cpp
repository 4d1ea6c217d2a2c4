#include "preview_window.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QPainter>
#include <QUrl>
#include <QVideoFrame>
#include <utility>

#include "clipfile/clip_format.h"
#include "file_names.h"

namespace {

// The picture is the frame shown once the first second, the lead-in, is over.
constexpr std::int64_t kLeadInMicroseconds = std::int64_t{LeadInFrames} * 1000000 / FramesPerSecond;

}  // namespace

QImage OpaqueImage(const QImage& image) {
  // Each format with alpha that has a twin of the same layout without it.
  static constexpr std::pair<QImage::Format, QImage::Format> kTwins[] = {
      {QImage::Format_ARGB32, QImage::Format_RGB32},
      {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32},
      {QImage::Format_RGBA8888, QImage::Format_RGBX8888},
      {QImage::Format_RGBA8888_Premultiplied, QImage::Format_RGBX8888},
      {QImage::Format_A2BGR30_Premultiplied, QImage::Format_BGR30},
      {QImage::Format_A2RGB30_Premultiplied, QImage::Format_RGB30},
      {QImage::Format_RGBA64, QImage::Format_RGBX64},
      {QImage::Format_RGBA64_Premultiplied, QImage::Format_RGBX64},
      {QImage::Format_RGBA16FPx4, QImage::Format_RGBX16FPx4},
      {QImage::Format_RGBA16FPx4_Premultiplied, QImage::Format_RGBX16FPx4},
      {QImage::Format_RGBA32FPx4, QImage::Format_RGBX32FPx4},
      {QImage::Format_RGBA32FPx4_Premultiplied, QImage::Format_RGBX32FPx4},
  };
  QImage::Format twin = QImage::Format_Invalid;
  for (const auto& [withAlpha, without] : kTwins)
    if (image.format() == withAlpha) twin = without;
  if (twin != QImage::Format_Invalid) {
    // The same bytes under the twin's name, then a copy in the format painted fastest.
    return QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(), twin)
        .convertToFormat(QImage::Format_RGB32);
  }
  // Formats without a twin (none that a video frame converts to) lose their
  // alpha in the conversion, whatever it held.
  return image.convertToFormat(QImage::Format_RGB32);
}

bool FrameConvertible(const QVideoFrame& frame) {
  if (!frame.isValid() || frame.width() <= 0 || frame.height() <= 0) return false;
  QVideoFrame mapped(frame);
  if (!mapped.map(QVideoFrame::ReadOnly)) return false;
  bool whole = mapped.planeCount() > 0;
  for (int plane = 0; whole && plane < mapped.planeCount(); ++plane) {
    const qsizetype line = mapped.bytesPerLine(plane);
    whole = mapped.bits(plane) != nullptr && line > 0 && mapped.mappedBytes(plane) >= line;
  }
  whole = whole && mapped.mappedBytes(0) >= qsizetype{mapped.bytesPerLine(0)} * mapped.height();
  mapped.unmap();
  return whole;
}

PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  player_.setVideoSink(&sink_);
  connect(&sink_, &QVideoSink::videoFrameChanged, this, &PreviewWindow::ShowFrame);
}

PreviewWindow::~PreviewWindow() {
  // The player hands its sink a last empty frame while it is destroyed; by
  // then this window is half gone, so nothing may reach it any more.
  disconnect(&sink_, nullptr, this, nullptr);
  player_.stop();
}

void PreviewWindow::ShowFrame(const QVideoFrame& frame) {
  // Until Play the still from the file stays; an empty frame (the end of a
  // run, a pipeline going down) leaves the last picture on show.
  if (player_.playbackState() != QMediaPlayer::PlayingState || !frame.isValid()) return;
  if (FrameConvertible(frame)) {
    frame_ = OpaqueImage(frame.toImage());
  } else if (clip_) {
    // A frame the backend cannot convert: the same frame from the file.
    frame_ = ReadClipFrame(*clip_, clip_->FrameAt(frame.startTime()));
  } else {
    return;
  }
  update();
}

void PreviewWindow::Close() {
  player_.stop();
  player_.setSource(QUrl());
  clip_.reset();
  frame_ = QImage();
  update();
}

void PreviewWindow::Open(const QString& path) {
  const std::string bytes = NameBytes(path);
  clip_ = IndexClip(bytes);
  frame_ = clip_ ? ReadClipFrame(*clip_, clip_->FrameAt(kLeadInMicroseconds)) : QImage();
  // Painted now: loading the clip into the player takes a while.
  if (isVisible()) repaint();

  // Sound only where there is a device to play it: without one, a backend
  // may write to an output it never opened (FFmpeg's in Qt 6.4 crashes).
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  audio_.setDevice(device);
  player_.setAudioOutput(device.isNull() ? nullptr : &audio_);
  player_.setSource(QUrl::fromLocalFile(MediaFileName(bytes)));
  // Paused at the start, ready to play.
  player_.pause();
}

void PreviewWindow::Play() {
  if (player_.source().isEmpty()) return;
  if (player_.mediaStatus() == QMediaPlayer::EndOfMedia) {
    // From the start of the clip loaded anew: FFmpeg's backend in Qt 6.4
    // now and then plays nothing when sent back to the start of a clip that
    // has ended.
    const QUrl source = player_.source();
    player_.setSource(QUrl());
    player_.setSource(source);
  }
  player_.play();
}

void PreviewWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  // At the clip's own size from the top left corner, never stretched.
  if (!frame_.isNull()) painter.drawImage(0, 0, frame_);
}
