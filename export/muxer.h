// The output container: its streams, the encoded packets written to it in
// time order, and its end.
#pragma once

#include <filesystem>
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

  // Takes every packet the encoder has ready and writes it.
  void Drain(AVCodecContext& encoder, const AVStream& stream);

  // Writes the trailer and closes the file, reporting any write that failed
  // on the way (a full disk).
  void Finish();

 private:
  std::string writeError_;
  OutputContextPtr context_;
  PacketPtr packet_;
};

}  // namespace daselexport
