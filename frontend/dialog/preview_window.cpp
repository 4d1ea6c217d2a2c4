#include "preview_window.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <vector>

#include "clipfile/clip_format.h"
#include "dialog_layout.h"
#include "file_names.h"

namespace {

// The picture is the frame shown once the first second, the lead-in, is over.
constexpr std::int64_t kLeadInMicroseconds = std::int64_t{LeadInFrames} * 1000000 / FramesPerSecond;
// The clock is read at least this often while a clip plays, and just after
// each frame's start.
constexpr int kLongestWaitMs = 50;
// A sound output that has not begun to play after this long is given up:
// the pictures run on without it.
constexpr std::int64_t kSoundStartMs = 2000;
// Sound handed over whole and the output's clock still for this long: the
// sound has ended, the monotonic clock takes over.
constexpr std::int64_t kSoundEndedMs = 250;
// How much sound the output holds ahead: enough to ride out a busy moment
// of this thread, which feeds it. The clock counts what has been heard, so
// a longer buffer delays nothing.
constexpr std::int64_t kSoundBufferMicroseconds = 500000;

// Silence handed to the sound output after the clip's sound, at most: far
// more than the output can take before the play stops it.
constexpr std::int64_t kTrailingSilenceMicroseconds = 60000000;

}  // namespace

// The sound handed to the output: the clip's samples, then silence. The
// output never reaches the end of it during a play, which the play stops at
// the clip's end by its own clock. At the end of its source, Qt's PulseAudio
// output (Qt 6.4) starts draining the stream, and the drain's completion
// calls back into the output even after the output has been deleted: a
// crash when a play ends.
class SoundFeed : public QIODevice {
 public:
  SoundFeed(const std::vector<std::uint8_t>& pcm, std::int64_t silenceBytes, char silence)
      : pcm_(pcm), silenceBytes_(silenceBytes), silence_(silence) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  qint64 size() const override { return static_cast<qint64>(pcm_.size()) + silenceBytes_; }
  // Whether every sample of the clip has been handed to the output.
  bool AllHandedOver() const { return pos() >= static_cast<qint64>(pcm_.size()); }

 protected:
  qint64 readData(char* data, qint64 most) override {
    const qint64 at = pos();
    const qint64 count = std::clamp<qint64>(size() - at, 0, most);
    const qint64 samples = std::clamp<qint64>(static_cast<qint64>(pcm_.size()) - at, 0, count);
    if (samples > 0) std::memcpy(data, pcm_.data() + at, static_cast<std::size_t>(samples));
    std::memset(data + samples, silence_, static_cast<std::size_t>(count - samples));
    return count;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const std::vector<std::uint8_t>& pcm_;
  std::int64_t silenceBytes_;
  char silence_;
};

PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  tick_.setSingleShot(true);
  tick_.setTimerType(Qt::PreciseTimer);
  connect(&tick_, &QTimer::timeout, this, &PreviewWindow::Tick);
}

PreviewWindow::~PreviewWindow() {
  Stop();
}

void PreviewWindow::Close() {
  Stop();
  source_.clear();
  clip_.reset();
  sound_.reset();
  frame_ = QImage();
  shown_ = -1;
  scaled_ = QImage();
  scaledIndex_ = -1;
  update();
}

void PreviewWindow::Open(const std::string& bytes) {
  Close();
  source_ = DisplayName(bytes);
  clip_ = IndexClip(bytes);
  if (!clip_) return;
  sound_ = ReadClipSound(*clip_);
  // Painted now, before the dialog goes on.
  ShowFrame(clip_->FrameAt(kLeadInMicroseconds));
}

void PreviewWindow::Play() {
  if (!clip_ || playing_) return;
  playing_ = true;
  monotonic_ = false;
  soundUs_ = 0;
  sincePlay_.start();
  sinceSoundMoved_.start();
  soundPlayed_ = StartSound();
  if (!soundPlayed_) {
    monotonic_ = true;
    baseUs_ = 0;
    sinceBase_.start();
  }
  Tick();
}

bool PreviewWindow::StartSound() {
  if (!sound_ || sound_->pcm.empty()) return false;
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return false;
  QAudioFormat format;
  format.setSampleRate(sound_->sampleRate);
  format.setChannelCount(sound_->channels);
  format.setSampleFormat(sound_->bitsPerSample == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
  if (!device.isFormatSupported(format)) return false;
  // Silence is the middle of the range: 0 for signed samples, 128 for 8-bit.
  const char silence = format.sampleFormat() == QAudioFormat::UInt8 ? char(0x80) : char(0);
  soundSource_ = std::make_unique<SoundFeed>(
      sound_->pcm, format.bytesForDuration(kTrailingSilenceMicroseconds), silence);
  sink_ = std::make_unique<QAudioSink>(device, format);
  sink_->setBufferSize(format.bytesForDuration(kSoundBufferMicroseconds));
  sink_->start(soundSource_.get());
  if (sink_->error() != QAudio::NoError) {
    sink_.reset();
    soundSource_.reset();
    return false;
  }
  return true;
}

void PreviewWindow::Stop() {
  tick_.stop();
  if (sink_) sink_->stop();
  sink_.reset();
  soundSource_.reset();
  next_ = QImage();
  nextIndex_ = -1;
  playing_ = false;
}

std::int64_t PreviewWindow::Clock() {
  if (!monotonic_) {
    const std::int64_t heard = sink_->processedUSecs();
    if (heard > soundUs_) {
      soundUs_ = heard;
      sinceSoundMoved_.restart();
    }
    const QAudio::Error error = sink_->error();
    const bool failed = error != QAudio::NoError && error != QAudio::UnderrunError;
    const bool neverStarted = soundUs_ == 0 && sincePlay_.elapsed() > kSoundStartMs;
    const bool ended = soundSource_->AllHandedOver() && sinceSoundMoved_.elapsed() > kSoundEndedMs;
    if (!failed && !neverStarted && !ended) return soundUs_;
    // From here on the pictures run by themselves, from where the sound was.
    if (failed || neverStarted) {
      sink_->stop();
      soundPlayed_ = soundUs_ > 0;
    }
    monotonic_ = true;
    baseUs_ = soundUs_;
    sinceBase_.start();
  }
  return baseUs_ + sinceBase_.nsecsElapsed() / 1000;
}

std::int64_t PreviewWindow::Position() const {
  if (!playing_) return 0;
  if (monotonic_) return baseUs_ + sinceBase_.nsecsElapsed() / 1000;
  return soundUs_;
}

std::int64_t PreviewWindow::ClipMicroseconds() const {
  if (!clip_ || clip_->rate == 0) return 0;
  return static_cast<std::int64_t>(clip_->frames.size()) * clip_->scale * 1000000 / clip_->rate;
}

void PreviewWindow::Tick() {
  if (!playing_) return;
  const std::int64_t now = Clock();
  const std::int64_t end = ClipMicroseconds();
  if (now >= end) {
    ShowFrame(static_cast<int>(clip_->frames.size()) - 1);
    Stop();
    emit finished();
    return;
  }
  const int index = clip_->FrameAt(now);
  ShowFrame(index);
  // The next frame is read now, so that at its time there is only painting left.
  if (index + 1 < static_cast<int>(clip_->frames.size()) && nextIndex_ != index + 1) {
    next_ = ReadClipFrame(*clip_, index + 1);
    nextIndex_ = index + 1;
  }
  // Wake just after the next frame's start on the clip's clock, and now and
  // then in between: the sound may start late or pause, and the clock with it.
  const std::int64_t next =
      std::min(end, (std::int64_t{index} + 1) * clip_->scale * 1000000 / clip_->rate);
  const std::int64_t waitMs = (next - now + 999) / 1000;
  tick_.start(static_cast<int>(std::clamp<std::int64_t>(waitMs, 1, kLongestWaitMs)));
}

void PreviewWindow::ShowFrame(int index) {
  if (index == shown_ || !clip_) return;
  QImage image = index == nextIndex_ ? std::move(next_) : ReadClipFrame(*clip_, index);
  next_ = QImage();
  nextIndex_ = -1;
  if (image.isNull()) return;
  frame_ = std::move(image);
  shown_ = index;
  // Painted at once: the frame belongs to this moment of the sound.
  if (isVisible())
    repaint();
  else
    update();
}

void PreviewWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (frame_.isNull()) return;
  // At the clip's own size from the top left corner, pixel for pixel, where
  // it fits; else scaled down smoothly to fit, keeping its aspect.
  const QRect place = PicturePlace(rect(), frame_.size());
  if (place.size() == frame_.size()) {
    painter.drawImage(place.topLeft(), frame_);
    return;
  }
  // Scaled once per frame and size, to the screen's own pixels.
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(place.size()) * ratio).toSize();
  if (scaledIndex_ != shown_ || scaled_.size() != pixels) {
    scaled_ = frame_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled_.setDevicePixelRatio(ratio);
    scaledIndex_ = shown_;
  }
  painter.drawImage(place.topLeft(), scaled_);
}
