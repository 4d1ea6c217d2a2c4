// Stamping faces into the template and assembling a clip's materials.
#include "clip_assembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "clipfile/byte_order.h"
#include "clipfile/dib_image.h"
#include "message_raster.h"
#include "workspace.h"

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::WorkingDir;
using testsupport::WriteFile;

namespace {

// A BMP file image with a 40-byte header. value(x, y) gives each pixel with
// y from the top; for depths up to 8 it is a palette index, above that the
// stored colour 0xRRGGBB (and, at 32 bits, alpha in the top byte).
std::vector<std::uint8_t> BuildBmp(int bits, std::int32_t w, std::int32_t h,
                                   const std::vector<std::uint32_t>& palette,
                                   const std::function<std::uint32_t(int, int)>& value) {
  const std::int32_t rows = h < 0 ? -h : h;
  const std::size_t stride = ((static_cast<std::size_t>(w) * bits + 7) / 8 + 3) / 4 * 4;
  const std::size_t offBits = 54 + 4 * palette.size();
  std::vector<std::uint8_t> b(offBits + stride * rows, 0);
  b[0] = 'B';
  b[1] = 'M';
  PutLe32(&b[2], static_cast<std::uint32_t>(b.size()));
  PutLe32(&b[10], static_cast<std::uint32_t>(offBits));
  PutLe32(&b[14], 40);
  PutLe32(&b[18], static_cast<std::uint32_t>(w));
  PutLe32(&b[22], static_cast<std::uint32_t>(h));
  PutLe16(&b[26], 1);
  PutLe16(&b[28], static_cast<std::uint32_t>(bits));
  PutLe32(&b[46], static_cast<std::uint32_t>(palette.size()));
  for (std::size_t i = 0; i < palette.size(); ++i) {
    b[54 + 4 * i] = palette[i] & 0xFF;
    b[55 + 4 * i] = (palette[i] >> 8) & 0xFF;
    b[56 + 4 * i] = (palette[i] >> 16) & 0xFF;
  }
  for (int y = 0; y < rows; ++y) {
    const std::size_t row = offBits + stride * static_cast<std::size_t>(h > 0 ? rows - 1 - y : y);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = value(x, y);
      if (bits <= 8) {
        const int shift = 8 - (bits * x) % 8 - bits;
        b[row + bits * x / 8] |= static_cast<std::uint8_t>(v << shift);
      } else {
        for (int k = 0; k < bits / 8; ++k) b[row + bits / 8 * x + k] = (v >> (8 * k)) & 0xFF;
      }
    }
  }
  return b;
}

DibImage Canvas() {
  auto picture = CreateDib(FrameWidth, FrameHeight);
  EXPECT_TRUE(picture.has_value());
  return *picture;
}

std::size_t CountStamped(const DibImage& picture) {
  std::size_t n = 0;
  for (int y = 0; y < FrameHeight; ++y)
    for (int x = 0; x < FrameWidth; ++x) n += DibReadPixel(picture, x, y) == StampIndex;
  return n;
}

struct StampCase {
  const char* name;
  std::vector<std::uint8_t> face;
  int expectX0, expectY0;    // where the face's top-left lands
  int whiteX, whiteY;        // one face pixel that must be stamped
  int otherX, otherY;        // one face pixel that must stay as it was
  std::size_t stampedCount;  // pixels set to 255 in all
};

std::vector<StampCase> StampCases() {
  const std::uint32_t kWhite = 0xFFFFFF;
  return {
      // A 1-bit face whose white is palette entry 0: the colour decides, not the index.
      {"OneBitWhiteIsIndexZero",
       BuildBmp(1, 9, 3, {kWhite, 0x000000}, [](int x, int) { return x == 8 ? 0u : 1u; }), 315, 238,
       8, 0, 0, 0, 3},
      // 4 bits, odd width: the last pixel of a row sits in a high nibble.
      {"FourBitOddWidth",
       BuildBmp(4, 5, 2, {0, 0, 0, kWhite},
                [](int x, int y) { return x == 4 && y == 1 ? 3u : 1u; }),
       317, 239, 4, 1, 0, 0, 1},
      // 8 bits: a near-white entry is not white.
      {"EightBitNearWhite",
       BuildBmp(8, 101, 51, {0xFEFFFF, kWhite}, [](int x, int) { return x % 2 == 0 ? 1u : 0u; }),
       269, 214, 100, 50, 99, 50, 51 * 51},
      {"TwentyFourBitFullFrame",
       BuildBmp(24, 640, 480, {}, [](int x, int y) { return x == y ? 0xFFFFFFu : 0xFFFFFEu; }), 0,
       0, 479, 479, 1, 0, 480},
      // 32 bits: the fourth byte never enters the colour.
      {"ThirtyTwoBitAlphaIgnored",
       BuildBmp(32, 2, 1, {}, [](int x, int) { return x == 0 ? 0x00FFFFFFu : 0xFF00FF00u; }), 319,
       239, 0, 0, 1, 0, 1},
      {"OneByOne", BuildBmp(24, 1, 1, {}, [](int, int) { return 0xFFFFFFu; }), 319, 239, 0, 0, 0, 0,
       1},
  };
}

TEST(StampWhitePixels, PlacesFaceCentredAndStampsOnlyPureWhite) {
  for (const StampCase& c : StampCases()) {
    SCOPED_TRACE(c.name);
    auto face = LoadDibFromBytes(c.face);
    ASSERT_TRUE(face.has_value());
    DibImage picture = Canvas();
    StampWhitePixels(picture, *face);
    EXPECT_EQ(DibReadPixel(picture, c.expectX0 + c.whiteX, c.expectY0 + c.whiteY), StampIndex);
    if (c.otherX != c.whiteX || c.otherY != c.whiteY) {
      EXPECT_EQ(DibReadPixel(picture, c.expectX0 + c.otherX, c.expectY0 + c.otherY), 0u);
    }
    EXPECT_EQ(CountStamped(picture), c.stampedCount);
  }
}

TEST(StampWhitePixels, ChangesOnlyPixelData) {
  DibImage picture = Canvas();
  const std::vector<std::uint8_t> before(picture.bytes.begin(),
                                         picture.bytes.begin() + PixelOffset);
  auto face = LoadDibFromBytes(BuildBmp(24, 640, 480, {}, [](int, int) { return 0xFFFFFFu; }));
  ASSERT_TRUE(face.has_value());
  StampWhitePixels(picture, *face);
  EXPECT_EQ(std::vector<std::uint8_t>(picture.bytes.begin(), picture.bytes.begin() + PixelOffset),
            before);
  EXPECT_EQ(CountStamped(picture), 640u * 480u);
}

class AssembleClipTest : public testing::Test {
 protected:
  void SetUp() override { testsupport::CopyWorkspace(dir_.path()); }

  // The composed picture for a face file written with these bytes.
  DibImage AssembleWithFace(const std::vector<std::uint8_t>& face) {
    WriteFile(dir_ / "test-face.bmp", face);
    WorkingDir cwd(dir_.path());
    ClipSettings settings;
    settings.facePath = "test-face.bmp";
    ClipMaterials m = AssembleClip(settings, nullptr);
    EXPECT_TRUE(m.picture && m.leadInFrame && m.soundTrack);
    return m.picture ? *m.picture : DibImage{};
  }

  ScratchDir dir_;
};

// The template as it is, a lead-in frame of index 240, and eight seconds of
// sound: one of silence, the first six seconds of the stock file's data
// (after its 44-byte header), one of silence.
TEST_F(AssembleClipTest, TakesTheTemplateFillsTheLeadInAndBuildsTheSoundTrack) {
  WorkingDir cwd(dir_.path());
  ClipMaterials m = AssembleClip(ClipSettings{}, nullptr);
  ASSERT_TRUE(m.picture && m.leadInFrame && m.soundTrack);
  EXPECT_EQ(m.picture->bytes, testsupport::ReadFile("dasel.bmp"));
  EXPECT_EQ(*m.leadInFrame, std::vector<std::uint8_t>(640 * 480, 240));
  const auto wav = testsupport::ReadFile("dasel.wav");
  ASSERT_GE(wav.size(), 44u + 264600u);
  std::vector<std::uint8_t> track(352800, 0);
  std::copy(wav.begin() + 44, wav.begin() + 44 + 264600, track.begin() + 44100);
  EXPECT_TRUE(*m.soundTrack == track);
  ReleaseClipMaterials(m);
  EXPECT_FALSE(m.picture || m.leadInFrame || m.soundTrack);
  ReleaseClipMaterials(m);  // releasing again passes over what is absent
}

TEST_F(AssembleClipTest, FacesOfUnacceptableSizeArePassedOver) {
  const auto templateBytes = testsupport::ReadFile(dir_ / "dasel.bmp");
  auto white = [](int, int) { return 0xFFFFFFu; };
  const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
      {"TooWide", BuildBmp(24, 641, 1, {}, white)},  {"TooHigh", BuildBmp(24, 1, 481, {}, white)},
      {"TopDown", BuildBmp(24, 4, -4, {}, white)},   {"ZeroHeight", BuildBmp(24, 4, 0, {}, white)},
      {"SixteenBit", BuildBmp(16, 4, 4, {}, white)}, {"NotABitmap", {'h', 'e', 'l', 'l', 'o'}},
  };
  for (const auto& [name, face] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(AssembleWithFace(face).bytes, templateBytes);
  }
}

TEST_F(AssembleClipTest, FaceStampedIntoTemplate) {
  DibImage picture = AssembleWithFace(BuildBmp(24, 1, 1, {}, [](int, int) { return 0xFFFFFFu; }));
  EXPECT_EQ(DibReadPixel(picture, 319, 239), StampIndex);
  auto templ = LoadDib((dir_ / "dasel.bmp").c_str());
  ASSERT_TRUE(templ.has_value());
  DibSetPixel(*templ, 319, 239, StampIndex);
  EXPECT_EQ(picture.bytes, templ->bytes);  // nothing else changed
}

// A face file whose bfSize claims more bytes than it has is used as far as
// it goes when its palette and rows are all there.
TEST_F(AssembleClipTest, FaceWhoseBfSizeOverstatesTheFileIsStamped) {
  for (const std::uint32_t extra : {std::uint32_t{1}, std::uint32_t{1} << 30}) {
    SCOPED_TRACE(extra);
    auto face =
        BuildBmp(8, 3, 1, {0x000000, 0xFFFFFF}, [](int x, int) { return x == 1 ? 1u : 0u; });
    PutLe32(&face[2], static_cast<std::uint32_t>(face.size()) + extra);
    const DibImage picture = AssembleWithFace(face);
    EXPECT_EQ(DibReadPixel(picture, 318 + 1, 239), StampIndex);
    EXPECT_EQ(CountStamped(picture), 1u);
  }
}

// A pixel whose index is past the face's palette is not white; the face's
// other white pixels are still stamped.
TEST_F(AssembleClipTest, FacePixelPastThePaletteIsNotWhiteAndTheRestIsStamped) {
  // 4 x 2 with two entries. The rows follow the palette, so entry 2 would
  // be the bottom row's first bytes, FF FF FF.
  const auto face = BuildBmp(8, 4, 2, {0x000000, 0xFFFFFF}, [](int x, int y) {
    if (y == 0) return x == 0 ? 2u : x == 1 ? 1u : 0u;
    return x < 3 ? 255u : 1u;
  });
  const DibImage picture = AssembleWithFace(face);
  const int x0 = (FrameWidth - 4) / 2;
  const int y0 = (FrameHeight - 2) / 2;
  EXPECT_EQ(DibReadPixel(picture, x0 + 1, y0), StampIndex);
  EXPECT_EQ(DibReadPixel(picture, x0 + 3, y0 + 1), StampIndex);
  EXPECT_NE(DibReadPixel(picture, x0, y0), StampIndex);
  EXPECT_EQ(CountStamped(picture), 2u);
}

TEST_F(AssembleClipTest, FaceAndMessageAreStampedInTheStampColour) {
  WorkingDir cwd(dir_.path());
  FontState font;
  ASSERT_EQ(OpenFont(font), 1);
  ClipSettings settings;
  settings.facePath = "face.bmp";
  settings.message = u"こんにちは";
  settings.marginY = 24;
  ClipMaterials m = AssembleClip(settings, &font);
  const auto message = RenderMessage(font, FrameWidth, FrameHeight, 24, settings.message.c_str());
  CloseFont(font);
  const auto face = LoadDib("face.bmp");
  const auto templ = LoadDib("dasel.bmp");
  ASSERT_TRUE(m.picture && message && face && templ);

  // Index 255 wherever the message has ink or the centred face is pure
  // white; the template's own pixel everywhere else.
  const int faceX = (FrameWidth - DibWidth(*face)) / 2;
  const int faceY = (FrameHeight - DibHeight(*face)) / 2;
  std::size_t ink = 0;
  for (int y = 0; y < FrameHeight; ++y) {
    for (int x = 0; x < FrameWidth; ++x) {
      const bool inked = DibReadPixel(*message, x, y) == 1;
      const bool white = DibGetColor(*face, x - faceX, y - faceY) == 0xFFFFFF;
      ink += inked;
      ASSERT_EQ(DibReadPixel(*m.picture, x, y),
                inked || white ? StampIndex : DibReadPixel(*templ, x, y))
          << x << ", " << y;
    }
  }
  EXPECT_GT(ink, 0u);
  EXPECT_TRUE(std::equal(templ->bytes.begin(), templ->bytes.begin() + PixelOffset,
                         m.picture->bytes.begin()));
}

TEST_F(AssembleClipTest, MissingStockFilesLeaveMaterialsAbsent) {
  WorkingDir cwd(dir_.path());
  fs::remove("dasel.wav");
  ClipMaterials noSound = AssembleClip(ClipSettings{}, nullptr);
  EXPECT_TRUE(noSound.picture && noSound.leadInFrame);
  EXPECT_FALSE(noSound.soundTrack);
  fs::remove("dasel.bmp");
  ClipMaterials noPicture = AssembleClip(ClipSettings{}, nullptr);
  EXPECT_FALSE(noPicture.picture);
  EXPECT_TRUE(noPicture.leadInFrame);
}

}  // namespace
