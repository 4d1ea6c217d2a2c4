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

class PreviewWindow : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewWindow(QWidget* parent);
  ~PreviewWindow() override;

  // Lets go of the open clip (and of its file); the window shows nothing.
  void Close();
  // Opens path and shows its first frame, like an MCI window opening a clip.
  void Open(const QString& path);
  // Plays the open clip from its current position; nothing without a clip.
  void Play();

  QMediaPlayer& Player() { return player_; }
  const QImage& CurrentFrame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The outputs outlive the player that renders into them.
  QAudioOutput audio_;
  QVideoSink sink_;
  QMediaPlayer player_;
  QImage frame_;
};
