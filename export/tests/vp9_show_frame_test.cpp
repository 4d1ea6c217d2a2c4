// Frames that show a reference slot's picture again: after each packet of a
// real libvpx stream, every picture the slots are said to hold is shown
// again, and FFmpeg's own VP9 decoder and libvpx (through libavcodec) must
// both show exactly the picture they decoded for it the first time.
#include "vp9_show_frame.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "av_handles.h"

using daselexport::CodecContextPtr;
using daselexport::FramePtr;
using daselexport::kVp9Slots;
using daselexport::Options;
using daselexport::PacketPtr;
using daselexport::ReadVp9Packet;
using daselexport::ShowExistingFrame;
using daselexport::Vp9Slots;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 64;
constexpr int kPictures = 20;

// A picture with detail that moves a little from one picture to the next, so
// the encoder predicts it from the ones before and a wrong slot would show.
FramePtr MovingPicture(int index) {
  FramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kWidth;
  frame->height = kHeight;
  av_frame_get_buffer(frame.get(), 0);
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? kWidth : kWidth / 2;
    const int h = plane == 0 ? kHeight : kHeight / 2;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int u = x + 2 * index;
        frame->data[plane][y * frame->linesize[plane] + x] =
            static_cast<std::uint8_t>(((u * u / 7 + y * 13) ^ (index * 29)) % 200 + plane * 20);
      }
    }
  }
  frame->pts = index;
  return frame;
}

struct EncoderCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> options;
  bool twoPass = false;
};
void PrintTo(const EncoderCase& c, std::ostream* os) {
  *os << c.name;
}

const EncoderCase kEncoders[] = {
    // As the export runs it, but with inter frames: these refresh only
    // some slots, so older pictures stay in the others.
    {"RealtimeInterFrames",
     {{"deadline", "realtime"}, {"cpu-used", "8"}, {"lag-in-frames", "0"}, {"crf", "30"}}},
    // Hidden alternate reference frames in superframes (libvpx makes them
    // in its second pass): the slots they refresh hold no shown picture.
    {"TwoPassWithHiddenFrames",
     {{"deadline", "good"}, {"cpu-used", "4"}, {"lag-in-frames", "16"}, {"auto-alt-ref", "1"}},
     true},
};

// One pass of libvpx over the pictures; stats is the first pass's summary
// for the second, and receives it from the first.
std::vector<PacketPtr> EncodePass(const EncoderCase& c, int pass, std::string& stats) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libvpx-vp9");
  CodecContextPtr encoder(avcodec_alloc_context3(codec));
  encoder->width = kWidth;
  encoder->height = kHeight;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = AVRational{1, 5};
  encoder->bit_rate = c.twoPass ? 100'000 : 0;
  if (pass == 1) encoder->flags |= AV_CODEC_FLAG_PASS1;
  if (pass == 2) {
    encoder->flags |= AV_CODEC_FLAG_PASS2;
    encoder->stats_in = stats.data();
  }
  Options options;
  for (const auto& [key, value] : c.options) options.Set(key, value);
  EXPECT_EQ(avcodec_open2(encoder.get(), codec, options.get()), 0);
  std::vector<PacketPtr> packets;
  const auto drain = [&] {
    for (;;) {
      PacketPtr packet(av_packet_alloc());
      if (avcodec_receive_packet(encoder.get(), packet.get()) != 0) return;
      packets.push_back(std::move(packet));
    }
  };
  for (int i = 0; i < kPictures; ++i) {
    EXPECT_EQ(avcodec_send_frame(encoder.get(), MovingPicture(i).get()), 0);
    drain();
  }
  EXPECT_EQ(avcodec_send_frame(encoder.get(), nullptr), 0);
  drain();
  encoder->stats_in = nullptr;  // the caller's
  if (pass == 1 && encoder->stats_out != nullptr) stats = encoder->stats_out;
  return packets;
}

std::vector<PacketPtr> Encode(const EncoderCase& c) {
  std::string stats;
  if (!c.twoPass) return EncodePass(c, 0, stats);
  EncodePass(c, 1, stats);
  EXPECT_FALSE(stats.empty());
  return EncodePass(c, 2, stats);
}

PacketPtr PacketOf(const std::vector<std::uint8_t>& bytes) {
  PacketPtr packet(av_packet_alloc());
  av_new_packet(packet.get(), static_cast<int>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), packet->data);
  return packet;
}

std::vector<std::uint8_t> Yuv(const AVFrame& frame) {
  std::vector<std::uint8_t> bytes;
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? frame.width : frame.width / 2;
    const int h = plane == 0 ? frame.height : frame.height / 2;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* row = frame.data[plane] + y * frame.linesize[plane];
      bytes.insert(bytes.end(), row, row + w);
    }
  }
  return bytes;
}

// Decodes the packets one by one, each fully, and returns the pictures.
std::vector<std::vector<std::uint8_t>> Decode(const char* decoderName,
                                              const std::vector<const AVPacket*>& stream) {
  const AVCodec* codec = avcodec_find_decoder_by_name(decoderName);
  EXPECT_NE(codec, nullptr) << decoderName;
  if (codec == nullptr) return {};
  CodecContextPtr decoder(avcodec_alloc_context3(codec));
  decoder->thread_count = 1;  // every picture out before the next packet
  decoder->err_recognition = AV_EF_EXPLODE;
  EXPECT_EQ(avcodec_open2(decoder.get(), codec, nullptr), 0);
  std::vector<std::vector<std::uint8_t>> pictures;
  FramePtr frame(av_frame_alloc());
  const auto receive = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      EXPECT_EQ(frame->decode_error_flags, 0);
      pictures.push_back(Yuv(*frame));
      av_frame_unref(frame.get());
    }
  };
  for (const AVPacket* packet : stream) {
    EXPECT_EQ(avcodec_send_packet(decoder.get(), packet), 0) << decoderName;
    receive();
  }
  avcodec_send_packet(decoder.get(), nullptr);
  receive();
  return pictures;
}

class Vp9ShowExisting : public testing::TestWithParam<EncoderCase> {};

TEST_P(Vp9ShowExisting, EverySlotNamedHoldsItsPicture) {
  const auto packets = Encode(GetParam());
  ASSERT_EQ(packets.size(), static_cast<std::size_t>(kPictures));

  // The stream: each packet, then a frame showing again each picture the
  // slots still hold. shows[i] is the picture the i-th shown frame must be.
  Vp9Slots slots;
  std::vector<PacketPtr> repeats;
  std::vector<const AVPacket*> stream;
  std::vector<std::int64_t> shows;
  int olderShown = 0;  // repeats of a picture before the latest
  bool hidden = false;
  for (const PacketPtr& packet : packets) {
    const auto headers = ReadVp9Packet(packet->data, static_cast<std::size_t>(packet->size));
    ASSERT_TRUE(headers.has_value());
    for (const auto& header : *headers) hidden = hidden || !header.shown;
    ASSERT_TRUE(slots.Follow(packet->data, static_cast<std::size_t>(packet->size), packet->pts));
    stream.push_back(packet.get());
    shows.push_back(packet->pts);
    ASSERT_TRUE(slots.SlotHolding(packet->pts).has_value())
        << "the latest picture is in no slot, after picture " << packet->pts;
    for (std::int64_t pts = 0; pts <= packet->pts; ++pts) {
      const auto slot = slots.SlotHolding(pts);
      if (!slot) continue;
      ASSERT_GE(*slot, 0);
      ASSERT_LT(*slot, kVp9Slots);
      repeats.push_back(PacketOf(ShowExistingFrame(slots.profile(), *slot)));
      stream.push_back(repeats.back().get());
      shows.push_back(pts);
      if (pts != packet->pts) ++olderShown;
    }
  }
  // The case shows what it is meant to.
  EXPECT_GT(olderShown, 0) << "no older picture stayed in a slot";
  if (GetParam().twoPass) {
    EXPECT_TRUE(hidden) << "the encoder wrote no hidden frame";
  }

  for (const char* decoderName : {"vp9", "libvpx-vp9"}) {
    SCOPED_TRACE(decoderName);
    const auto pictures = Decode(decoderName, stream);
    ASSERT_EQ(pictures.size(), shows.size());
    std::map<std::int64_t, std::vector<std::uint8_t>> first;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const auto [known, added] = first.emplace(shows[i], pictures[i]);
      if (!added) {
        EXPECT_EQ(pictures[i], known->second) << "shown frame " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, Vp9ShowExisting, testing::ValuesIn(kEncoders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Vp9ShowExistingFrame, IsOneByteThatReadsBackInEveryProfileAndSlot) {
  for (int profile = 0; profile < 4; ++profile) {
    for (int slot = 0; slot < kVp9Slots; ++slot) {
      const auto bytes = ShowExistingFrame(profile, slot);
      EXPECT_EQ(bytes.size(), profile == 3 ? 2u : 1u);
      const auto headers = ReadVp9Packet(bytes.data(), bytes.size());
      ASSERT_TRUE(headers.has_value()) << profile << " " << slot;
      ASSERT_EQ(headers->size(), 1u);
      EXPECT_TRUE(headers->front().showExisting);
      EXPECT_EQ(headers->front().profile, profile);
      EXPECT_EQ(headers->front().slotShown, slot);
      EXPECT_EQ(headers->front().refreshedSlots, 0u);
    }
  }
}

TEST(Vp9Packet, BytesThatAreNotVp9AreRefused) {
  const std::vector<std::vector<std::uint8_t>> cases{
      {},
      {0x00},                          // frame marker 0
      {0x82, 0x49, 0x83},              // a key frame cut in its sync code
      {0x82, 0x00, 0x00, 0x00},        // a key frame with a wrong sync code
      {0xc1, 0x00, 0x00, 0xc1},        // a superframe index whose frames have no bytes
      {0x88, 0xc1, 0x09, 0x00, 0xc1},  // an index that claims more bytes than there are
  };
  for (const auto& bytes : cases) {
    EXPECT_FALSE(ReadVp9Packet(bytes.data(), bytes.size()).has_value())
        << testing::PrintToString(bytes);
    Vp9Slots slots;
    EXPECT_FALSE(slots.Follow(bytes.data(), bytes.size(), 0));
  }
}

}  // namespace
