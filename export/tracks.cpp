#include "tracks.h"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "export_error.h"
#include "muxer.h"

namespace daselexport {

namespace {

const std::string kEncodeError = "cannot encode the clip";

CodecContextPtr NewEncoder(const char* name) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (codec == nullptr) throw ExportError(std::string("this FFmpeg has no ") + name + " encoder");
  CodecContextPtr encoder(avcodec_alloc_context3(codec));
  if (!encoder) throw ExportError(kEncodeError + ": out of memory");
  return encoder;
}

AVStream& OpenEncoder(AVCodecContext& encoder, Options& options, Muxer& muxer) {
  if (muxer.wantsGlobalHeader()) encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The message is made first: a failed open leaves the context without
  // its codec.
  const std::string what = std::string("cannot start the ") + encoder.codec->name + " encoder";
  CheckAv(avcodec_open2(&encoder, encoder.codec, options.get()), what);
  return muxer.AddStream(encoder);
}

FramePtr NewFrame() {
  FramePtr frame(av_frame_alloc());
  if (!frame) throw ExportError(kEncodeError + ": out of memory");
  return frame;
}

void Send(AVCodecContext& encoder, const AVFrame* frame) {
  CheckAv(avcodec_send_frame(&encoder, frame), kEncodeError);
}

// Whether two decoded pictures hold the same pixels (and palette).
bool SamePicture(const AVFrame& a, const AVFrame& b) {
  if (a.format != b.format || a.width != b.width || a.height != b.height) return false;
  const auto format = static_cast<AVPixelFormat>(a.format);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  int rowBytes[4] = {};
  if (descriptor == nullptr || av_image_fill_linesizes(rowBytes, format, a.width) < 0) {
    return false;
  }
  for (int plane = 0; plane < 4 && a.data[plane] != nullptr; ++plane) {
    if (b.data[plane] == nullptr) return false;
    if ((descriptor->flags & AV_PIX_FMT_FLAG_PAL) && plane == 1) {
      if (std::memcmp(a.data[1], b.data[1], AVPALETTE_SIZE) != 0) return false;
      continue;
    }
    const bool chroma = plane == 1 || plane == 2;
    const int rows = chroma ? AV_CEIL_RSHIFT(a.height, descriptor->log2_chroma_h) : a.height;
    for (int y = 0; y < rows; ++y) {
      if (std::memcmp(a.data[plane] + static_cast<std::ptrdiff_t>(y) * a.linesize[plane],
                      b.data[plane] + static_cast<std::ptrdiff_t>(y) * b.linesize[plane],
                      static_cast<std::size_t>(rowBytes[plane])) != 0) {
        return false;
      }
    }
  }
  return true;
}

// Settings of the picture encoders. Both encode only the distinct pictures
// of a clip, each as a key frame; the export writes their repeats itself.
// MP4: H.264 at level 3.0 and at most the main profile, which every phone
// plays (with CAVLC, no B-frames and no weighted prediction x264 writes it as
// constrained baseline); a fast preset tuned for still images. WebM: VP9 in
// constant quality with libvpx's realtime settings, which on still pictures
// keep the quality of its slower ones.
void ConfigureVideo(ExportFormat format, AVCodecContext& encoder, Options& options) {
  if (format == ExportFormat::Mp4) {
    options.Set("preset", "veryfast").Set("tune", "stillimage").Set("crf", "18");
    options.Set("profile", "main");
    // Each new picture is an IDR frame and its repeats are written as
    // skipped P slices (h264_skip_frame.h), which need CAVLC and no
    // weighted prediction.
    options.Set("coder", "vlc").Set("weightp", "none").Set("forced-idr", "1");
    encoder.level = 30;
    // No B-frames: presentation order is decoding order, so the video track
    // needs no start offset in its edit list, which some players ignore.
    encoder.max_b_frames = 0;
    // Level 3.0's limits for the main profile, 10 Mbit/s and 10 Mbit.
    encoder.rc_max_rate = 10'000'000;
    encoder.rc_buffer_size = 10'000'000;
  } else {
    encoder.bit_rate = 0;
    options.Set("crf", "30").Set("deadline", "realtime").Set("cpu-used", "8");
    // Each frame out as soon as it goes in, and no hidden reference frames:
    // the repeats follow their picture at once.
    options.Set("lag-in-frames", "0").Set("auto-alt-ref", "0").Set("row-mt", "1");
  }
}

}  // namespace

VideoTrack::VideoTrack(ExportFormat format, const AVCodecContext& decoder, AVRational frameRate,
                       Muxer& muxer)
    : muxer_(muxer),
      encoder_(NewEncoder(format == ExportFormat::Mp4 ? "libx264" : "libvpx-vp9")),
      last_(NewFrame()) {
  AVCodecContext& encoder = *encoder_;
  encoder.width = decoder.width;
  encoder.height = decoder.height;
  encoder.pix_fmt = AV_PIX_FMT_YUV420P;
  encoder.sample_aspect_ratio = AVRational{1, 1};
  encoder.framerate = frameRate;
  encoder.time_base = av_inv_q(frameRate);
  // The conversion below uses BT.601 into the limited range; say so, so
  // players turn it back into the same colours.
  encoder.color_primaries = AVCOL_PRI_SMPTE170M;
  encoder.color_trc = AVCOL_TRC_SMPTE170M;
  encoder.colorspace = AVCOL_SPC_SMPTE170M;
  encoder.color_range = AVCOL_RANGE_MPEG;
  Options options;
  ConfigureVideo(format, encoder, options);
  stream_ = &OpenEncoder(encoder, options, muxer);
  if (format == ExportFormat::Mp4 && encoder.extradata != nullptr) {
    skip_ =
        ReadSkipSliceParams(encoder.extradata, static_cast<std::size_t>(encoder.extradata_size));
  } else if (format == ExportFormat::WebM) {
    vp9_.emplace();
  }
}

void VideoTrack::Add(const AVFrame& picture) {
  const bool changed = !converted_ || !SamePicture(*last_, picture);
  if (changed) {
    const auto source = static_cast<AVPixelFormat>(picture.format);
    scaler_.reset(sws_getCachedContext(scaler_.release(), picture.width, picture.height, source,
                                       encoder_->width, encoder_->height, encoder_->pix_fmt,
                                       SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!scaler_) throw ExportError(kEncodeError + ": cannot convert the pictures");
    // A new buffer each time the picture changes: the encoder may still
    // hold the previous one.
    converted_ = NewFrame();
    converted_->format = encoder_->pix_fmt;
    converted_->width = encoder_->width;
    converted_->height = encoder_->height;
    CheckAv(av_frame_get_buffer(converted_.get(), 0), kEncodeError);
    sws_scale(scaler_.get(), picture.data, picture.linesize, 0, picture.height, converted_->data,
              converted_->linesize);
    av_frame_unref(last_.get());
    CheckAv(av_frame_ref(last_.get(), &picture), kEncodeError);
  }
  const std::int64_t pts = next_++;
  const bool writesRepeats = skip_ || vp9_;
  if (writesRepeats && !changed) {
    repeats_.push_back(pts);
    runStarts_.push_back(runStart_);
    return;
  }
  FramePtr frame(av_frame_clone(converted_.get()));
  if (!frame) throw ExportError(kEncodeError + ": out of memory");
  frame->pts = pts;
  if (writesRepeats) {
    frame->pict_type = AV_PICTURE_TYPE_I;  // a key frame (H.264: IDR, with forced-idr)
    runStart_ = pts;
  }
  Send(*encoder_, frame.get());
  Drain();
}

void VideoTrack::Finish() {
  Send(*encoder_, nullptr);
  Drain();
  WriteRepeatsBefore(next_);
}

void VideoTrack::Drain() {
  muxer_.Drain(*encoder_, *stream_, [this](const AVPacket& packet) {
    WriteRepeatsBefore(packet.pts);
    // The repeats after this frame count their frame_num from it, so it
    // must begin a new coded video sequence.
    if (skip_ && !(packet.flags & AV_PKT_FLAG_KEY)) {
      throw ExportError(kEncodeError +
                        ": the encoder did not start a new picture with an IDR frame");
    }
    // The repeats name the slot that holds their picture, as this packet
    // leaves the slots.
    if (vp9_ && !vp9_->Follow(packet.data, static_cast<std::size_t>(packet.size), packet.pts)) {
      throw ExportError(kEncodeError + ": the encoder wrote a frame that is not VP9");
    }
  });
}

// The frame that repeats, at time at, the key frame at runStart.
std::vector<std::uint8_t> VideoTrack::Repeat(std::int64_t at, std::int64_t runStart) const {
  if (skip_) return SkipFrame(*skip_, static_cast<unsigned>(at - runStart));
  const std::optional<int> slot = vp9_->SlotHolding(runStart);
  if (!slot) throw ExportError(kEncodeError + ": the encoder kept no copy of a repeated picture");
  return ShowExistingFrame(vp9_->profile(), *slot);
}

// Writes the repeated frames that come before pts, each after its key frame.
void VideoTrack::WriteRepeatsBefore(std::int64_t pts) {
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw ExportError(kEncodeError + ": out of memory");
  while (!repeats_.empty() && repeats_.front() < pts) {
    const std::int64_t at = repeats_.front();
    const std::vector<std::uint8_t> bytes = Repeat(at, runStarts_.front());
    CheckAv(av_new_packet(packet.get(), static_cast<int>(bytes.size())), kEncodeError);
    std::copy(bytes.begin(), bytes.end(), packet->data);
    packet->pts = at;
    packet->dts = at;
    packet->duration = 1;
    muxer_.Write(*packet, encoder_->time_base, *stream_);
    av_packet_unref(packet.get());
    repeats_.pop_front();
    runStarts_.pop_front();
  }
}

namespace {

// The sample format the encoder takes first; planar float when it names
// none. libavcodec 61.13 asks for the encoder's formats through a call of its
// own and deprecates the table in AVCodec.
AVSampleFormat FirstSampleFormat(const AVCodecContext& encoder) {
  const AVSampleFormat* formats = nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
  const void* configs = nullptr;
  int count = 0;
  if (avcodec_get_supported_config(&encoder, encoder.codec, AV_CODEC_CONFIG_SAMPLE_FORMAT, 0,
                                   &configs, &count) >= 0 &&
      count > 0)
    formats = static_cast<const AVSampleFormat*>(configs);
#else
  formats = encoder.codec->sample_fmts;
#endif
  return formats != nullptr ? formats[0] : AV_SAMPLE_FMT_FLTP;
}

// Settings of the sound encoders: AAC-LC keeps the clip's sample rate (AAC
// has 22050 Hz) and uses FFmpeg's fast coder, about a third of the default
// coder's time; Opus always runs at 48 kHz.
void ConfigureAudio(ExportFormat format, const AVCodecContext& decoder, AVCodecContext& encoder,
                    Options& options) {
  encoder.sample_fmt = FirstSampleFormat(encoder);
  if (format == ExportFormat::Mp4) {
    encoder.sample_rate = decoder.sample_rate;
    encoder.bit_rate = 48'000 * decoder.ch_layout.nb_channels;
#ifdef AV_PROFILE_AAC_LOW
    encoder.profile = AV_PROFILE_AAC_LOW;
#else
    encoder.profile = FF_PROFILE_AAC_LOW;
#endif
    options.Set("aac_coder", "fast");
  } else {
    encoder.sample_rate = 48'000;
    encoder.bit_rate = 32'000 * decoder.ch_layout.nb_channels;
  }
  av_channel_layout_default(&encoder.ch_layout, decoder.ch_layout.nb_channels);
  encoder.time_base = AVRational{1, encoder.sample_rate};
}

}  // namespace

AudioTrack::AudioTrack(ExportFormat format, const AVCodecContext& decoder, Muxer& muxer)
    : muxer_(muxer),
      encoder_(NewEncoder(format == ExportFormat::Mp4 ? "aac" : "libopus")),
      resampled_(NewFrame()) {
  AVCodecContext& encoder = *encoder_;
  Options options;
  ConfigureAudio(format, decoder, encoder, options);
  stream_ = &OpenEncoder(encoder, options, muxer);

  AVChannelLayout input{};
  if (decoder.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&input, decoder.ch_layout.nb_channels);
  } else {
    CheckAv(av_channel_layout_copy(&input, &decoder.ch_layout), kEncodeError);
  }
  SwrContext* resampler = nullptr;
  const int status =
      swr_alloc_set_opts2(&resampler, &encoder.ch_layout, encoder.sample_fmt, encoder.sample_rate,
                          &input, decoder.sample_fmt, decoder.sample_rate, 0, nullptr);
  av_channel_layout_uninit(&input);
  resampler_.reset(resampler);
  CheckAv(status, kEncodeError);
  CheckAv(swr_init(resampler_.get()), kEncodeError);
  fifo_.reset(av_audio_fifo_alloc(encoder.sample_fmt, encoder.ch_layout.nb_channels, 1));
  if (!fifo_) throw ExportError(kEncodeError + ": out of memory");
}

void AudioTrack::Add(const AVFrame& sound) {
  Resample(sound.extended_data, sound.nb_samples);
  const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
  while (av_audio_fifo_size(fifo_.get()) >= frameSize) Encode(frameSize);
}

void AudioTrack::Finish() {
  Resample(nullptr, 0);  // what the resampler still holds
  const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
  while (av_audio_fifo_size(fifo_.get()) > 0) {
    Encode(std::min(frameSize, av_audio_fifo_size(fifo_.get())));
  }
  Send(*encoder_, nullptr);
  muxer_.Drain(*encoder_, *stream_);
}

void AudioTrack::Resample(const std::uint8_t* const* input, int count) {
  const int room = swr_get_out_samples(resampler_.get(), count);
  CheckAv(room, kEncodeError);
  if (room == 0) return;
  if (resampled_->nb_samples < room) {
    av_frame_unref(resampled_.get());
    resampled_->format = encoder_->sample_fmt;
    CheckAv(av_channel_layout_copy(&resampled_->ch_layout, &encoder_->ch_layout), kEncodeError);
    resampled_->nb_samples = room;
    CheckAv(av_frame_get_buffer(resampled_.get(), 0), kEncodeError);
  }
  const int made = CheckAv(swr_convert(resampler_.get(), resampled_->extended_data, room,
                                       const_cast<const std::uint8_t**>(input), count),
                           kEncodeError);
  if (made > 0) {
    CheckAv(
        av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(resampled_->extended_data), made),
        kEncodeError);
  }
}

void AudioTrack::Encode(int count) {
  // An encoder that cannot take a short last frame gets it padded with
  // silence.
  const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : count;
  const bool pad = count < frameSize &&
                   !(encoder_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) &&
                   !(encoder_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  FramePtr frame = NewFrame();
  frame->format = encoder_->sample_fmt;
  frame->sample_rate = encoder_->sample_rate;
  CheckAv(av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout), kEncodeError);
  frame->nb_samples = pad ? frameSize : count;
  CheckAv(av_frame_get_buffer(frame.get(), 0), kEncodeError);
  if (pad) {
    av_samples_set_silence(frame->extended_data, 0, frameSize, frame->ch_layout.nb_channels,
                           encoder_->sample_fmt);
  }
  CheckAv(av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), count),
          kEncodeError);
  frame->pts = next_;
  next_ += count;
  Send(*encoder_, frame.get());
  muxer_.Drain(*encoder_, *stream_);
}

}  // namespace daselexport
