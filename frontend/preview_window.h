// The embedded player of the dialog: it shows a clip at its own size, without
// controls, scaling or error dialogs, and is driven by three operations,
// close, open and play. Frames are painted by the widget itself, so the
// picture is part of the window (and of grabs of it) on every platform.
#pragma once

#include <QAudioOutput>
#include <QImage>
#include <QMediaPlayer>
#include <QVideoSink>
#include <QWidget>
#include <optional>

#include "clip_frames.h"

class QVideoFrame;

class PreviewWindow : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewWindow(QWidget* parent);
  ~PreviewWindow() override;

  // Lets go of the open clip (and of its file); the window shows nothing.
  void Close();
  // Opens path (the bytes of its name) and shows its picture at once: the
  // frame at the end of the first second, the lead-in, read straight from
  // the file.
  void Open(const std::string& path);
  // Plays the open clip: from its start after Open and after it has played
  // to its end, else on from where it is. Nothing without a clip.
  void Play();

  QMediaPlayer& Player() { return player_; }
  // The picture on show (opaque, 32 bits), or a null image.
  const QImage& CurrentFrame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void ShowFrame(const QVideoFrame& frame);

  // The outputs outlive the player that renders into them.
  QAudioOutput audio_;
  QVideoSink sink_;
  QMediaPlayer player_;
  std::optional<ClipFrames> clip_;
  QImage frame_;
};

// The same picture as image with every pixel opaque: a format with an alpha
// channel is read as its alpha-less twin, so colours kept beside an alpha of
// 0 (a palette's reserved byte) show as they are.
QImage OpaqueImage(const QImage& image);

// True when a mapped video frame's planes are all there with rows going
// forward, which QVideoFrame::toImage() needs; some backends hand over
// frames of formats they do not know under another format's name.
bool FrameConvertible(const QVideoFrame& frame);
