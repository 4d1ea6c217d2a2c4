// What a recipient's player sees in an export of the stock clip: codecs,
// size, timing, pictures and sound, read back with FFmpeg's own tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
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
  EXPECT_EQ(video["color_space"], "smpte170m");
  EXPECT_EQ(video["color_range"], "tv");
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

// The top-level boxes of an MP4 file, in order.
std::vector<std::string> TopLevelBoxes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> boxes;
  std::uint64_t at = 0;
  const std::uint64_t size = fs::file_size(file);
  while (at + 8 <= size) {
    unsigned char header[16];
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(header), 8)) break;
    std::uint64_t boxSize =
        (std::uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    boxes.emplace_back(reinterpret_cast<char*>(header + 4), 4);
    if (boxSize == 1) {
      if (!in.read(reinterpret_cast<char*>(header + 8), 8)) break;
      boxSize = 0;
      for (int i = 8; i < 16; ++i) boxSize = (boxSize << 8) | header[i];
    }
    if (boxSize < 8) break;
    at += boxSize;
  }
  return boxes;
}

TEST(ExportLayout, Mp4IndexComesBeforeTheMedia) {
  const auto boxes = TopLevelBoxes(exporttest::StockExports::Get().exported(ExportFormat::Mp4));
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov, mdat);
}

}  // namespace
