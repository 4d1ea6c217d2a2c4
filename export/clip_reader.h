// Reads a clip through libavformat's AVI demuxer and decodes its picture and
// sound frames in file order.
#pragma once

#include <cstdint>
#include <filesystem>

#include "av_handles.h"

namespace daselexport {

// The sound sample rates, in Hz, a clip may have.
inline constexpr int kMinSampleRate = 8000;
inline constexpr int kMaxSampleRate = 192000;

class ClipReader {
 public:
  // Opens the clip and its decoders. Throws ExportError when the file is
  // missing or is not an AVI clip with one picture and one sound stream
  // (sound at kMinSampleRate to kMaxSampleRate).
  explicit ClipReader(const std::filesystem::path& input);

  const AVCodecContext& video() const { return *videoDecoder_; }
  const AVCodecContext& audio() const { return *audioDecoder_; }
  // The picture rate, frames per second.
  AVRational frameRate() const { return frameRate_; }
  // The number of pictures the clip's header announces.
  std::int64_t frameCount() const { return announcedFrames_; }

  enum class Kind { Picture, Sound, End };
  // Decodes the next frame of either stream into frame and says which, or
  // End once both are drained. Throws ExportError for damaged data and, at
  // the end, for a clip that holds fewer pictures or less sound than its
  // header announces (a truncated file).
  Kind Next(AVFrame& frame);

 private:
  Kind Receive(AVFrame& frame);
  void CheckComplete() const;

  std::filesystem::path path_;
  InputContextPtr format_;
  CodecContextPtr videoDecoder_;
  CodecContextPtr audioDecoder_;
  int videoIndex_ = -1;
  int audioIndex_ = -1;
  AVRational frameRate_{0, 1};
  std::int64_t announcedFrames_ = 0;
  std::int64_t announcedSamples_ = 0;
  std::int64_t pictures_ = 0;
  std::int64_t samples_ = 0;
  PacketPtr packet_;
  bool draining_ = false;
  bool videoDone_ = false;
  bool audioDone_ = false;
};

}  // namespace daselexport
