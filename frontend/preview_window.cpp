#include "preview_window.h"

#include <QFileInfo>
#include <QPainter>
#include <QUrl>
#include <QVideoFrame>

PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  player_.setAudioOutput(&audio_);
  player_.setVideoSink(&sink_);
  connect(&sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
    frame_ = frame.isValid() ? frame.toImage() : QImage();
    update();
  });
}

void PreviewWindow::Close() {
  player_.stop();
  player_.setSource(QUrl());
  frame_ = QImage();
  update();
}

void PreviewWindow::Open(const QString& path) {
  player_.setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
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
