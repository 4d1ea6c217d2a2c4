#include "muxer.h"

#include "export_error.h"

namespace daselexport {

Muxer::Muxer(const char* formatName, const std::filesystem::path& path, const std::string& target)
    : writeError_("cannot write " + target), packet_(av_packet_alloc()) {
  AVFormatContext* context = nullptr;
  // The "file:" prefix keeps any ':' in the path from naming a protocol.
  CheckAv(avformat_alloc_output_context2(&context, nullptr, formatName,
                                         ("file:" + path.string()).c_str()),
          writeError_);
  context_.reset(context);
  if (!packet_) throw ExportError(writeError_ + ": out of memory");
}

bool Muxer::wantsGlobalHeader() const {
  return context_->oformat->flags & AVFMT_GLOBALHEADER;
}

AVStream& Muxer::AddStream(const AVCodecContext& encoder) {
  AVStream* stream = avformat_new_stream(context_.get(), nullptr);
  if (stream == nullptr) throw ExportError(writeError_ + ": out of memory");
  CheckAv(avcodec_parameters_from_context(stream->codecpar, &encoder), writeError_);
  stream->time_base = encoder.time_base;
  stream->avg_frame_rate = encoder.framerate;
  // Each file holds one picture and one sound track, both to be played.
  stream->disposition = AV_DISPOSITION_DEFAULT;
  return *stream;
}

void Muxer::Start(Options& options) {
  // Later reopenings (the MP4 muxer reads the file back to move its index to
  // the front) may only reach local files.
  Options io;
  io.Set("protocol_whitelist", "file");
  CheckAv(avio_open2(&context_->pb, context_->url, AVIO_FLAG_WRITE, nullptr, io.get()),
          writeError_);
  options.Set("protocol_whitelist", "file");
  CheckAv(avformat_write_header(context_.get(), options.get()), writeError_);
}

void Muxer::Drain(AVCodecContext& encoder, const AVStream& stream,
                  const std::function<void(const AVPacket&)>& before) {
  for (;;) {
    const int status = avcodec_receive_packet(&encoder, packet_.get());
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
    CheckAv(status, writeError_);
    if (packet_->duration == 0 && encoder.codec_type == AVMEDIA_TYPE_VIDEO) packet_->duration = 1;
    if (before) before(*packet_);
    Write(*packet_, encoder.time_base, stream);
  }
}

void Muxer::Write(AVPacket& packet, AVRational timeBase, const AVStream& stream) {
  av_packet_rescale_ts(&packet, timeBase, stream.time_base);
  packet.stream_index = stream.index;
  CheckAv(av_interleaved_write_frame(context_.get(), &packet), writeError_);
}

void Muxer::Finish() {
  CheckAv(av_write_trailer(context_.get()), writeError_);
  CheckAv(context_->pb->error, writeError_);
  CheckAv(avio_closep(&context_->pb), writeError_);
}

}  // namespace daselexport
