/*
 * Opens an AVI clip, checks that it can be exported and hands out its decoded frames one at a
 * time. The constructor does all the checking and opens both decoders, so Next can rely on them.
 * Next asks Receive for a frame that is ready and reads another packet only when there is none. At
 * the end of the file both decoders are drained, and the counts Receive kept are compared with
 * those the header announced.
 */
#include "clip_reader.h"

#include <string>
#include <system_error>
#include <tuple>

#include "export_error.h"

namespace fs = std::filesystem;

namespace daselexport {

namespace {

// The stream's parameters must be in the context before avcodec_open2, which sets the decoder up
// from them. The smart pointer frees the context if a later step throws.
CodecContextPtr OpenDecoder(const AVStream& stream, const std::string& what) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (codec == nullptr) throw ExportError(what + ": the clip's coding is not supported");
  CodecContextPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder) throw ExportError(what + ": out of memory");
  CheckAv(avcodec_parameters_to_context(decoder.get(), stream.codecpar), what);
  // Tells the decoder the unit of the packets' timestamps.
  decoder->pkt_timebase = stream.time_base;
  CheckAv(avcodec_open2(decoder.get(), codec, nullptr), what);
  return decoder;
}

}  // namespace

ClipReader::ClipReader(const fs::path& input) : path_(input), packet_(av_packet_alloc()) {
  const std::string what = "cannot read " + input.string();
  if (!packet_) throw ExportError(what + ": out of memory");
  // With an error code these queries return false instead of throwing, so a path that can't be
  // examined also ends as an ExportError.
  std::error_code ec;
  if (!fs::exists(input, ec)) throw ExportError(what + ": no such file");
  if (!fs::is_regular_file(input, ec)) throw ExportError(what + ": not a file");

  // Only the AVI demuxer and only local files: the name is a path, never a
  // URL, and nothing in the file makes the reader open anything else.
  const AVInputFormat* avi = av_find_input_format("avi");
  Options options;
  options.Set("protocol_whitelist", "file");
  AVFormatContext* opened = nullptr;
  // On failure avformat_open_input frees what it allocated, so format_ takes ownership only after
  // the status check.
  const int status =
      avformat_open_input(&opened, ("file:" + input.string()).c_str(), avi, options.get());
  if (status < 0) throw ExportError(what + ": not a clip (" + AvErrorText(status) + ")");
  format_.reset(opened);

  videoIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  audioIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (videoIndex_ < 0 || audioIndex_ < 0) {
    throw ExportError(what + ": not a clip (it needs a picture and a sound stream)");
  }
  const AVStream& video = *format_->streams[videoIndex_];
  const AVStream& audio = *format_->streams[audioIndex_];
  // An average rate of 0/0 means unknown; the stream's base rate is used then.
  frameRate_ = video.avg_frame_rate.num > 0 ? video.avg_frame_rate : video.r_frame_rate;
  const AVCodecParameters& picture = *video.codecpar;
  // Sizes must be even because yuv420p keeps one colour sample for each 2x2 block: 320x240 passes,
  // 321x240 does not.
  if (frameRate_.num <= 0 || frameRate_.den <= 0 || picture.width <= 0 || picture.height <= 0 ||
      picture.width % 2 != 0 || picture.height % 2 != 0) {
    throw ExportError(what + ": not a clip (no usable picture size or frame rate)");
  }
  // Sound at a rate far below any real one would be resampled into an
  // export of billions of samples: a clip's sound lies within these rates.
  if (audio.codecpar->sample_rate < kMinSampleRate ||
      audio.codecpar->sample_rate > kMaxSampleRate || audio.codecpar->ch_layout.nb_channels <= 0) {
    throw ExportError(what + ": not a clip (no usable sound format)");
  }
  // This is 0 when the header gives no count; CheckComplete then only asks for at least one
  // picture.
  announcedFrames_ = video.nb_frames;
  // For PCM the AVI header counts sample frames.
  if (audio.codecpar->codec_id == AV_CODEC_ID_PCM_S16LE) announcedSamples_ = audio.nb_frames;
  // The demuxer may drop packets of streams that are not exported.
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (static_cast<int>(i) != videoIndex_ && static_cast<int>(i) != audioIndex_) {
      format_->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  videoDecoder_ = OpenDecoder(video, what);
  audioDecoder_ = OpenDecoder(audio, what);
}

// Here End means only that neither decoder has a frame ready now; Next uses draining_ and the done
// flags to tell whether the clip is over. The picture decoder is asked first, so a waiting picture
// goes out before waiting sound.
ClipReader::Kind ClipReader::Receive(AVFrame& frame) {
  for (auto [decoder, done, kind] : {std::tuple{videoDecoder_.get(), &videoDone_, Kind::Picture},
                                     std::tuple{audioDecoder_.get(), &audioDone_, Kind::Sound}}) {
    if (*done) continue;
    const int status = avcodec_receive_frame(decoder, &frame);
    if (status == 0) {
      if (kind == Kind::Picture) {
        ++pictures_;
      } else {
        // Counts samples per channel, the same unit as announcedSamples_: 1024 stereo sample pairs
        // add 1024.
        samples_ += frame.nb_samples;
      }
      return kind;
    }
    // EAGAIN is no error: the decoder needs another packet, and the loop moves on to the other
    // one.
    if (status == AVERROR_EOF) {
      *done = true;
    } else if (status != AVERROR(EAGAIN)) {
      CheckAv(status, "cannot read " + path_.string());
    }
  }
  return Kind::End;
}

ClipReader::Kind ClipReader::Next(AVFrame& frame) {
  const std::string what = "cannot read " + path_.string();
  for (;;) {
    // Frames already decoded are taken before more input is read, because one packet may yield
    // several.
    if (const Kind kind = Receive(frame); kind != Kind::End) return kind;
    if (draining_) {
      if (videoDone_ && audioDone_) {
        CheckComplete();
        return Kind::End;
      }
      continue;
    }
    const int status = av_read_frame(format_.get(), packet_.get());
    if (status == AVERROR_EOF) {
      // A null packet tells a decoder that no more input follows. It then gives out the frames it
      // still holds and reports AVERROR_EOF, which sets its done flag. draining_ keeps the file
      // from being read again.
      draining_ = true;
      avcodec_send_packet(videoDecoder_.get(), nullptr);
      avcodec_send_packet(audioDecoder_.get(), nullptr);
      continue;
    }
    CheckAv(status, what);
    AVCodecContext* decoder = packet_->stream_index == videoIndex_   ? videoDecoder_.get()
                              : packet_->stream_index == audioIndex_ ? audioDecoder_.get()
                                                                     : nullptr;
    if (decoder != nullptr) {
      // Each packet is decoded whole before the next is read, so the
      // decoder always has room for it.
      const int sent = avcodec_send_packet(decoder, packet_.get());
      // Released before the check, so the packet's data is let go even if the check throws.
      av_packet_unref(packet_.get());
      CheckAv(sent, what);
    } else {
      av_packet_unref(packet_.get());
    }
  }
}

void ClipReader::CheckComplete() const {
  // With 100 pictures announced, 99 decoded ones fail and 101 pass. For sound other than 16-bit
  // PCM the announced count stays 0, so its length is not checked.
  if (pictures_ == 0 || pictures_ < announcedFrames_ || samples_ < announcedSamples_) {
    throw ExportError("cannot read " + path_.string() + ": the clip is cut short");
  }
}

}  // namespace daselexport
