// The two encoded tracks of an export: each takes the decoded frames of one
// stream of the clip, converts them as its encoder needs and hands the
// encoded packets to the muxer.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "av_handles.h"
#include "export_clip.h"
#include "h264_skip_frame.h"
#include "vp9_show_frame.h"

namespace daselexport {

class Muxer;

// H.264 (MP4) or VP9 (WebM), yuv420p, at the clip's size and frame rate.
class VideoTrack {
 public:
  // Opens the encoder for pictures like the decoder's and adds its stream.
  VideoTrack(ExportFormat format, const AVCodecContext& decoder, AVRational frameRate,
             Muxer& muxer);
  // Encodes the next picture; it lasts one frame.
  void Add(const AVFrame& picture);
  // Encodes what the encoder still holds.
  void Finish();

 private:
  void Drain();
  void WriteRepeatsBefore(std::int64_t pts);
  std::vector<std::uint8_t> Repeat(std::int64_t at, std::int64_t runStart) const;

  Muxer& muxer_;
  CodecContextPtr encoder_;
  AVStream* stream_ = nullptr;
  ScaleContextPtr scaler_;
  FramePtr last_;       // the last picture added, to notice repeats
  FramePtr converted_;  // its conversion to the encoder's format
  std::int64_t next_ = 0;
  // Each new picture goes to the encoder as a key (H.264: IDR) frame; its
  // repeats are written here, in time order with the encoder's packets:
  // H.264 skipped P frames (skip_), or VP9 frames that show the picture
  // again from a reference slot that holds it (vp9_).
  std::optional<SkipSliceParams> skip_;
  std::optional<Vp9Slots> vp9_;
  std::int64_t runStart_ = 0;           // the key frame the repeats follow
  std::deque<std::int64_t> repeats_;    // frames still to write
  std::deque<std::int64_t> runStarts_;  // the key frame of each
};

// AAC-LC at the clip's sample rate (MP4) or Opus at 48 kHz (WebM), with the
// clip's channels. The first sample of the clip is the first of the track.
class AudioTrack {
 public:
  AudioTrack(ExportFormat format, const AVCodecContext& decoder, Muxer& muxer);
  void Add(const AVFrame& sound);
  void Finish();

 private:
  void Resample(const std::uint8_t* const* input, int count);
  void Encode(int count);

  Muxer& muxer_;
  CodecContextPtr encoder_;
  AVStream* stream_ = nullptr;
  ResampleContextPtr resampler_;
  AudioFifoPtr fifo_;
  FramePtr resampled_;
  std::int64_t next_ = 0;
};

}  // namespace daselexport
