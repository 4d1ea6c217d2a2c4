// The embedded player of the dialog: it shows a clip at its own size (scaled
// down, keeping its aspect, only where the window is smaller), without
// controls or error dialogs, and is driven by three operations,
// close, open and play. It paints the clip's frames itself, read straight
// from the file, and plays the clip's sound on the default audio output; the
// frame on show is always the one at the sound output's clock, so picture
// and sound stay in step on every play. Without an audio output (or when it
// fails) the frames run on the monotonic clock instead.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

#include "clip_frames.h"

class QAudioSink;
class SoundFeed;

class PreviewWindow : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewWindow(QWidget* parent);
  ~PreviewWindow() override;

  // Lets go of the open clip; the window shows nothing.
  void Close();
  // Opens path (the bytes of its name) and shows its picture at once: the
  // frame at the end of the first second, the lead-in.
  void Open(const std::string& path);
  // Plays the open clip from its start, picture and sound; while it plays,
  // it plays on undisturbed. Nothing without a clip.
  void Play();

  // The file of the open clip, or an empty string.
  const QString& Source() const { return source_; }
  bool IsPlaying() const { return playing_; }
  // Whether the sound of the current or last play went to an audio output.
  bool SoundPlayed() const { return soundPlayed_; }
  // The clip time of the play in microseconds (0 when nothing plays).
  std::int64_t Position() const;
  // The number of the frame on show, or -1.
  int FrameShown() const { return shown_; }
  // The picture on show (opaque, 32 bits), or a null image.
  const QImage& CurrentFrame() const { return frame_; }

 signals:
  // A play has ended: the whole clip has been shown (and its sound played).
  void finished();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Shows the frame at the clock and sets the timer for the next change.
  void Tick();
  void ShowFrame(int index);
  // Stops the sound and the timer; the picture on show stays.
  void Stop();
  // Starts the sound from its beginning; false when there is no output for it.
  bool StartSound();
  // The clip time now: the sound output's, or the monotonic clock's where
  // there is no sound (any more).
  std::int64_t Clock();
  std::int64_t ClipMicroseconds() const;

  QString source_;
  std::optional<ClipFrames> clip_;
  std::optional<ClipSound> sound_;
  QImage frame_;
  int shown_ = -1;
  // The frame on show scaled down to the window, and which frame it is.
  QImage scaled_;
  int scaledIndex_ = -1;
  // The frame after the one on show, read ahead while a clip plays.
  QImage next_;
  int nextIndex_ = -1;

  bool playing_ = false;
  bool soundPlayed_ = false;
  QTimer tick_;
  std::unique_ptr<SoundFeed> soundSource_;
  std::unique_ptr<QAudioSink> sink_;
  // The sound clock as last read, and when (on the monotonic clock) it last moved.
  std::int64_t soundUs_ = 0;
  QElapsedTimer sinceSoundMoved_;
  // The monotonic clock, from base_ on, once the sound no longer sets the time.
  bool monotonic_ = false;
  std::int64_t baseUs_ = 0;
  QElapsedTimer sinceBase_;
  QElapsedTimer sincePlay_;
};
