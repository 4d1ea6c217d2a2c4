// What a recipient's player sees in an export of the stock clip: codecs,
// size, timing, pictures and sound, read back with FFmpeg's own tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "export_clip.h"
#include "export_test_support.h"

namespace fs = std::filesystem;
using daselexport::ExportFormat;
using exporttest::kHeight;
using exporttest::kWidth;

namespace {

constexpr int kFrames = 40;
constexpr int kClipRate = 22050;

struct FormatCase {
  const char* name;
  ExportFormat format;
  const char* videoCodec;
  const char* audioCodec;
  const char* audioRate;
  double minPsnr;  // mean luma PSNR against the clip, dB
};
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

const FormatCase kFormats[] = {
    {"Mp4", ExportFormat::Mp4, "h264", "aac", "22050", 45},
    {"WebM", ExportFormat::WebM, "vp9", "opus", "48000", 40},
};

class ExportOutput : public testing::TestWithParam<FormatCase> {
 protected:
  static fs::path clip() { return exporttest::StockExports::Get().clip(); }
  fs::path exported() const { return exporttest::StockExports::Get().exported(GetParam().format); }
};

TEST_P(ExportOutput, ProbeSeesTheCodecsSizeAndLength) {
  const FormatCase& c = GetParam();
  auto video = exporttest::Probe(exported(), "v");
  EXPECT_EQ(video["codec_name"], c.videoCodec);
  EXPECT_EQ(video["width"], std::to_string(kWidth));
  EXPECT_EQ(video["height"], std::to_string(kHeight));
  EXPECT_EQ(video["pix_fmt"], "yuv420p");
  EXPECT_EQ(video["r_frame_rate"], "5/1");
  // BT.601 throughout and the limited range: what the conversion made.
  EXPECT_EQ(video["color_space"], "smpte170m");
  EXPECT_EQ(video["color_primaries"], "smpte170m");
  EXPECT_EQ(video["color_transfer"], "smpte170m");
  EXPECT_EQ(video["color_range"], "tv");
  EXPECT_EQ(video["disposition.default"], "1");
  EXPECT_NEAR(std::atof(video["format.duration"].c_str()), 8.0, 0.05);
  if (c.format == ExportFormat::Mp4) {
    EXPECT_TRUE(video["profile"] == "Main" || video["profile"] == "Constrained Baseline")
        << video["profile"];
    EXPECT_GT(std::atoi(video["level"].c_str()), 0);
    EXPECT_LE(std::atoi(video["level"].c_str()), 31);
  }
  auto audio = exporttest::Probe(exported(), "a");
  EXPECT_EQ(audio["codec_name"], c.audioCodec);
  EXPECT_EQ(audio["sample_rate"], c.audioRate);
  EXPECT_EQ(audio["channels"], "1");
  EXPECT_EQ(audio["disposition.default"], "1");
  if (c.format == ExportFormat::Mp4) {
    EXPECT_EQ(audio["profile"], "LC");
  }
  // Small enough for mail.
  EXPECT_LE(fs::file_size(exported()), 100000u);
}

TEST_P(ExportOutput, PicturesMatchTheClipFrameByFrame) {
  const auto original = exporttest::LumaFrames(clip(), kWidth, kHeight);
  const auto decoded = exporttest::LumaFrames(exported(), kWidth, kHeight);
  ASSERT_EQ(original.size(), static_cast<std::size_t>(kFrames));
  ASSERT_EQ(decoded.size(), original.size());
  double sum = 0;
  for (std::size_t i = 0; i < original.size(); ++i) {
    const double psnr = std::min(exporttest::Psnr(original[i], decoded[i]), 100.0);
    // Each picture in its place: a lead-in frame shown at the message's
    // time, or the other way round, would drop far below this.
    EXPECT_GE(psnr, GetParam().minPsnr - 5) << "frame " << i;
    sum += psnr;
  }
  EXPECT_GE(sum / static_cast<double>(original.size()), GetParam().minPsnr);
}

TEST_P(ExportOutput, SoundStartsWhenTheClipsDoes) {
  const auto original = exporttest::Sound(clip(), kClipRate);
  const auto decoded = exporttest::Sound(exported(), kClipRate);
  int peak = 0;
  for (auto s : original) peak = std::max(peak, std::abs(static_cast<int>(s)));
  ASSERT_GT(peak, 0);
  const int threshold = peak / 20;
  const double start = exporttest::Onset(original, kClipRate, threshold);
  ASSERT_NEAR(start, 1.0, 0.2) << "the clip's sound should start after the lead-in";
  EXPECT_NEAR(exporttest::Onset(decoded, kClipRate, threshold), start, 0.05);
  // Eight seconds of sound, give or take one coded frame.
  EXPECT_NEAR(static_cast<double>(decoded.size()) / kClipRate, 8.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportOutput, testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// The boxes of an MP4 file: a box's payload runs from begin to end.
struct Box {
  std::string type;
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::uint64_t BigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// The boxes in bytes[begin, end), in order.
std::vector<Box> Boxes(const std::vector<std::uint8_t>& bytes, std::size_t begin, std::size_t end) {
  std::vector<Box> boxes;
  std::size_t at = begin;
  while (at + 8 <= end) {
    std::uint64_t size = BigEndian(bytes, at, 4);
    std::size_t header = 8;
    if (size == 1 && at + 16 <= end) {
      size = BigEndian(bytes, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) break;
    boxes.push_back({std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                     at + header, at + static_cast<std::size_t>(size)});
    at += static_cast<std::size_t>(size);
  }
  return boxes;
}

// Every box at the end of path, through every box on the way with each name.
// Sample descriptions and sample entries hold fields before their boxes.
std::vector<Box> Find(const std::vector<std::uint8_t>& bytes,
                      const std::vector<std::string>& path) {
  const std::map<std::string, std::size_t> fieldsBefore{{"stsd", 8}, {"avc1", 78}, {"mp4a", 28}};
  std::vector<Box> level{{"", 0, bytes.size()}};
  for (const std::string& name : path) {
    std::vector<Box> next;
    for (const Box& parent : level) {
      const auto fields = fieldsBefore.find(parent.type);
      const std::size_t skip = fields == fieldsBefore.end() ? 0 : fields->second;
      for (const Box& child : Boxes(bytes, parent.begin + skip, parent.end)) {
        if (child.type == name) next.push_back(child);
      }
    }
    level = next;
  }
  return level;
}

std::vector<std::uint8_t> Mp4Bytes() {
  return testsupport::ReadFile(exporttest::StockExports::Get().exported(ExportFormat::Mp4));
}

TEST(ExportLayout, Mp4IndexComesBeforeTheMedia) {
  const auto bytes = Mp4Bytes();
  std::vector<std::string> boxes;
  for (const Box& box : Boxes(bytes, 0, bytes.size())) boxes.push_back(box.type);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov, mdat);
}

const std::vector<std::string> kSampleEntries{"moov", "trak", "mdia", "minf", "stbl", "stsd"};

std::vector<std::string> PathTo(std::initializer_list<std::string> last) {
  std::vector<std::string> path = kSampleEntries;
  path.insert(path.end(), last);
  return path;
}

// The colour box of the picture's sample entry: BT.601 (code 6) primaries,
// transfer and matrix, and the limited range.
TEST(ExportLayout, Mp4ColourBoxSaysBt601LimitedRange) {
  const auto bytes = Mp4Bytes();
  const auto colr = Find(bytes, PathTo({"avc1", "colr"}));
  ASSERT_EQ(colr.size(), 1u);
  const std::size_t at = colr[0].begin;
  ASSERT_GE(colr[0].end - at, 11u);
  EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + 4)),
            "nclx");
  EXPECT_EQ(BigEndian(bytes, at + 4, 2), 6u) << "colour primaries";
  EXPECT_EQ(BigEndian(bytes, at + 6, 2), 6u) << "transfer characteristics";
  EXPECT_EQ(BigEndian(bytes, at + 8, 2), 6u) << "matrix coefficients";
  EXPECT_EQ(bytes[at + 10] >> 7, 0) << "full range flag";
}

// The sound's decoder configuration (the esds box's AudioSpecificConfig)
// says AAC-LC, 22050 Hz, one channel.
TEST(ExportLayout, Mp4SoundEntrySaysOneChannel) {
  const auto bytes = Mp4Bytes();
  const auto esds = Find(bytes, PathTo({"mp4a", "esds"}));
  ASSERT_EQ(esds.size(), 1u);
  // Descriptors after the version and flags: a tag, a length in 7-bit
  // groups, the contents. ES (3) holds the decoder configuration (4), which
  // holds the decoder-specific information (5).
  std::size_t at = esds[0].begin + 4;
  const std::size_t end = esds[0].end;
  std::optional<std::size_t> config;
  while (at + 2 <= end && !config) {
    const std::uint8_t tag = bytes[at++];
    std::size_t length = 0;
    for (int i = 0; i < 4 && at < end; ++i) {
      const std::uint8_t b = bytes[at++];
      length = (length << 7) | (b & 0x7f);
      if (!(b & 0x80)) break;
    }
    if (tag == 3) {
      at += 3;  // ES_ID and flags (none set by the muxer)
    } else if (tag == 4) {
      at += 13;  // object type, stream type, buffer size, bit rates
    } else if (tag == 5) {
      config = at;
    } else {
      at += length;
    }
  }
  ASSERT_TRUE(config.has_value());
  ASSERT_LE(*config + 2, end);
  const unsigned bits = static_cast<unsigned>(BigEndian(bytes, *config, 2));
  EXPECT_EQ(bits >> 11, 2u) << "object type: AAC-LC";
  EXPECT_EQ((bits >> 7) & 0xf, 7u) << "sampling frequency index: 22050 Hz";
  EXPECT_EQ((bits >> 3) & 0xf, 1u) << "channel configuration: one channel";
}

}  // namespace
