// Checks the stock-file maker: it reproduces the checked-in files, and each
// file has the form that the generator and the dialog rely on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/process.h"
#include "test_support/scratch.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const fs::path& path) {
  return testsupport::ReadFile(path);
}

std::uint32_t Le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at)) | (static_cast<std::uint32_t>(b.at(at + 1)) << 8);
}

std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return Le16(b, at) | (Le16(b, at + 2) << 16);
}

std::int32_t Sample(const Bytes& b, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(Le16(b, at)));
}

std::string Tag(const Bytes& b, std::size_t at) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// Runs the tool with these arguments; returns its exit status.
int RunTool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {MAKE_STOCK_FILES_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::RunProgram(fs::temp_directory_path(), argv).exitCode;
}

constexpr int kDesktopIconSizes[] = {16, 32, 48, 64, 128, 256};

// Where a desktop icon lies below the folder the maker was given.
std::string DesktopIcon(int size) {
  const std::string side = std::to_string(size);
  return "hicolor/" + side + "x" + side + "/apps/io.github.daselvideo.korvatmail.png";
}

// The mean of the red, green and blue bytes at at.
int Brightness(const Bytes& rgba, std::size_t at) {
  return (rgba[at] + rgba[at + 1] + rgba[at + 2]) / 3;
}

// Runs the tool once into a scratch folder for the whole suite.
class StockFiles : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new testsupport::ScratchDir;
    exitCode_ = RunTool({scratch_->path().string()});
  }

  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  void SetUp() override { ASSERT_EQ(exitCode_, 0); }

  static const fs::path& Dir() { return scratch_->path(); }
  static Bytes Made(const std::string& name) { return ReadAll(Dir() / name); }

  static inline testsupport::ScratchDir* scratch_ = nullptr;
  static inline int exitCode_ = -1;
};

TEST_F(StockFiles, ReproducesTheCheckedInFilesByteForByte) {
  const fs::path data = DASEL_DATA_DIR;
  const fs::path icons = DASEL_ICON_DIR;
  const struct {
    const char* name;
    fs::path checkedIn;
  } kCases[] = {{"dasel.bmp", data / "dasel.bmp"},
                {"dasel.wav", data / "dasel.wav"},
                {"face.bmp", data / "face.bmp"},
                {"korvatmail.ico", icons / "korvatmail.ico"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes made = Made(c.name);
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(made == ReadAll(c.checkedIn)) << "regenerate the file with make_stock_files";
  }
  for (int size : kDesktopIconSizes) {
    const std::string name = DesktopIcon(size);
    SCOPED_TRACE(name);
    const Bytes made = Made(name);
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(made == ReadAll(fs::path(DASEL_DESKTOP_ICON_DIR) / name))
        << "regenerate the file with make_stock_files";
  }
}

// Each desktop icon decodes in FFmpeg's PNG reader to size x size RGBA
// pixels: transparent in the corners, opaque in the middle of the emblem and
// on the ring at the top.
TEST_F(StockFiles, DesktopIconsDecodeToTransparentCornersAroundAnOpaqueEmblem) {
  for (int size : kDesktopIconSizes) {
    const std::string name = DesktopIcon(size);
    SCOPED_TRACE(name);
    const auto decoded = testsupport::RunProgram(
        Dir(), {"ffmpeg", "-v", "error", "-i", name, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
    const Bytes rgba(decoded.output.begin(), decoded.output.end());
    const auto side = static_cast<std::size_t>(size);
    ASSERT_EQ(rgba.size(), side * side * 4);
    auto alpha = [&](std::size_t x, std::size_t y) { return rgba[(y * side + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(side - 1, 0), 0);
    EXPECT_EQ(alpha(0, side - 1), 0);
    EXPECT_EQ(alpha(side - 1, side - 1), 0);
    EXPECT_EQ(alpha(side / 2, side / 2), 255);
    EXPECT_EQ(alpha(side / 2, side / 16), 255);
    // The middle is the white play mark, as in the 32 x 32 icon.
    const std::size_t middle = (side / 2 * side + side / 2) * 4;
    EXPECT_GT(Brightness(rgba, middle), 200);
  }
}

TEST_F(StockFiles, TemplateIsA640By480PalettePictureWithWhiteStampEntry) {
  const Bytes b = Made("dasel.bmp");
  ASSERT_EQ(b.size(), 308278u);
  EXPECT_EQ(Tag(b, 0).substr(0, 2), "BM");
  EXPECT_EQ(Le32(b, 2), 308278u);  // bfSize
  EXPECT_EQ(Le32(b, 10), 1078u);   // bfOffBits
  EXPECT_EQ(Le32(b, 14), 40u);     // biSize
  EXPECT_EQ(Le32(b, 18), 640u);    // biWidth
  EXPECT_EQ(Le32(b, 22), 480u);    // biHeight, positive: bottom-up
  EXPECT_EQ(Le16(b, 26), 1u);      // biPlanes
  EXPECT_EQ(Le16(b, 28), 8u);      // biBitCount
  EXPECT_EQ(Le32(b, 30), 0u);      // biCompression
  EXPECT_EQ(Le32(b, 46), 256u);    // biClrUsed

  const std::size_t stamp = 54 + 4 * 255;
  EXPECT_EQ(Le32(b, stamp), 0x00FFFFFFu);
  const std::size_t leadIn = 54 + 4 * 240;
  EXPECT_NE(Le32(b, leadIn), Le32(b, stamp)) << "the lead-in must differ from the stamp colour";

  // Only stamped pixels may carry the stamp index, and the picture must be
  // more than one flat colour.
  std::size_t stampPixels = 0;
  std::vector<bool> used(256, false);
  for (std::size_t i = 1078; i < b.size(); ++i) {
    stampPixels += b[i] == 255 ? 1 : 0;
    used[b[i]] = true;
  }
  EXPECT_EQ(stampPixels, 0u);
  EXPECT_GT(std::count(used.begin(), used.end(), true), 50);
}

TEST_F(StockFiles, SoundIsSixSecondsOfAudibleUnclippedPcm) {
  const Bytes b = Made("dasel.wav");
  ASSERT_GE(b.size(), 44u);
  EXPECT_EQ(Tag(b, 0), "RIFF");
  EXPECT_EQ(Le32(b, 4), b.size() - 8);
  EXPECT_EQ(Tag(b, 8), "WAVE");
  EXPECT_EQ(Tag(b, 12), "fmt ");
  EXPECT_EQ(Le32(b, 16), 16u);     // chunk size
  EXPECT_EQ(Le16(b, 20), 1u);      // PCM
  EXPECT_EQ(Le16(b, 22), 1u);      // channels
  EXPECT_EQ(Le32(b, 24), 22050u);  // samples per second
  EXPECT_EQ(Le32(b, 28), 44100u);  // bytes per second
  EXPECT_EQ(Le16(b, 32), 2u);      // block align
  EXPECT_EQ(Le16(b, 34), 16u);     // bits per sample
  EXPECT_EQ(Tag(b, 36), "data");
  const std::uint32_t dataSize = Le32(b, 40);
  EXPECT_GE(dataSize, 264600u);
  ASSERT_EQ(b.size(), 44u + dataSize);

  // The part the clip uses (the first 264600 bytes): loud enough to hear,
  // peaking below full scale, and starting and ending at rest so that the
  // silence around it in the clip joins without a click.
  std::int32_t peak = 0;
  double energy = 0.0;
  for (std::size_t at = 44; at < 44 + 264600; at += 2) {
    const std::int32_t s = Sample(b, at);
    peak = std::max(peak, s < 0 ? -s : s);
    energy += static_cast<double>(s) * s;
  }
  EXPECT_GT(peak, 16384);                         // above -6 dBFS
  EXPECT_LT(peak, 32767);                         // never at the rails
  EXPECT_GT(energy / 132300.0, 1000.0 * 1000.0);  // RMS above about -30 dBFS
  EXPECT_EQ(Sample(b, 44), 0);
  EXPECT_EQ(Sample(b, 44 + 264598), 0);
}

TEST_F(StockFiles, FaceIsABottomUpOneBitMarkThatFitsThePicture) {
  const Bytes b = Made("face.bmp");
  ASSERT_GE(b.size(), 62u);
  EXPECT_EQ(Tag(b, 0).substr(0, 2), "BM");
  const std::uint32_t offBits = Le32(b, 10);
  EXPECT_EQ(Le32(b, 14), 40u);
  const auto width = static_cast<std::int32_t>(Le32(b, 18));
  const auto height = static_cast<std::int32_t>(Le32(b, 22));
  EXPECT_GE(width, 1);
  EXPECT_LE(width, 640);
  EXPECT_GE(height, 1);  // positive: a top-down face would be passed over
  EXPECT_LE(height, 480);
  EXPECT_EQ(Le16(b, 28), 1u);
  EXPECT_EQ(Le32(b, 30), 0u);
  EXPECT_EQ(Le32(b, 54), 0x00000000u);  // entry 0 black
  EXPECT_EQ(Le32(b, 58), 0x00FFFFFFu);  // entry 1 white
  const std::size_t stride = static_cast<std::size_t>((width + 31) / 32 * 4);
  ASSERT_EQ(b.size(), offBits + stride * static_cast<std::size_t>(height));
  EXPECT_EQ(Le32(b, 2), b.size());

  std::size_t white = 0;
  for (std::int32_t row = 0; row < height; ++row)
    for (std::int32_t x = 0; x < width; ++x)
      white +=
          (b[offBits + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(x / 8)] >>
           (7 - x % 8)) &
          1;
  const std::size_t all = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  EXPECT_GT(white, all / 20);  // a visible mark
  EXPECT_LT(white, all / 2);   // drawn in lines, not a filled block
  EXPECT_EQ(b[offBits] & 0x80, 0) << "the corner outside the face must stay transparent";
}

TEST_F(StockFiles, IconIsOne32By32SixteenColourImageWithTransparentCorners) {
  const Bytes b = Made("korvatmail.ico");
  ASSERT_GE(b.size(), 22u + 40u);
  EXPECT_EQ(Le16(b, 0), 0u);   // reserved
  EXPECT_EQ(Le16(b, 2), 1u);   // icon
  EXPECT_EQ(Le16(b, 4), 1u);   // one image
  EXPECT_EQ(b[6], 32u);        // width
  EXPECT_EQ(b[7], 32u);        // height
  EXPECT_EQ(b[8], 16u);        // colours
  EXPECT_EQ(Le16(b, 12), 4u);  // bits per pixel
  const std::uint32_t bytes = Le32(b, 14);
  const std::uint32_t offset = Le32(b, 18);
  ASSERT_EQ(offset + bytes, b.size());
  ASSERT_EQ(bytes, 40u + 16u * 4u + 32u * 16u + 32u * 4u);
  EXPECT_EQ(Le32(b, offset), 40u);
  EXPECT_EQ(Le32(b, offset + 4), 32u);
  EXPECT_EQ(Le32(b, offset + 8), 64u);  // colour image and mask
  EXPECT_EQ(Le16(b, offset + 12), 1u);
  EXPECT_EQ(Le16(b, offset + 14), 4u);

  // The AND mask (bottom-up, 4 bytes a row): set in the corners, clear in
  // the middle of the emblem.
  const std::size_t mask = offset + 40 + 64 + 32 * 16;
  auto transparent = [&](int x, int yFromTop) {
    const std::size_t row = mask + static_cast<std::size_t>(31 - yFromTop) * 4;
    return ((b[row + static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1) != 0;
  };
  EXPECT_TRUE(transparent(0, 0));
  EXPECT_TRUE(transparent(31, 0));
  EXPECT_TRUE(transparent(0, 31));
  EXPECT_TRUE(transparent(31, 31));
  EXPECT_FALSE(transparent(16, 16));
  EXPECT_FALSE(transparent(16, 1));
}

TEST_F(StockFiles, FailsWithoutAFolderOrWhenTheFolderIsMissing) {
  const testsupport::ScratchDir scratch;
  const fs::path missing = scratch / "nowhere";
  EXPECT_NE(RunTool({}), 0);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{missing.string()},
        std::vector<std::string>{scratch.path().string(), scratch.path().string(),
                                 missing.string()}}) {
    SCOPED_TRACE(arguments.back());
    EXPECT_NE(RunTool(arguments), 0);
  }
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
