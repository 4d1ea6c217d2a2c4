// The preview's pictures: decoded frames made opaque whatever their format,
// and frames read straight from a clip file.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>

#include "clip_frames.h"
#include "dialog_test_support.h"
#include "preview_window.h"

namespace {

// A format with alpha, and where in each pixel's bytes the alpha lies.
struct AlphaFormat {
  const char* name;
  QImage::Format format;
  int bytesPerPixel;
  int alphaByte;            // the byte that holds (the top of) alpha
  unsigned char alphaMask;  // its bits that are alpha
};

void PrintTo(const AlphaFormat& c, std::ostream* out) {
  *out << c.name;
}

class OpaqueImageTest : public testing::TestWithParam<AlphaFormat> {};

// A palette's colours with the reserved byte 0 come out of a decoder as
// pixels of alpha 0; drawn as they are, they vanish (a black preview).
TEST_P(OpaqueImageTest, ColoursKeptBesideAlphaZeroShowOpaque) {
  const AlphaFormat& f = GetParam();
  const QRgb colours[] = {qRgb(0x0E, 0x12, 0x2E), qRgb(0xFF, 0xFF, 0xFF), qRgb(0x80, 0x40, 0x20)};
  QImage image(3, 2, f.format);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) image.setPixelColor(x, y, QColor(colours[x]));
  // Then alpha 0, the colour bytes left as they are.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      image.scanLine(y)[x * f.bytesPerPixel + f.alphaByte] &= static_cast<uchar>(~f.alphaMask);

  const QImage opaque = OpaqueImage(image);
  ASSERT_FALSE(opaque.hasAlphaChannel());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const QRgb got = opaque.pixel(x, y);
      EXPECT_EQ(qAlpha(got), 255);
      EXPECT_NEAR(qRed(got), qRed(colours[x]), 1) << x;
      EXPECT_NEAR(qGreen(got), qGreen(colours[x]), 1) << x;
      EXPECT_NEAR(qBlue(got), qBlue(colours[x]), 1) << x;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, OpaqueImageTest,
    testing::Values(
        AlphaFormat{"Argb32", QImage::Format_ARGB32, 4, 3, 0xFF},
        AlphaFormat{"Rgba8888", QImage::Format_RGBA8888, 4, 3, 0xFF},
        // The colours of a premultiplied format are kept as they are, not
        // multiplied out to black by an alpha of 0.
        AlphaFormat{"Argb32Premultiplied", QImage::Format_ARGB32_Premultiplied, 4, 3, 0xFF},
        AlphaFormat{"Rgba8888Premultiplied", QImage::Format_RGBA8888_Premultiplied, 4, 3, 0xFF},
        AlphaFormat{"Rgba64Premultiplied", QImage::Format_RGBA64_Premultiplied, 8, 6, 0xFF},
        AlphaFormat{"A2rgb30Premultiplied", QImage::Format_A2RGB30_Premultiplied, 4, 3, 0xC0}),
    [](const testing::TestParamInfo<AlphaFormat>& info) { return std::string(info.param.name); });

TEST(ClipFramesTest, RealClipIsIndexedAndItsFramesRead) {
  ASSERT_TRUE(RealGeneratorWorks());
  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
  ASSERT_TRUE(CopyWorkspaceWithGenerator(work.path().string()));
  ASSERT_EQ(testsupport::RunProgram(work.path(), {(work / "daselvideo").string(), "-o", "clip.avi"})
                .exitCode,
            0);
  const std::optional<ClipFrames> clip = IndexClip("clip.avi");
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->width, 640);
  EXPECT_EQ(clip->height, 480);
  EXPECT_EQ(clip->frames.size(), 40u);
  // After the first data chunk at 4096, a fifth of a second of sound.
  EXPECT_EQ(clip->frames[0].offset, 4096u + 8u + 8820u + 8u);
  // Five frames a second: 1 s is frame 5, the end is the last frame.
  EXPECT_EQ(clip->FrameAt(0), 0);
  EXPECT_EQ(clip->FrameAt(999999), 4);
  EXPECT_EQ(clip->FrameAt(1000000), 5);
  EXPECT_EQ(clip->FrameAt(60000000), 39);

  // The lead-in is one colour; the picture is the template's.
  const QImage leadIn = ReadClipFrame(*clip, 0);
  ASSERT_EQ(leadIn.size(), QSize(640, 480));
  EXPECT_EQ(leadIn.pixel(0, 0), leadIn.pixel(639, 479));
  EXPECT_EQ(leadIn.pixel(0, 0), clip->palette[240]);
  const QImage picture = ReadClipFrame(*clip, 5);
  EXPECT_NE(picture, leadIn);
  EXPECT_EQ(picture, ReadClipFrame(*clip, 39));
  EXPECT_TRUE(ReadClipFrame(*clip, 40).isNull());

  // Cut short: the frames past the end are gone, and none is read wrong.
  const std::string bytes = testsupport::ReadText("clip.avi");
  testsupport::WriteText("short.avi", bytes.substr(0, clip->frames[6].offset + 100));
  EXPECT_FALSE(IndexClip("short.avi"));
  testsupport::WriteText("other.avi", "RIFF\x04\0\0\0WAVE");
  EXPECT_FALSE(IndexClip("other.avi"));
  EXPECT_FALSE(IndexClip("missing.avi"));
}

}  // namespace
