// The output container: its streams, the encoded packets written to it in
// time order, and its end.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "av_handles.h"

namespace daselexport {

class Muxer {
 public:
  // Prepares a container of the named libavformat format (e.g. "mp4") that
  // will be written to path. target names the file for messages.
  Muxer(const char* formatName, const std::filesystem::path& path, const std::string& target);

  // Whether encoders must put their global headers in the stream header
  // instead of the bitstream.
  bool wantsGlobalHeader() const;

  // Adds a stream for an opened encoder and returns it.
  AVStream& AddStream(const AVCodecContext& encoder);

  // Opens the file and writes the header; options are the muxer's.
  void Start(Options& options);

  // Takes every packet the encoder has ready and writes it; before each,
  // calls before(packet) (timestamps still in the encoder's time base).
  void Drain(AVCodecContext& encoder, const AVStream& stream,
             const std::function<void(const AVPacket&)>& before = {});

  // Writes a packet made without an encoder; its timestamps are in timeBase.
  void Write(AVPacket& packet, AVRational timeBase, const AVStream& stream);

  // Writes the trailer and closes the file, reporting any write that failed
  // on the way (a full disk).
  void Finish();

 private:
  std::string writeError_;
  OutputContextPtr context_;
  PacketPtr packet_;
};

}  // namespace daselexport
