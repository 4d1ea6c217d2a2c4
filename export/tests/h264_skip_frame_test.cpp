// Skipped P slices: FFmpeg's own H.264 decoder shows them as exact repeats
// of the IDR picture before them, and the parameter sets they cannot follow
// are refused.
#include "h264_skip_frame.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "av_handles.h"

using daselexport::CodecContextPtr;
using daselexport::FramePtr;
using daselexport::Options;
using daselexport::PacketPtr;
using daselexport::ReadSkipSliceParams;
using daselexport::SkipFrame;

namespace {

// Both sizes are multiples of 16, so the picture is 4 x 3 = 12 whole macroblocks.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// An x264 encoder with a global (Annex B) header, as the MP4 export opens it.
CodecContextPtr OpenX264(const char* coder, const char* bframes) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  CodecContextPtr encoder(avcodec_alloc_context3(codec));
  encoder->width = kWidth;
  encoder->height = kHeight;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = AVRational{1, 5};
  // Puts the parameter sets into extradata, where ReadSkipSliceParams and the decoder take them
  // from, instead of into the packets.
  encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  encoder->max_b_frames = std::stoi(bframes);
  Options options;
  options.Set("coder", coder).Set("weightp", "none").Set("preset", "veryfast");
  if (avcodec_open2(encoder.get(), codec, options.get()) < 0) return nullptr;
  return encoder;
}

// A picture with some detail, so a wrong repeat would show.
FramePtr TestPicture() {
  FramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kWidth;
  frame->height = kHeight;
  // Allocates from the format and size set above, so those must come first. Rows may be padded,
  // which is why the pixels below are addressed through linesize.
  av_frame_get_buffer(frame.get(), 0);
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? kWidth : kWidth / 2;
    const int h = plane == 0 ? kHeight : kHeight / 2;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Neighbours differ by 7 across and 13 down, so a shifted copy would not match. In plane
        // 1, x = 10 and y = 20 give 70 + 260 + 50 = 380, stored as 124.
        frame->data[plane][y * frame->linesize[plane] + x] =
            static_cast<std::uint8_t>((x * 7 + y * 13 + plane * 50) % 256);
      }
    }
  }
  frame->pict_type = AV_PICTURE_TYPE_I;
  return frame;
}

// What FFmpeg's decoder says while a test runs, down to its debug notes
// (a gap in frame_num is only a debug note, yet a fault).
class DecoderLog {
 public:
  DecoderLog() {
    av_log_set_level(AV_LOG_DEBUG);
    av_log_set_callback(&DecoderLog::Record);
  }
  // Runs on a failed ASSERT too, so later tests get the default callback and the quiet level back.
  ~DecoderLog() {
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(AV_LOG_QUIET);
  }
  static std::string Complaints() { return complaints_; }

 private:
  static void Record(void* object, int level, const char* format, va_list args) {
    char line[1024];
    int prefix = 1;
    av_log_format_line(object, level, format, args, line, sizeof line, &prefix);
    const std::string text = line;
    // FFmpeg's levels fall as severity rises, so this takes warnings and everything worse, plus a
    // message of any level that mentions a gap.
    if (level <= AV_LOG_WARNING || text.find("gap") != std::string::npos) complaints_ += text;
  }
  // Static because the callback is a plain function pointer without user data. The text outlives
  // the object, so a second DecoderLog would add to it.
  static inline std::string complaints_;
};

std::vector<std::uint8_t> Luma(const AVFrame& frame) {
  std::vector<std::uint8_t> luma;
  for (int y = 0; y < frame.height; ++y) {
    // Copies only the visible width of each row, since padding bytes could differ between equal
    // pictures.
    luma.insert(luma.end(), frame.data[0] + y * frame.linesize[0],
                frame.data[0] + y * frame.linesize[0] + frame.width);
  }
  return luma;
}

TEST(H264SkipFrame, DecodesAsRepeatsOfTheIdrPicture) {
  CodecContextPtr encoder = OpenX264("vlc", "0");
  ASSERT_TRUE(encoder);
  const auto params =
      ReadSkipSliceParams(encoder->extradata, static_cast<std::size_t>(encoder->extradata_size));
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(params->macroblocks, (kWidth / 16) * (kHeight / 16));

  // The IDR picture, encoded alone.
  FramePtr picture = TestPicture();
  picture->pts = 0;
  ASSERT_EQ(avcodec_send_frame(encoder.get(), picture.get()), 0);
  // A null frame ends the input and makes the encoder release a picture it may still hold for
  // lookahead.
  ASSERT_EQ(avcodec_send_frame(encoder.get(), nullptr), 0);
  PacketPtr idr(av_packet_alloc());
  ASSERT_EQ(avcodec_receive_packet(encoder.get(), idr.get()), 0);

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  CodecContextPtr decoder(avcodec_alloc_context3(codec));
  // The decoder context frees its extradata itself, so it needs its own av_malloc copy; sharing
  // the encoder's would free it twice. The zeroed padding is there because FFmpeg's bit readers
  // may read past the end.
  decoder->extradata = static_cast<std::uint8_t*>(
      av_mallocz(static_cast<std::size_t>(encoder->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(decoder->extradata, encoder->extradata,
              static_cast<std::size_t>(encoder->extradata_size));
  decoder->extradata_size = encoder->extradata_size;
  decoder->err_recognition = AV_EF_EXPLODE;  // any bitstream error fails
  ASSERT_EQ(avcodec_open2(decoder.get(), codec, nullptr), 0);

  // Created after the decoder is open, so only messages from decoding count as complaints.
  DecoderLog log;
  // Each packet decoded, and its pictures taken, before the next.
  FramePtr decoded(av_frame_alloc());
  std::vector<std::vector<std::uint8_t>> pictures;
  const auto decode = [&](const AVPacket* packet) {
    const int sent = avcodec_send_packet(decoder.get(), packet);
    while (avcodec_receive_frame(decoder.get(), decoded.get()) == 0) {
      // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda returns
      // an int.
      EXPECT_EQ(decoded->decode_error_flags, 0);
      pictures.push_back(Luma(*decoded));
      av_frame_unref(decoded.get());
    }
    return sent;
  };
  ASSERT_EQ(decode(idr.get()), 0);
  // More repeats than frame_num can count, so it wraps.
  const unsigned repeats = (1u << params->log2MaxFrameNum) + 3;
  for (unsigned n = 1; n <= repeats; ++n) {
    const auto bytes = SkipFrame(*params, n);
    PacketPtr packet(av_packet_alloc());
    ASSERT_EQ(av_new_packet(packet.get(), static_cast<int>(bytes.size())), 0);
    std::memcpy(packet->data, bytes.data(), bytes.size());
    ASSERT_EQ(decode(packet.get()), 0) << "repeat " << n;
  }
  // A null packet drains pictures the decoder still holds, so the count is checked only after it.
  ASSERT_EQ(decode(nullptr), 0);
  EXPECT_EQ(DecoderLog::Complaints(), "");
  ASSERT_EQ(pictures.size(), repeats + 1);
  for (std::size_t i = 1; i < pictures.size(); ++i) {
    EXPECT_EQ(pictures[i], pictures[0]) << "repeat " << i;
  }
}

TEST(H264SkipFrame, StreamsTheSlicesCannotFollowAreRefused) {
  // Each pair breaks one condition and leaves the other as in the accepted "vlc", "0" stream:
  // first CABAC coding, then B-frames.
  for (const auto& [coder, bframes] : {std::pair{"ac", "0"}, std::pair{"vlc", "2"}}) {
    CodecContextPtr encoder = OpenX264(coder, bframes);
    ASSERT_TRUE(encoder);
    EXPECT_FALSE(
        ReadSkipSliceParams(encoder->extradata, static_cast<std::size_t>(encoder->extradata_size)))
        << "coder " << coder << ", B-frames " << bframes;
  }
  EXPECT_FALSE(ReadSkipSliceParams(nullptr, 0));
  // Begins with an Annex B start code but carries no usable parameter sets.
  const std::uint8_t noise[] = {0, 0, 1, 0x67, 0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(ReadSkipSliceParams(noise, sizeof noise));
}

}  // namespace
