// Faces from any picture: what the converted BMP holds, that the generator
// stamps a converted picture exactly as the same picture saved as an
// uncompressed BMP, and what the dialog says of a file it cannot use.
#include "face_picture.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QFileSystemModel>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <functional>
#include <map>

#include "bitmap_check.h"
#include "clipfile/byte_order.h"
#include "clipfile/dib_image.h"
#include "dialog_template.h"
#include "dialog_test_support.h"
#include "korvatmail_dlg.h"

namespace fs = std::filesystem;

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;

// ---- What the converted face holds

struct ConversionCase {
  const char* name;
  std::function<QImage()> picture;
  QSize size;                                        // of the face
  int depth;                                         // bits a pixel of the face
  std::function<std::uint32_t(int x, int y)> color;  // 0xRRGGBB of face pixel (x, y)
};

void PrintTo(const ConversionCase& c, std::ostream* out) {
  *out << c.name;
}

QImage Row(QImage::Format format, const std::vector<QRgb>& pixels) {
  QImage image(int(pixels.size()), 1, format);
  for (int x = 0; x < image.width(); ++x) image.setPixel(x, 0, pixels[size_t(x)]);
  return image;
}

QImage Filled(int width, int height, const std::function<QRgb(int, int)>& color) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, color(x, y));
  return image;
}

std::function<std::uint32_t(int, int)> InOrder(std::vector<std::uint32_t> colors) {
  return [colors](int x, int) { return colors[size_t(x)]; };
}

class FaceConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(FaceConversionTest, GeneratorReadsTheFaceWithItsWhiteExactlyWhereThePictureHasIt) {
  const ConversionCase& c = GetParam();
  const std::vector<std::uint8_t> bytes = FaceBmpFromPicture(c.picture());
  // The generator's own reader and its own rule for a face it stamps.
  testsupport::ScratchDir scratch;
  const std::string file = (scratch / "face.bmp").string();
  testsupport::WriteFile(file, bytes);
  EXPECT_TRUE(GeneratorStampsAsIs(file));
  const std::optional<DibImage> face = LoadDib(file.c_str());
  ASSERT_TRUE(face);
  ASSERT_EQ(DibWidth(*face), c.size.width());
  ASSERT_EQ(DibHeight(*face), c.size.height());  // positive: bottom-up
  EXPECT_EQ(GetLe16(&face->bytes[28]), std::uint32_t(c.depth));
  EXPECT_EQ(GetLe32(&face->bytes[30]), 0u);  // uncompressed
  int wrong = 0;
  for (int y = 0; y < c.size.height(); ++y)
    for (int x = 0; x < c.size.width(); ++x)
      if (DibGetColor(*face, x, y) != c.color(x, y) && ++wrong <= 3)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex
                      << DibGetColor(*face, x, y) << ", not " << c.color(x, y);
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, FaceConversionTest,
    testing::Values(
        ConversionCase{"FewColoursGetAPaletteAndNearWhiteStaysOffWhite",
                       [] {
                         return Row(QImage::Format_RGB32,
                                    {kWhite, 0xFF000000, 0xFFFF0000, 0xFFFEFFFF, 0xFFFFFFFE});
                       },
                       {5, 1},
                       8,
                       InOrder({0xFFFFFF, 0, 0xFF0000, 0xFEFFFF, 0xFFFFFE})},
        ConversionCase{
            "TwoHundredFiftySixColoursStillGetAPalette",
            [] { return Filled(16, 16, [](int x, int y) { return qRgb(0, y, 16 * y + x); }); },
            {16, 16},
            8,
            [](int x, int y) { return std::uint32_t(y << 8 | (16 * y + x)); }},
        ConversionCase{
            "TwoHundredFiftySevenColoursAreTrueColour",
            [] { return Filled(257, 1, [](int x, int) { return qRgb(x / 256, 0, x % 256); }); },
            {257, 1},
            24,
            [](int x, int) { return std::uint32_t((x / 256) << 16 | (x % 256)); }},
        // Laid on black: only an opaque white pixel stays white.
        ConversionCase{"TransparentPixelsAreLaidOnBlackAndNeverBecomeWhite",
                       [] {
                         return Row(QImage::Format_ARGB32,
                                    {qRgba(255, 255, 255, 0), qRgba(255, 255, 255, 254), kWhite,
                                     qRgba(255, 0, 0, 128)});
                       },
                       {4, 1},
                       8,
                       InOrder({0, 0xFEFEFE, 0xFFFFFF, 0x800000})},
        ConversionCase{"SixteenBitChannelsShortOfFullAreNotWhite",
                       [] {
                         QImage image(3, 1, QImage::Format_RGBA64);
                         image.setPixelColor(0, 0, QColor::fromRgba64(65535, 65535, 65535, 65535));
                         image.setPixelColor(1, 0, QColor::fromRgba64(65535, 65534, 65535, 65535));
                         image.setPixelColor(2, 0, QColor::fromRgba64(65535, 65535, 65535, 65534));
                         return image;
                       },
                       {3, 1},
                       8,
                       InOrder({0xFFFFFF, 0xFFFEFF, 0xFEFEFE})},
        // Scaling picks whole pixels: a 2×2 checkerboard of white and
        // near-white halves into a 1×1 one, with no blended colour.
        ConversionCase{"LargePictureIsHalvedToTheFrameWithoutBlending",
                       [] {
                         return Filled(1280, 960, [](int x, int y) {
                           return (x / 2 + y / 2) % 2 ? 0xFFFEFEFE : kWhite;
                         });
                       },
                       {640, 480},
                       8,
                       [](int x, int y) { return (x + y) % 2 ? 0xFEFEFEu : 0xFFFFFFu; }},
        ConversionCase{"WidePictureFitsTheFrameWidthKeepingItsAspect",
                       [] {
                         return Filled(2000, 100,
                                       [](int x, int) { return x < 1000 ? kWhite : 0xFF336699; });
                       },
                       {640, 32},
                       8,
                       [](int x, int) { return x < 320 ? 0xFFFFFFu : 0x336699u; }},
        ConversionCase{"TallPictureFitsTheFrameHeightKeepingItsAspect",
                       [] {
                         return Filled(100, 2000,
                                       [](int, int y) { return y < 1000 ? kWhite : 0xFF000000; });
                       },
                       {24, 480},
                       8,
                       [](int, int y) { return y < 240 ? 0xFFFFFFu : 0u; }},
        ConversionCase{"PanoramaOnePixelHighKeepsOneRow",
                       [] { return Filled(6400, 1, [](int, int) { return kWhite; }); },
                       {640, 1},
                       8,
                       [](int, int) { return 0xFFFFFFu; }},
        ConversionCase{"PictureOfTheFrameSizeKeepsItsSize",
                       [] {
                         return Filled(640, 480,
                                       [](int x, int y) { return x == y ? kWhite : 0xFF000000; });
                       },
                       {640, 480},
                       8,
                       [](int x, int y) { return x == y ? 0xFFFFFFu : 0u; }}),
    [](const testing::TestParamInfo<ConversionCase>& info) {
      return std::string(info.param.name);
    });

TEST(PictureFilterTest, OffersEveryPictureQtReadsThenBmpThenAllFiles) {
  // WebP and TIFF come with Qt's extra image plugins (qt6-image-formats-plugins).
  const QList<QByteArray> formats = QImageReader::supportedImageFormats();
  EXPECT_TRUE(formats.contains("webp")) << "Qt reads no WebP: install qt6-image-formats-plugins";
  const std::vector<FileFilter> filters = PictureFilters();
  ASSERT_EQ(filters.size(), 3u);
  EXPECT_EQ(filters[0].label, QStringLiteral("画像ファイル"));
  ASSERT_FALSE(filters[0].patterns.isEmpty());
  EXPECT_EQ(filters[0].patterns.first(), QStringLiteral("*.bmp"));
  for (const QByteArray& format : formats)
    EXPECT_TRUE(filters[0].patterns.contains(QStringLiteral("*.") + QString::fromLatin1(format)))
        << format.toStdString();
  EXPECT_EQ(filters[1].patterns, QStringList{QStringLiteral("*.bmp")});
  EXPECT_EQ(filters[2].patterns, QStringList{QStringLiteral("*.*")});
}

TEST(PictureFilterTest, QtsFileDialogListsPicturesOfAnyCaseAndFillsTheFileEdit) {
  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
  testsupport::ScratchDir pictures;
  const QImage picture = Filled(8, 8, [](int x, int) { return x < 4 ? kWhite : 0xFF000000; });
  ASSERT_TRUE(picture.save(QString::fromStdString((pictures / "face.png").string()), "PNG"));
  ASSERT_TRUE(picture.save(QString::fromStdString((pictures / "PHOTO.JPG").string()), "JPEG"));
  testsupport::WriteText(pictures / "notes.txt", "not a picture");

  QtPlatform platform(work.path().string());
  CKorvatmailDlg dlg(platform);
  dlg.show();
  QTest::mouseClick(dlg.GetDlgItem(IDC_RADIO_BITMAP), Qt::LeftButton, {}, QPoint(8, 5));
  QStringList listed;
  QString chosenFilter;
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    chosenFilter = dialog->selectedNameFilter();
    auto* model = dialog->findChild<QFileSystemModel*>();
    const QString folder = QString::fromStdString(pictures.path().string());
    dialog->setDirectory(folder);
    // The folder is read in the background: the two pictures, and no more,
    // are listed once it has been read.
    const bool read =
        QTest::qWaitFor([&] { return model && model->rowCount(model->index(folder)) == 2; }, 10000);
    EXPECT_TRUE(read);
    if (model) {
      const QModelIndex root = model->index(folder);
      for (int row = 0; row < model->rowCount(root); ++row)
        listed << model->fileName(model->index(row, 0, root));
    }
    listed.sort();
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText("face.png");
    static_cast<QDialog*>(dialog)->accept();
  });
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_BROWSE), Qt::LeftButton);

  EXPECT_TRUE(chosenFilter.startsWith(QStringLiteral("画像ファイル")))
      << chosenFilter.toStdString();
  EXPECT_EQ(listed, (QStringList{"PHOTO.JPG", "face.png"}));
  EXPECT_EQ(dlg.Item<QLineEdit>(IDC_EDIT_FILE)->text(),
            QString::fromStdString((pictures / "face.png").string()));
  EXPECT_EQ(dlg.Item<QLabel>(IDC_STATIC_HINT)->text(),
            QStringLiteral("真っ白（#FFFFFF）の点だけが押されます。"));
}

// ---- The same face from any file, through the real generator

// A picture of 60×40 with 6 colours: a white face on a blue ground, a
// near-white bar that must not be stamped, red and black marks.
QImage FacePicture() {
  return Filled(60, 40, [](int x, int y) -> QRgb {
    const int dx = x - 24, dy = y - 20;
    if (dx * dx + dy * dy < 150) return (x + y) % 7 ? kWhite : 0xFF000000;
    if (y >= 34 && y < 37) return 0xFFFEFFFF;
    if (x > 50 && y < 8) return 0xFFFF0000;
    if (x == 3) return 0xFF101010;
    return 0xFF3060A0;
  });
}

// BMP files as other programs write them, by hand: the kinds that the
// generator itself does not read.
// The headers, then the table that follows them: palette entries 0x00RRGGBB
// or bit-field masks, each a little-endian word.
std::vector<std::uint8_t> BmpHeaders(int width, int height, int depth, std::uint32_t compression,
                                     const std::vector<std::uint32_t>& table,
                                     std::size_t pixelBytes, std::size_t paletteEntries) {
  const std::size_t offBits = 54 + 4 * table.size();
  std::vector<std::uint8_t> b(offBits, 0);
  b[0] = 'B';
  b[1] = 'M';
  PutLe32(&b[2], std::uint32_t(offBits + pixelBytes));
  PutLe32(&b[10], std::uint32_t(offBits));
  PutLe32(&b[14], 40);
  PutLe32(&b[18], std::uint32_t(width));
  PutLe32(&b[22], std::uint32_t(height));
  PutLe16(&b[26], 1);
  PutLe16(&b[28], std::uint32_t(depth));
  PutLe32(&b[30], compression);
  PutLe32(&b[34], std::uint32_t(pixelBytes));
  PutLe32(&b[46], std::uint32_t(paletteEntries));
  for (std::size_t i = 0; i < table.size(); ++i) PutLe32(&b[54 + 4 * i], table[i]);
  return b;
}

// 8 bits, run-length encoded: runs of one index, each row ended by 0 0,
// the picture by 0 1; rows bottom-up.
std::vector<std::uint8_t> Rle8Bmp(const QImage& picture) {
  std::vector<std::uint32_t> palette;
  std::map<QRgb, std::uint8_t> index;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (index.emplace(picture.pixel(x, y), std::uint8_t(palette.size())).second)
        palette.push_back(picture.pixel(x, y) & 0xFFFFFF);
  std::vector<std::uint8_t> data;
  for (int y = picture.height() - 1; y >= 0; --y) {
    for (int x = 0; x < picture.width();) {
      const QRgb color = picture.pixel(x, y);
      int run = 1;
      while (x + run < picture.width() && run < 255 && picture.pixel(x + run, y) == color) ++run;
      data.insert(data.end(), {std::uint8_t(run), index[color]});
      x += run;
    }
    data.insert(data.end(), {0, 0});
  }
  data.insert(data.end(), {0, 1});
  std::vector<std::uint8_t> file =
      BmpHeaders(picture.width(), picture.height(), 8, 1, palette, data.size(), palette.size());
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// 24 bits with a negative height: the top row first.
std::vector<std::uint8_t> TopDownBmp(const QImage& picture) {
  const std::size_t stride = (3 * std::size_t(picture.width()) + 3) / 4 * 4;
  std::vector<std::uint8_t> file = BmpHeaders(picture.width(), -picture.height(), 24, 0, {},
                                              stride * std::size_t(picture.height()), 0);
  for (int y = 0; y < picture.height(); ++y) {
    std::vector<std::uint8_t> row(stride, 0);
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb color = picture.pixel(x, y);
      row[3 * size_t(x)] = std::uint8_t(qBlue(color));
      row[3 * size_t(x) + 1] = std::uint8_t(qGreen(color));
      row[3 * size_t(x) + 2] = std::uint8_t(qRed(color));
    }
    file.insert(file.end(), row.begin(), row.end());
  }
  return file;
}

// A channel of c (8 bits) as a field under mask holds it, rounded, and
// read back with the field's full value as 255.
struct Field {
  std::uint32_t mask;
  int shift = 0;
  std::uint32_t full = 0;
  explicit Field(std::uint32_t m) : mask(m) {
    while (!((mask >> shift) & 1u)) ++shift;
    full = mask >> shift;
  }
  std::uint32_t Stored(int c) const { return (std::uint32_t(c) * full + 127) / 255; }
  int Read(std::uint32_t stored) const { return int((stored * 255 + full / 2) / full); }
};

// 16 or 32 bits a pixel under the masks of red, green and blue, rows
// bottom-up.
std::vector<std::uint8_t> BitFieldsBmp(const QImage& picture, int depth,
                                       const std::vector<std::uint32_t>& masks) {
  const Field red(masks[0]), green(masks[1]), blue(masks[2]);
  const std::size_t bytes = std::size_t(depth) / 8;
  const std::size_t stride = (bytes * std::size_t(picture.width()) + 3) / 4 * 4;
  std::vector<std::uint8_t> file = BmpHeaders(picture.width(), picture.height(), depth, 3, masks,
                                              stride * std::size_t(picture.height()), 0);
  for (int y = picture.height() - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(stride, 0);
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb color = picture.pixel(x, y);
      const std::uint32_t value = red.Stored(qRed(color)) << red.shift |
                                  green.Stored(qGreen(color)) << green.shift |
                                  blue.Stored(qBlue(color)) << blue.shift;
      for (std::size_t i = 0; i < bytes; ++i)
        row[bytes * std::size_t(x) + i] = std::uint8_t(value >> (8 * i));
    }
    file.insert(file.end(), row.begin(), row.end());
  }
  return file;
}

// The picture as the masks hold it.
QImage HeldUnder(const QImage& picture, const std::vector<std::uint32_t>& masks) {
  const Field red(masks[0]), green(masks[1]), blue(masks[2]);
  QImage held = picture;
  for (int y = 0; y < held.height(); ++y)
    for (int x = 0; x < held.width(); ++x) {
      const QRgb c = held.pixel(x, y);
      held.setPixel(x, y,
                    qRgb(red.Read(red.Stored(qRed(c))), green.Read(green.Stored(qGreen(c))),
                         blue.Read(blue.Stored(qBlue(c)))));
    }
  return held;
}

const std::vector<std::uint32_t> kMasks565{0xF800, 0x07E0, 0x001F};
// Red, green, blue in the top three bytes: the generator, which takes a
// pixel's first three bytes as blue, green and red, would read other colours.
const std::vector<std::uint32_t> kMasksRgbx{0xFF000000, 0x00FF0000, 0x0000FF00};

struct FaceFile {
  const char* name;
  const char* file;
  std::function<void(const QImage&, const std::string& path)> write;
  // What the file holds of the picture; none: all of it.
  std::function<QImage(const QImage&)> held = nullptr;
};

void PrintTo(const FaceFile& f, std::ostream* out) {
  *out << f.name;
}

class FaceClipTest : public testing::TestWithParam<FaceFile> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RealGeneratorWorks()) << "the generator built in the tree (" DASEL_WORKSPACE_DIR
                                         "/daselvideo with its stock files and font) makes no clip";
    CopyWorkspaceWithGenerator(work.path().string());
  }

  // The clip that Create makes in bitmap mode with path in the file edit.
  std::vector<std::uint8_t> ClipWithFace(const std::string& path) {
    FakePlatform platform(work.path().string());
    CKorvatmailDlg dlg(platform);
    dlg.show();
    QTest::mouseClick(dlg.GetDlgItem(IDC_RADIO_BITMAP), Qt::LeftButton, {}, QPoint(8, 5));
    dlg.Item<QLineEdit>(IDC_EDIT_FILE)->setText(QString::fromStdString(path));
    fs::remove(work / "temp.avi");
    QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);
    for (const FakePlatform::Box& box : platform.boxes) ADD_FAILURE() << box.text.toStdString();
    return testsupport::ReadFile(work / "temp.avi");
  }

  testsupport::ScratchDir work;
  testsupport::ScratchDir pictures;  // the user's own folder
  testsupport::WorkingDir in_work{work.path()};
};

TEST_P(FaceClipTest, GivesTheClipOfTheSamePictureSavedAsAnUncompressedBmp) {
  const FaceFile& f = GetParam();
  const QImage picture = f.held ? f.held(FacePicture()) : FacePicture();
  const std::string saved = (pictures / "saved.bmp").string();
  ASSERT_TRUE(picture.save(QString::fromStdString(saved), "BMP"));
  // Qt writes a BMP that the generator reads as it is.
  ASSERT_TRUE(GeneratorStampsAsIs(saved));
  const std::string path = (pictures / f.file).string();
  f.write(FacePicture(), path);
  ASSERT_FALSE(GeneratorStampsAsIs(path)) << "the generator would read this one itself";

  const std::vector<std::uint8_t> reference = ClipWithFace(saved);
  ASSERT_GT(reference.size(), 1000000u);
  EXPECT_NE(ClipWithFace(""), reference) << "the face leaves no mark on the clip";
  const std::vector<std::uint8_t> clip = ClipWithFace(path);
  EXPECT_TRUE(clip == reference) << "the clips differ (" << clip.size() << " and "
                                 << reference.size() << " bytes)";
  // The converted face went into the work folder, none into the user's.
  EXPECT_TRUE(fs::is_regular_file(work / kConvertedFaceName));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(pictures.path())) ++files;
  EXPECT_EQ(files, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FaceClipTest,
    testing::Values(FaceFile{"Png", "顔.png",
                             [](const QImage& picture, const std::string& path) {
                               ASSERT_TRUE(picture.save(QString::fromStdString(path), "PNG"));
                             }},
                    FaceFile{"RunLengthEncodedBmp", "rle8.bmp",
                             [](const QImage& picture, const std::string& path) {
                               testsupport::WriteFile(path, Rle8Bmp(picture));
                             }},
                    FaceFile{"TopDownBmp", "top-down.bmp",
                             [](const QImage& picture, const std::string& path) {
                               testsupport::WriteFile(path, TopDownBmp(picture));
                             }},
                    // The 16-bit white is white; the near-white bar is white in 16 bits too.
                    FaceFile{"SixteenBitBmp", "565.bmp",
                             [](const QImage& picture, const std::string& path) {
                               testsupport::WriteFile(path, BitFieldsBmp(picture, 16, kMasks565));
                             },
                             [](const QImage& picture) { return HeldUnder(picture, kMasks565); }},
                    FaceFile{"ThirtyTwoBitBmpWithItsOwnMasks", "rgbx.bmp",
                             [](const QImage& picture, const std::string& path) {
                               testsupport::WriteFile(path, BitFieldsBmp(picture, 32, kMasksRgbx));
                             }},
                    FaceFile{"LosslessWebp", "face.webp",
                             [](const QImage& picture, const std::string& path) {
                               // Quality 100 is lossless in Qt's WebP plugin.
                               ASSERT_TRUE(picture.save(QString::fromStdString(path), "WEBP", 100))
                                   << "Qt writes no WebP: install qt6-image-formats-plugins";
                             }}),
    [](const testing::TestParamInfo<FaceFile>& info) { return std::string(info.param.name); });

// ---- The hint reads headers only

// The bytes this process has read through read() and its kin so far.
std::uint64_t BytesReadSoFar() {
  const std::string io = testsupport::ReadText("/proc/self/io");
  const std::size_t at = io.find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// Noise, so that no format can pack it small.
QImage Noise(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  std::uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      state = state * 1103515245u + 12345u;
      row[x] = 0xFF000000u | (state >> 8);
    }
  }
  return image;
}

struct LargeFaceCase {
  const char* name;
  std::function<void(const std::string& path)> write;
  FaceUse use;
  const char* hint;
};

void PrintTo(const LargeFaceCase& c, std::ostream* out) {
  *out << c.name;
}

class HintReadTest : public testing::TestWithParam<LargeFaceCase> {};

// The hint line follows every keystroke in the file edit: what it says of
// a picture of a megabyte or more comes from its header, read from the first
// few kilobytes of the file (Qt's reader reads its first 16 KiB again for
// each format it asks); the picture is read whole only when Create converts
// it.
TEST_P(HintReadTest, TheHintReadsAPicturesHeaderOnly) {
  const LargeFaceCase& c = GetParam();
  testsupport::ScratchDir dir;
  const std::string path = (dir / "picture").string();
  c.write(path);
  const std::uintmax_t size = fs::file_size(path);
  ASSERT_GT(size, 900000u);
  ASSERT_NE(BytesReadSoFar(), 0u) << "/proc/self/io counts no reads";

  const std::uint64_t before = BytesReadSoFar();
  const FaceCheck check = CheckFace(path);
  const std::uint64_t read = BytesReadSoFar() - before;
  EXPECT_EQ(check.use, c.use);
  EXPECT_EQ(check.hint, QString::fromUtf8(c.hint));
  EXPECT_LT(read, 131072u) << "of " << size << " bytes";

  if (c.use == FaceUse::kConverted) {
    const std::uint64_t beforeCreate = BytesReadSoFar();
    testsupport::ScratchDir work;
    const FaceForRun face = PrepareFace(path, work.path().string());
    EXPECT_TRUE(face.problem.isEmpty()) << face.problem.toStdString();
    EXPECT_GE(BytesReadSoFar() - beforeCreate, size) << "Create reads the picture whole";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, HintReadTest,
    testing::Values(
        LargeFaceCase{"BmpTheGeneratorReads",
                      [](const std::string& path) {
                        ASSERT_TRUE(Noise(640, 480).save(QString::fromStdString(path), "BMP"));
                      },
                      FaceUse::kAsIs, "真っ白（#FFFFFF）の点だけが押されます。"},
        LargeFaceCase{"ThirtyTwoBitBmpWithItsOwnMasks",
                      [](const std::string& path) {
                        testsupport::WriteFile(path, BitFieldsBmp(Noise(640, 480), 32, kMasksRgbx));
                      },
                      FaceUse::kConverted, "真っ白（#FFFFFF）の点だけが押されます。"},
        LargeFaceCase{"TopDownBmp",
                      [](const std::string& path) {
                        testsupport::WriteFile(path, TopDownBmp(Noise(1280, 960)));
                      },
                      FaceUse::kConverted,
                      "1280×960 を 640×480 に縮小します。真っ白（#FFFFFF）の点だけが押されます。"},
        LargeFaceCase{
            "Png",
            [](const std::string& path) {
              ASSERT_TRUE(Noise(1500, 1000).save(QString::fromStdString(path), "PNG"));
            },
            FaceUse::kConverted,
            "1500×1000 を 640×427 に縮小します。真っ白（#FFFFFF）の点だけが押されます。"}),
    [](const testing::TestParamInfo<LargeFaceCase>& info) { return std::string(info.param.name); });

// ---- A file that cannot be used

// A PNG chunk: its length, type and data, and their CRC.
std::string PngChunk(const std::string& type, const std::string& data) {
  const auto big = [](std::uint32_t v) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes += char((v >> shift) & 0xFF);
    return bytes;
  };
  std::uint32_t crc = 0xFFFFFFFF;
  for (char c : type + data) {
    crc ^= std::uint8_t(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return big(std::uint32_t(data.size())) + type + data + big(crc ^ 0xFFFFFFFF);
}

// The start of a PNG file of a picture of width × height, 8-bit RGB: its
// header and an empty first data chunk, where its picture data would start.
std::string PngStart(std::uint32_t width, std::uint32_t height) {
  std::string header;
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header += char((v >> shift) & 0xFF);
  header += std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", "");
}

struct UnusableCase {
  const char* name;
  const char* file;
  const char* says;  // what the message says after the file's name
  std::function<void(const std::string& path)> make;
};

void PrintTo(const UnusableCase& c, std::ostream* out) {
  *out << c.name;
}

class UnusableFaceTest : public testing::TestWithParam<UnusableCase> {
 protected:
  UnusableFaceTest() {
    InstallStandIn(work.path().string());
    testsupport::WriteText("msmincho.ttc", "font");
  }
  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
  FakePlatform platform;
};

TEST_P(UnusableFaceTest, IsNamedInTheHintAndCreateSaysSoInsteadOfMakingAClip) {
  const UnusableCase& c = GetParam();
  const std::string path = (work / c.file).string();
  c.make(path);
  CKorvatmailDlg dlg(platform);
  dlg.show();
  QTest::mouseClick(dlg.GetDlgItem(IDC_RADIO_BITMAP), Qt::LeftButton, {}, QPoint(8, 5));
  dlg.Item<QLineEdit>(IDC_EDIT_FILE)->setText(QString::fromStdString(path));
  const QString says =
      QStringLiteral("「%1」%2").arg(QString::fromUtf8(c.file), QString::fromUtf8(c.says));
  const QString hint = dlg.Item<QLabel>(IDC_STATIC_HINT)->text();
  EXPECT_TRUE(hint.startsWith(QStringLiteral("この画像は使われません"))) << hint.toStdString();
  EXPECT_TRUE(hint.contains(says)) << hint.toStdString();

  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_TRUE(platform.boxes[0].text.startsWith(says)) << platform.boxes[0].text.toStdString();
  EXPECT_EQ(platform.runs, 0);
  EXPECT_FALSE(dlg.GetDlgItem(IDC_BUTTON_PLAY)->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableFaceTest,
    testing::Values(
        // A PNG signature and header start, then nothing a decoder takes.
        UnusableCase{"NotAPicture", "壊れた.png", "は画像として読めません",
                     [](const std::string& path) {
                       testsupport::WriteText(path,
                                              std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) +
                                                  std::string(200, 'Z'));
                     }},
        UnusableCase{"Missing", "ない.jpg", "はありません", [](const std::string&) {}},
        // More than Qt decodes: named as too large, not as broken.
        UnusableCase{
            "TooLargeToDecode", "巨大.png", "は 20000×20000 で、大きすぎて読めません",
            [](const std::string& path) { testsupport::WriteText(path, PngStart(20000, 20000)); }}),
    [](const testing::TestParamInfo<UnusableCase>& info) { return std::string(info.param.name); });

}  // namespace
