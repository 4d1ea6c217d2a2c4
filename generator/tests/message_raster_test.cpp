// The vertical message rasteriser: font opening, the column's geometry as
// the real font renders it, double-width Latin, horizontal punctuation forms,
// length limits, and glyph boxes that reach past the picture's edges.
#include "message_raster.h"

#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "clipfile/dib_image.h"
#include "workspace.h"

namespace {

namespace fs = std::filesystem;

// The path is fixed at build time by DASEL_WORKSPACE_DIR, so tests that open this font do not
// depend on the working directory.
const std::string kWorkspaceFont = std::string(DASEL_WORKSPACE_DIR) + "/msmincho.ttc";

constexpr std::int32_t kWidth = 640;
constexpr std::int32_t kHeight = 480;
// Left free at both ends of the column, so the usable height is 480 - 2 * 24 = 432. Most expected
// figures below follow from it: n characters get a cell of 432 / n, rounded down.
constexpr std::int32_t kMargin = 24;

// Smallest rectangle holding every non-zero pixel of a region.
struct InkBox {
  // The bounds start inside out, so the first inked pixel replaces all four of them. They mean
  // nothing while count is 0.
  std::int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
  std::int64_t count = 0;
  // The test on count matters: on an empty box maxX - minX would overflow a 32-bit integer.
  std::int32_t Width() const { return count ? maxX - minX + 1 : 0; }
  std::int32_t Height() const { return count ? maxY - minY + 1 : 0; }
};

// x1 and y1 are exclusive. The region is clipped to the picture first, so callers may pass a cell
// that reaches past an edge. Any non-zero value counts as ink, not just 1.
InkBox FindInk(const DibImage& image, std::int32_t x0, std::int32_t y0, std::int32_t x1,
               std::int32_t y1) {
  InkBox box;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, DibWidth(image));
  y1 = std::min(y1, DibHeight(image));
  for (std::int32_t y = y0; y < y1; ++y) {
    for (std::int32_t x = x0; x < x1; ++x) {
      if (DibReadPixel(image, x, y) == 0) continue;
      box.minX = std::min(box.minX, x);
      box.maxX = std::max(box.maxX, x);
      box.minY = std::min(box.minY, y);
      box.maxY = std::max(box.maxY, y);
      ++box.count;
    }
  }
  return box;
}

InkBox FindInk(const DibImage& image) {
  return FindInk(image, 0, 0, DibWidth(image), DibHeight(image));
}

// Reads the stored pixel values rather than their colours, so a grey coverage value copied
// straight from a glyph would show up here as something above 1.
bool OnlyZeroAndOne(const DibImage& image) {
  for (std::int32_t y = 0; y < DibHeight(image); ++y) {
    for (std::int32_t x = 0; x < DibWidth(image); ++x) {
      if (DibReadPixel(image, x, y) > 1) return false;
    }
  }
  return true;
}

// The font opened with FreeType directly, beside the rasteriser: what the
// rasteriser's pictures are checked against.
class DirectFace {
 public:
  // A failure is not reported here: get() then returns null, and the tests or helpers that use the
  // face have to check for it.
  explicit DirectFace(const char* path, FT_Long index = 0) {
    if (FT_Init_FreeType(&library_) != 0) return;
    if (FT_New_Face(library_, path, index, &face_) != 0) face_ = nullptr;
  }
  ~DirectFace() {
    // The face belongs to the library, so it is released first. After FT_Done_FreeType its handle
    // would no longer be valid.
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  // The destructor releases both handles, so a copy would release them a second time.
  DirectFace(const DirectFace&) = delete;
  DirectFace& operator=(const DirectFace&) = delete;
  FT_Face get() const { return face_; }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// The glyph box of one character rendered directly at the given pixel size:
// its top row relative to the baseline and its number of rows.
struct DirectBox {
  std::int32_t top = 0;
  std::uint32_t rows = 0;
};
// Returns an empty box when the size or the character is refused. The bitmap belongs to the face's
// glyph slot and is replaced by the next load, so the two figures are copied out at once.
DirectBox DirectGlyphBox(FT_Face face, FT_UInt pixelWidth, FT_UInt pixelHeight, FT_ULong code) {
  if (FT_Set_Pixel_Sizes(face, pixelWidth, pixelHeight) != 0) return {};
  if (FT_Load_Char(face, code, FT_LOAD_RENDER) != 0) return {};
  return {face->glyph->bitmap_top, face->glyph->bitmap.rows};
}

// Width of the ink of one glyph rendered directly at the given pixel size.
std::int32_t DirectInkWidth(FT_Face face, FT_UInt pixelWidth, FT_UInt pixelHeight, FT_ULong code) {
  // -1 means the width could not be measured, which is distinct from 0 for a glyph without ink.
  // Callers compare against a positive width, so a failed measurement cannot pass as a match.
  if (face == nullptr) return -1;
  if (FT_Set_Pixel_Sizes(face, pixelWidth, pixelHeight) != 0) return -1;
  if (FT_Load_Char(face, code, FT_LOAD_RENDER) != 0) return -1;
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  // The loop below reads one byte per pixel, which holds only for the 8-bit gray mode.
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return -1;
  std::int32_t minX = INT32_MAX, maxX = -1;
  for (unsigned r = 0; r < bitmap.rows; ++r) {
    for (unsigned i = 0; i < bitmap.width; ++i) {
      if (bitmap.buffer[static_cast<std::size_t>(r) * static_cast<std::size_t>(bitmap.pitch) + i] ==
          0) {
        continue;
      }
      minX = std::min<std::int32_t>(minX, static_cast<std::int32_t>(i));
      maxX = std::max<std::int32_t>(maxX, static_cast<std::int32_t>(i));
    }
  }
  // Measures from the first to the last inked column, so blank columns at the sides of the bitmap
  // are left out, just as InkBox::Width leaves them out of the rendered picture.
  return maxX < 0 ? 0 : maxX - minX + 1;
}

class MessageRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body but not TearDown, so CloseFont must also accept
    // a state that was never opened; FontOpenTest checks that it does.
    ASSERT_EQ(OpenFont(font_, kWorkspaceFont.c_str()), 1) << "no font at " << kWorkspaceFont;
  }
  void TearDown() override { CloseFont(font_); }

  FontState font_;
  // A separate FreeType instance, so setting pixel sizes on it cannot disturb the face held by
  // font_.
  DirectFace direct_{kWorkspaceFont.c_str()};
};

// --- Geometry ---------------------------------------------------------------

struct GeometryRow {
  int n;
  // The first baseline is top + baseline, the last is top + (n - 1) * cell + baseline. For five
  // characters: cell 432 / 5 = 86, left (640 - 86) / 2 = 277, top (480 - 5 * 86) / 2 = 25, first
  // baseline 25 + 75 = 100, last 25 + 344 + 75 = 444.
  std::int64_t cell, baseline, left, top, firstBaseline, lastBaseline;
};

TEST_F(MessageRenderTest, ColumnGeometryForOneToNineCharacters) {
  const GeometryRow table[] = {
      {1, 432, 378, 104, 24, 402, 402}, {2, 216, 189, 212, 24, 213, 429},
      {3, 144, 126, 248, 24, 150, 438}, {4, 108, 94, 266, 24, 118, 442},
      {5, 86, 75, 277, 25, 100, 444},   {6, 72, 63, 284, 24, 87, 447},
      {7, 61, 53, 289, 26, 79, 445},    {8, 54, 47, 293, 24, 71, 449},
      {9, 48, 42, 296, 24, 66, 450},
  };
  // Nine characters, of which each row takes the first n. All lie above U+00FF, so none is set at
  // double width and pixelWidth must equal the cell.
  const std::u16string characters = u"漢字の縦書き文章永";
  for (const GeometryRow& row : table) {
    SCOPED_TRACE("characters: " + std::to_string(row.n));
    const std::u16string text = characters.substr(0, static_cast<std::size_t>(row.n));
    const auto layout = LayOutMessage(kWidth, kHeight, kMargin, row.n);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->cell, row.cell);
    EXPECT_EQ(layout->baseline, row.baseline);
    EXPECT_EQ(layout->left, row.left);
    EXPECT_EQ(layout->top, row.top);
    EXPECT_EQ(PlaceGlyph(*layout, 0, text.front()).baselineY, row.firstBaseline);
    EXPECT_EQ(PlaceGlyph(*layout, row.n - 1, text.back()).baselineY, row.lastBaseline);
    const auto picture = RenderMessage(font_, kWidth, kHeight, kMargin, text.c_str());
    ASSERT_TRUE(picture);

    for (int j = 0; j < row.n; ++j) {
      SCOPED_TRACE("character " + std::to_string(j));
      const GlyphPlacement glyph = PlaceGlyph(*layout, j, text[static_cast<std::size_t>(j)]);
      EXPECT_EQ(glyph.penX, row.left);
      EXPECT_EQ(glyph.baselineY, row.top + j * row.cell + row.baseline);
      EXPECT_EQ(glyph.pixelWidth, row.cell);
      EXPECT_EQ(glyph.pixelHeight, row.cell);

      // The glyph's ink lies in its own cell (a pixel or two of hinting
      // aside) and nowhere else.
      const auto cellTop = static_cast<std::int32_t>(row.top + j * row.cell);
      const auto cellLeft = static_cast<std::int32_t>(row.left);
      const auto cell = static_cast<std::int32_t>(row.cell);
      // The band spans the whole picture width, so ink that strays sideways out of the column is
      // found too.
      const InkBox ink = FindInk(*picture, 0, cellTop, kWidth, cellTop + cell);
      ASSERT_GT(ink.count, 0);
      EXPECT_GE(ink.minX, cellLeft - 2);
      // maxX is inclusive and the cell's last column is cellLeft + cell - 1, so this allows two
      // pixels beyond the cell, the same as on the left.
      EXPECT_LE(ink.maxX, cellLeft + cell + 1);
    }
    const InkBox all = FindInk(*picture);
    // Ink spilling into a neighbouring cell is not told apart by the loop above, but ink above the
    // first cell or below the last one is caught here, with the same two pixels of tolerance.
    EXPECT_GE(all.minY, row.top - 2);
    EXPECT_LE(all.maxY, row.top + row.n * row.cell + 1);
  }
}

TEST(MessageLayoutTest, RefusesColumnsWithoutRoomOrTooLarge) {
  // No room: the cell would be zero or negative.
  EXPECT_FALSE(LayOutMessage(kWidth, kHeight, 240, 1));
  // 480 - 2 * 239 leaves 2 rows; shared by three characters, the division gives a cell of 0.
  EXPECT_FALSE(LayOutMessage(kWidth, kHeight, 239, 3));
  // Twice this margin does not fit in 32 bits, so the layout has to work in a wider type to arrive
  // at a negative cell.
  EXPECT_FALSE(LayOutMessage(kWidth, kHeight, INT32_MAX, 1));
  // Too large to render: more than kMaxMessageCell pixels.
  EXPECT_FALSE(LayOutMessage(kWidth, kHeight, INT32_MIN, 1));
  // 480 + 2 * 1809 = 4098, two above the limit. Margins move the cell of a single character in
  // steps of two, so -1808 below gives exactly 4096.
  EXPECT_FALSE(LayOutMessage(kWidth, kHeight, -1809, 1));  // cell 4098
  // The smallest and largest cells that are drawn.
  ASSERT_TRUE(LayOutMessage(kWidth, kHeight, 239, 2));
  // The same margin that was refused for three characters: 2 rows for two characters give one
  // pixel each.
  EXPECT_EQ(LayOutMessage(kWidth, kHeight, 239, 2)->cell, 1);
  const auto largest = LayOutMessage(kWidth, kHeight, -1808, 1);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->cell, kMaxMessageCell);
  EXPECT_EQ(largest->left, (kWidth - kMaxMessageCell) / 2);  // truncated toward zero: -1728
  EXPECT_EQ(largest->top, (kHeight - kMaxMessageCell) / 2);  // -1808
  // Odd negative differences truncate toward zero, not downward.
  const auto oversized = LayOutMessage(kWidth, kHeight, -2000, 3);
  ASSERT_TRUE(oversized);
  // (480 + 4000) / 3 = 1493. Left is (640 - 1493) / 2 = -853 / 2 = -426 and top is (480 - 4479) /
  // 2 = -3999 / 2 = -1999; rounding downward would give -427 and -2000.
  EXPECT_EQ(oversized->cell, 1493);
  EXPECT_EQ(oversized->baseline, 1306);
  EXPECT_EQ(oversized->left, -426);
  EXPECT_EQ(oversized->top, -1999);
}

// --- Character widths ---------------------------------------------------------

TEST(MessageLayoutTest, UnitsBelow0100AreSetAtDoubleWidth) {
  // 'A', 'z', U+00E9, U+00FF, U+0100, full-width A, half-width katakana A.
  const char16_t text[] = u"Az\u00E9\u00FF\u0100\uFF21\uFF71";
  // U+00FF and U+0100 stand on either side of the boundary. The half-width katakana has factor 1
  // although its shape is narrow: the rule goes by the code unit's value, not by how wide the
  // glyph looks.
  const unsigned widthFactor[] = {2, 2, 2, 2, 1, 1, 1};
  const auto layout = LayOutMessage(kWidth, kHeight, kMargin, 7);
  ASSERT_TRUE(layout);
  const unsigned cell = (kHeight - 2 * kMargin) / 7;  // 61
  for (std::size_t j = 0; j < 7; ++j) {
    SCOPED_TRACE("unit " + std::to_string(j));
    const GlyphPlacement glyph = PlaceGlyph(*layout, static_cast<std::int64_t>(j), text[j]);
    // Only the width is doubled: 'A' is requested at 122 x 61, the full-width A at 61 x 61.
    EXPECT_EQ(glyph.pixelWidth, widthFactor[j] * cell);
    EXPECT_EQ(glyph.pixelHeight, cell);
  }
}

TEST_F(MessageRenderTest, LatinLetterIsVisiblyStretched) {
  const auto picture = RenderMessage(font_, kWidth, kHeight, kMargin, u"A");
  ASSERT_TRUE(picture);
  const InkBox stretched = FindInk(*picture);
  const std::int32_t plain = DirectInkWidth(direct_.get(), 432, 432, 'A');
  ASSERT_GT(plain, 0);
  // The picture sets the letter at 864 x 432 and the direct rendering at 432 x 432, so the ink
  // should be about twice as wide. The limits of 1.7 and 2.3 leave room for hinting and rounding.
  EXPECT_GT(stretched.Width(), plain * 17 / 10);
  EXPECT_LT(stretched.Width(), plain * 23 / 10);
}

TEST_F(MessageRenderTest, FullWidthAndHalfWidthFormsKeepTheirShapes) {
  // Cell 216: the full-width A is about a cell wide, the half-width
  // katakana about half a cell, neither stretched.
  const auto picture = RenderMessage(font_, kWidth, kHeight, kMargin, u"\uFF21\uFF71");
  ASSERT_TRUE(picture);
  const std::int32_t cell = 216;
  const InkBox fullWidth = FindInk(*picture, 0, 24, kWidth, 24 + cell);
  const InkBox halfWidth = FindInk(*picture, 0, 24 + cell, kWidth, 24 + 2 * cell);
  // Exact equality is possible here because both sides render at 216 x 216; a doubled width would
  // show at once.
  EXPECT_EQ(fullWidth.Width(), DirectInkWidth(direct_.get(), cell, cell, 0xFF21));
  EXPECT_EQ(halfWidth.Width(), DirectInkWidth(direct_.get(), cell, cell, 0xFF71));
  // The equalities above only say that the shape is the font's own. These limits also require the
  // full-width letter to fill more than half a cell and the katakana at most half.
  EXPECT_LE(fullWidth.Width(), cell);
  EXPECT_GT(fullWidth.Width(), cell / 2);
  EXPECT_LE(halfWidth.Width(), cell / 2);
}

TEST_F(MessageRenderTest, PunctuationAndLongVowelMarkUseHorizontalForms) {
  // Cell 144 at rows 24, 168 and 312; column from x 248.
  const auto picture = RenderMessage(font_, kWidth, kHeight, kMargin, u"\u3001\u3002\u30FC");
  ASSERT_TRUE(picture);
  const std::int32_t cell = 144, left = 248, top = 24;
  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(j == 0 ? "ideographic comma" : "ideographic full stop");
    const std::int32_t cellTop = top + j * cell;
    const InkBox ink = FindInk(*picture, 0, cellTop, kWidth, cellTop + cell);
    ASSERT_GT(ink.count, 0);
    // Lower left of the cell; the vertical forms sit in the upper right.
    EXPECT_LT(ink.maxX, left + cell / 2);
    // Rows count downward, so the lower half has the larger y: ink must start below row 96 in the
    // first cell and below row 240 in the second.
    EXPECT_GT(ink.minY, cellTop + cell / 2);
  }
  const std::int32_t markTop = top + 2 * cell;
  const InkBox mark = FindInk(*picture, 0, markTop, kWidth, markTop + cell);
  ASSERT_GT(mark.count, 0);
  // A vertical form would be taller than wide, so the ratio tells the two forms apart without
  // relying on exact sizes.
  EXPECT_GT(mark.Width(), 3 * mark.Height()) << "the long-vowel mark should be a horizontal stroke";
}

TEST_F(MessageRenderTest, PictureHoldsOnlyBlackAndWhite) {
  const auto picture = RenderMessage(font_, kWidth, kHeight, kMargin, u"Ag漢あ。ｱ");
  ASSERT_TRUE(picture);
  EXPECT_EQ(DibWidth(*picture), kWidth);
  EXPECT_EQ(DibHeight(*picture), kHeight);
  // The text mixes Latin, kanji, kana, punctuation and a half-width form, so both the stretched
  // and the plain path must reduce their glyphs to two values.
  EXPECT_TRUE(OnlyZeroAndOne(*picture));
  EXPECT_GT(FindInk(*picture).count, 0);
}

TEST_F(MessageRenderTest, InkIsWhiteAndTheRestBlack) {
  const auto picture = RenderMessage(font_, kWidth, kHeight, kMargin, u"漢");
  ASSERT_TRUE(picture);
  bool sawInk = false;
  for (std::int32_t y = 0; y < kHeight; ++y) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      const bool ink = DibReadPixel(*picture, x, y) == 1;
      sawInk = sawInk || ink;
      // Ties the stored value to its palette colour: 1 must be white and 0 black. ASSERT stops at
      // the first wrong pixel instead of reporting up to 307,200 of them.
      ASSERT_EQ(DibGetColor(*picture, x, y), ink ? 0xFFFFFFu : 0u) << x << "," << y;
    }
  }
  // Without this an entirely black picture would satisfy the loop.
  EXPECT_TRUE(sawInk);
}

// --- Length limits ---------------------------------------------------------------

TEST_F(MessageRenderTest, AcceptsOneToNinetyNineUnits) {
  EXPECT_FALSE(RenderMessage(font_, kWidth, kHeight, kMargin, nullptr));
  EXPECT_FALSE(RenderMessage(font_, kWidth, kHeight, kMargin, u""));

  const std::u16string ninetyNine(99, u'あ');
  const auto picture = RenderMessage(font_, kWidth, kHeight, kMargin, ninetyNine.c_str());
  ASSERT_TRUE(picture);
  EXPECT_EQ(LayOutMessage(kWidth, kHeight, kMargin, 99)->cell, 4);  // (480 - 48) / 99
  EXPECT_GT(FindInk(*picture).count, 0);

  // A hundred units would still get a cell of 432 / 100 = 4 here, and 100000 / 100 = 1000 in the
  // tall picture, so the geometry allows both and the refusals come from the count alone.
  const std::u16string hundred(100, u'あ');
  EXPECT_FALSE(RenderMessage(font_, kWidth, kHeight, kMargin, hundred.c_str()));
  // Counting stops at 100 units whatever the geometry would be.
  EXPECT_FALSE(RenderMessage(font_, kWidth, 100000, 0, hundred.c_str()));
}

// --- Pictures that the glyphs overreach -------------------------------------------

struct MarginCase {
  std::int32_t width;
  std::int32_t marginY;
  // Borrowed, not owned: the string must outlive the table of cases.
  const char16_t* text;
  // Whether RenderMessage should return a picture at all; the refused cases are those whose cell
  // is below 1 or above kMaxMessageCell.
  bool rendered;
};

TEST_F(MessageRenderTest, NothingIsWrittenOutsideThePicture) {
  const std::u16string longText(99, u'g');
  // The cell is (480 - 2 * marginY) / units. Three units at margin 239 get 2 / 3 = 0 and are
  // refused, while one unit gets 2 and is drawn. At width 100 and margin -100 the cell is 680 and
  // its left edge (100 - 680) / 2 = -290, so the glyph's box begins well outside the picture.
  const MarginCase cases[] = {
      {640, 0, u"g", true},  // cell 480, the whole picture height
      {640, 0, u"漢g", true},
      {640, 50, u"漢字gy", true},
      {640, -10, u"g", true},  // cell 500, taller than the picture
      {640, -10, u"漢字の縦書き文章永", true},
      {100, 0, u"W", true},  // cell 480 in a picture 100 wide
      {100, -100, u"漢", true},
      {640, 239, u"g", true},  // cell 2
      {640, 239, u"漢字の", false},
      {640, 240, u"g", false},
      {640, INT32_MIN, u"漢", false},
      {640, INT32_MAX, u"漢", false},
      {640, 24, longText.c_str(), true},
      {640, -1808, u"W", true},  // the largest cell drawn, 4096
      {640, -1809, u"W", false},
  };
  const auto blank = CreateDib(kWidth, kHeight);
  ASSERT_TRUE(blank);
  for (const MarginCase& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + ", margin " + std::to_string(c.marginY) +
                 ", " + std::to_string(std::u16string(c.text).size()) + " units");
    const auto picture = RenderMessage(font_, c.width, kHeight, c.marginY, c.text);
    ASSERT_EQ(picture.has_value(), c.rendered);
    if (!picture) continue;
    // An untouched picture of the same width supplies the expected size and leading bytes, since
    // both depend on the width.
    const auto fresh = CreateDib(c.width, kHeight);
    ASSERT_TRUE(fresh);
    // Fatal on purpose: the comparison below reads the first 1078 bytes of both pictures and
    // relies on their being there.
    ASSERT_EQ(picture->bytes.size(), fresh->bytes.size());
    // Headers and palette untouched; AddressSanitizer watches the far end.
    EXPECT_TRUE(
        std::equal(fresh->bytes.begin(), fresh->bytes.begin() + 1078, picture->bytes.begin()));
    EXPECT_TRUE(OnlyZeroAndOne(*picture));
    EXPECT_GT(FindInk(*picture).count, 0);
  }
}

TEST_F(MessageRenderTest, DescenderBelowThePictureIsClippedNotWrapped) {
  // Cell 560 from row -40, baseline at row 450: the descender of 'g' reaches
  // below row 479. The rows that fit are drawn; nothing reappears at the top.
  const auto picture = RenderMessage(font_, kWidth, kHeight, -40, u"g");
  ASSERT_TRUE(picture);
  const GlyphPlacement glyph = PlaceGlyph(*LayOutMessage(kWidth, kHeight, -40, 1), 0, u'g');
  const DirectBox box = DirectGlyphBox(direct_.get(), glyph.pixelWidth, glyph.pixelHeight, 'g');
  // bitmap_top counts upward from the baseline while picture rows count downward, hence the
  // subtraction.
  const std::int64_t boxY = glyph.baselineY - box.top;
  // Guards the test itself: if the box ended inside the picture, nothing would be clipped and the
  // checks below would prove nothing. A failed direct rendering is caught here too, as its empty
  // box ends at the baseline, row 450.
  ASSERT_GT(boxY + box.rows, kHeight);
  const InkBox ink = FindInk(*picture);
  EXPECT_EQ(ink.maxY, kHeight - 1);
  // Rows wrapped round to the top would show as ink above the box's first row.
  EXPECT_GE(ink.minY, boxY);
}

// A glyph that cannot be loaded is not an error for the whole message. The layout needs no font,
// so the caller still gets a picture, only without ink.
TEST(MessageRenderClosedFontTest, GlyphsThatCannotBeLoadedLeaveTheirCellsEmpty) {
  const FontState closed;
  const auto picture = RenderMessage(closed, kWidth, kHeight, kMargin, u"漢字");
  ASSERT_TRUE(picture);
  EXPECT_EQ(FindInk(*picture).count, 0);
}

// --- BlitGlyph with hand-made bitmaps ----------------------------------------------

// A 4 x 3 glyph: '#' is ink (with coverage values from 1 to 255), '.' none.
const char* const kPattern[] = {"#..#", ".##.", "#.#."};
constexpr unsigned kPatternWidth = 4;
constexpr unsigned kPatternRows = 3;
// Must differ from the 0 and 1 that BlitGlyph writes, so that a pixel written as blank can be told
// from one that was not written.
constexpr std::uint8_t kUntouched = 7;  // value placed in every pixel beforehand

// GrayTight has rows of exactly the glyph's width, GrayPadded longer ones, and the Upward forms a
// negative pitch. Gray2 is stored like GrayTight and differs only in being marked Unsupported.
enum class Layout { GrayTight, GrayPadded, GrayUpward, Mono, MonoUpward, Gray2 };

// Storage for one bitmap and the description that points into it.
struct HandBitmap {
  std::vector<unsigned char> storage;
  // Its buffer points into storage. Returning or moving a HandBitmap keeps the vector's memory and
  // so the pointer, but a copy would still point into the original's storage.
  GlyphBitmap bitmap{};
};

HandBitmap MakeBitmap(Layout layout) {
  HandBitmap hand;
  const bool mono = layout == Layout::Mono || layout == Layout::MonoUpward;
  const bool upward = layout == Layout::GrayUpward || layout == Layout::MonoUpward;
  const int rowBytes = mono ? 2 : (layout == Layout::GrayPadded ? 7 : 4);
  // Padding bytes are full of set bits so that reading them would show.
  hand.storage.assign(static_cast<std::size_t>(rowBytes) * kPatternRows, mono ? 0x0F : 0xFF);
  std::uint8_t coverage = 1;
  for (unsigned r = 0; r < kPatternRows; ++r) {
    // An upward bitmap keeps its top row last in memory.
    const unsigned storedRow = upward ? kPatternRows - 1 - r : r;
    // For an upward bitmap of 4-byte rows, pattern row 0 goes to offset 8 and row 2 to offset 0.
    unsigned char* row = hand.storage.data() + storedRow * rowBytes;
    if (mono) row[0] = 0x0F;  // the four bits past the width are padding
    for (unsigned i = 0; i < kPatternWidth; ++i) {
      const bool ink = kPattern[r][i] == '#';
      if (mono) {
        // The leftmost pixel is the highest bit: the row "#..#" becomes 0x90, and 0x9F with the
        // padding bits.
        if (ink) row[0] = static_cast<unsigned char>(row[0] | (0x80 >> i));
      } else {
        row[i] = ink ? coverage : 0;
        // The six ink pixels get 1, 5, 17, 53, 161 and 229, the last being 485 wrapped to a byte.
        // None is 0, and even a coverage of 1 must come out as ink.
        if (ink) coverage = static_cast<std::uint8_t>(coverage * 3 + 2);  // 1, 5, 17, 53, ...
      }
    }
  }
  hand.bitmap.rows = kPatternRows;
  hand.bitmap.width = kPatternWidth;
  hand.bitmap.pitch = upward ? -rowBytes : rowBytes;
  // With an upward flow the buffer is the start of the block, which holds
  // the bottom row.
  hand.bitmap.buffer = hand.storage.data();
  // Gray2 carries perfectly readable gray bytes, so only this mark can make BlitGlyph skip it.
  hand.bitmap.pixels = mono                      ? GlyphPixels::Mono
                       : layout == Layout::Gray2 ? GlyphPixels::Unsupported
                                                 : GlyphPixels::Gray;
  return hand;
}

// A 7 x 5 canvas (one padding byte per row) with every pixel kUntouched and
// the padding bytes 0xEE.
DibImage MakeCanvas() {
  auto canvas = CreateDib(7, 5);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(canvas);
  // Fills pixels and padding alike; the loop then sets only the pixels, which leaves 0xEE in the
  // padding. The other order would wipe out the pixels.
  std::fill(canvas->bytes.begin() + 1078, canvas->bytes.end(), 0xEE);
  for (std::int32_t y = 0; y < 5; ++y) {
    for (std::int32_t x = 0; x < 7; ++x) DibSetPixel(*canvas, x, y, kUntouched);
  }
  return *canvas;
}

// What the canvas should hold after the pattern is placed at (x, y).
std::uint32_t Expected(std::int64_t px, std::int64_t py, std::int64_t x, std::int64_t y) {
  // 64-bit arguments keep the subtraction from overflowing: a position of INT32_MIN gives a
  // distance of 2147483648 from column 0.
  const std::int64_t i = px - x, r = py - y;
  if (i < 0 || r < 0 || i >= kPatternWidth || r >= kPatternRows) return kUntouched;
  // A '.' inside the box is expected as 0, not kUntouched: the box is opaque and overwrites what
  // lay beneath.
  return kPattern[r][i] == '#' ? 1 : 0;
}

TEST(MessageBlitGlyphTest, WritesTheBoxClippedToThePicture) {
  // Boxes wholly inside, cut at the edges and corners, and lying just outside on each side: -4 and
  // 7 across, -3 and 5 down. With the extreme values, adding the box's size to the position in 32
  // bits would overflow.
  const std::int32_t positions[][2] = {
      {2, 1},         {0, 0},         {-1, -1},
      {4, 3},         {5, 3},         {6, 4},
      {-3, 2},        {4, -2},        {-2, 4},
      {-4, 0},        {7, 0},         {0, -3},
      {0, 5},         {-1, -2},       {INT32_MIN, INT32_MIN},
      {INT32_MAX, 0}, {0, INT32_MAX}, {INT32_MAX, INT32_MAX},
  };
  const std::pair<Layout, const char*> layouts[] = {
      {Layout::GrayTight, "gray"},          {Layout::GrayPadded, "gray, padded rows"},
      {Layout::GrayUpward, "gray, upward"}, {Layout::Mono, "mono"},
      {Layout::MonoUpward, "mono, upward"},
  };
  for (const auto& [layout, layoutName] : layouts) {
    const HandBitmap hand = MakeBitmap(layout);
    for (const auto& position : positions) {
      const std::int32_t x = position[0], y = position[1];
      SCOPED_TRACE(std::string(layoutName) + " at " + std::to_string(x) + ", " + std::to_string(y));
      DibImage canvas = MakeCanvas();
      const std::vector<std::uint8_t> before = canvas.bytes;
      BlitGlyph(canvas, hand.bitmap, x, y);
      ASSERT_EQ(canvas.bytes.size(), before.size());
      EXPECT_TRUE(std::equal(before.begin(), before.begin() + 1078, canvas.bytes.begin()));
      for (std::int32_t row = 0; row < 5; ++row) {
        // Rows are 8 bytes long for 7 pixels, so byte 7 of each is padding. Clipping to the row
        // length instead of the width would overwrite it.
        EXPECT_EQ(canvas.bytes[1078 + static_cast<std::size_t>(row) * 8 + 7], 0xEE) << "padding";
        for (std::int32_t column = 0; column < 7; ++column) {
          EXPECT_EQ(DibReadPixel(canvas, column, row), Expected(column, row, x, y))
              << "pixel " << column << "," << row;
        }
      }
    }
  }
}

TEST(MessageBlitGlyphTest, LaterBoxCoversEarlierOneIncludingItsBlank) {
  DibImage canvas = MakeCanvas();
  const std::vector<unsigned char> full(9, 200);
  const std::vector<unsigned char> empty(9, 0);
  GlyphBitmap bitmap;
  bitmap.rows = 3;
  bitmap.width = 3;
  bitmap.pitch = 3;
  bitmap.pixels = GlyphPixels::Gray;
  bitmap.buffer = full.data();
  // The full box covers columns and rows 1 to 3, the empty one after it 2 to 4. Pixel (2,2)
  // therefore goes from 1 to 0 and (4,4) from kUntouched to 0, while (1,1) and (3,1) keep the
  // first box's ink.
  BlitGlyph(canvas, bitmap, 1, 1);
  bitmap.buffer = empty.data();
  BlitGlyph(canvas, bitmap, 2, 2);
  EXPECT_EQ(DibReadPixel(canvas, 1, 1), 1u);
  EXPECT_EQ(DibReadPixel(canvas, 3, 1), 1u);
  EXPECT_EQ(DibReadPixel(canvas, 2, 2), 0u);
  EXPECT_EQ(DibReadPixel(canvas, 3, 3), 0u);
  EXPECT_EQ(DibReadPixel(canvas, 4, 4), 0u);
  // Column 5 exists but row 5 does not: reading outside the picture yields 0, not kUntouched.
  EXPECT_EQ(DibReadPixel(canvas, 5, 5), 0u);  // outside the 7 x 5 canvas
  EXPECT_EQ(DibReadPixel(canvas, 5, 1), kUntouched);
}

TEST(MessageBlitGlyphTest, SkipsUnsupportedModesAndMalformedBitmaps) {
  const HandBitmap gray2 = MakeBitmap(Layout::Gray2);
  HandBitmap shortPitch = MakeBitmap(Layout::GrayTight);
  // The storage still holds whole 4-byte rows, so the bitmap must be refused because its pitch is
  // less than its width, not because memory runs out.
  shortPitch.bitmap.pitch = 3;  // rows narrower than the width
  HandBitmap noBuffer = MakeBitmap(Layout::GrayTight);
  noBuffer.bitmap.buffer = nullptr;
  // The casts give the list a single element type; gray2 is const and the other two are not.
  for (const HandBitmap* hand : {&gray2, static_cast<const HandBitmap*>(&shortPitch),
                                 static_cast<const HandBitmap*>(&noBuffer)}) {
    DibImage canvas = MakeCanvas();
    const std::vector<std::uint8_t> before = canvas.bytes;
    BlitGlyph(canvas, hand->bitmap, 1, 1);
    // Compares headers, palette and padding as well as the pixels.
    EXPECT_EQ(canvas.bytes, before);
  }
}

TEST(MessageBlitGlyphTest, PictureWithoutItsPixelRowsIsLeftAlone) {
  const HandBitmap hand = MakeBitmap(Layout::GrayTight);
  DibImage truncated = MakeCanvas();
  // The glyph has three rows and four remain, yet nothing may be drawn: BlitGlyph goes by whether
  // the picture holds all its rows, not by whether this box would fit.
  truncated.bytes.resize(1078 + 8 * 4);  // one row short
  const std::vector<std::uint8_t> before = truncated.bytes;
  BlitGlyph(truncated, hand.bitmap, 0, 0);
  EXPECT_EQ(truncated.bytes, before);
  DibImage empty;
  BlitGlyph(empty, hand.bitmap, 0, 0);
  EXPECT_TRUE(empty.bytes.empty());
}

// --- Opening the font --------------------------------------------------------------

TEST(FontOpenTest, OpensFaceZeroAndClosesAgain) {
  FontState font;
  ASSERT_EQ(OpenFont(font, kWorkspaceFont.c_str()), 1);
  EXPECT_NE(font.open, nullptr);
  CloseFont(font);
  EXPECT_EQ(font.open, nullptr);
}

TEST(FontOpenTest, DefaultNameIsLookedUpInTheWorkingDirectory) {
  testsupport::ScratchDir dir;
  testsupport::WorkingDir inside(dir.path());
  FontState font;
  // The directory is still empty, so success here would mean that the font was found somewhere
  // else. The same state is then reused, which shows that a failed open does not spoil the next
  // one.
  EXPECT_EQ(OpenFont(font), 0);
  EXPECT_EQ(font.open, nullptr);

  fs::copy_file(kWorkspaceFont, dir / "msmincho.ttc");
  ASSERT_EQ(OpenFont(font), 1);
  EXPECT_NE(font.open, nullptr);
  CloseFont(font);
}

TEST(FontOpenTest, FilesThatAreNotFontsLeaveNothingOpen) {
  testsupport::ScratchDir dir;
  testsupport::WriteFile(dir / "empty.ttc", {});
  testsupport::WriteFile(dir / "text.ttc", {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'});
  // A collection header that promises one face at an offset past the end.
  testsupport::WriteFile(dir / "truncated.ttc",
                         {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0x10, 0});
  // Covers a missing file, an empty one, plain text and a directory. The truncated collection is
  // 16 bytes long, and its only face offset is 0x1000, or 4096.
  const fs::path paths[] = {dir / "missing.ttc", dir / "empty.ttc", dir / "text.ttc",
                            dir / "truncated.ttc", dir.path()};
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.string());
    FontState font;
    EXPECT_EQ(OpenFont(font, path.c_str()), 0);
    EXPECT_EQ(font.open, nullptr);
  }
  FontState font;
  EXPECT_EQ(OpenFont(font, nullptr), 0);
  CloseFont(font);  // closing a state that never opened is harmless
  EXPECT_EQ(font.open, nullptr);
}

TEST(FontOpenTest, OpensTheFirstFaceOfARealCollection) {
  const char* const candidates[] = {
      "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
      "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
  };
  const char* found = nullptr;
  for (const char* path : candidates) {
    if (fs::exists(path)) {
      found = path;
      break;
    }
  }
  // A missing collection fails the test rather than skipping it, so the machine running it needs
  // one of the two files.
  ASSERT_NE(found, nullptr) << "no Noto CJK collection installed (fonts-noto-cjk)";

  const DirectFace first(found, 0);
  ASSERT_NE(first.get(), nullptr);
  // With a single face in the file, opening the first one would show nothing about which face is
  // chosen.
  EXPECT_GT(first.get()->num_faces, 1);
  FontState font;
  ASSERT_EQ(OpenFont(font, found), 1);
  const auto picture = RenderMessage(font, kWidth, kHeight, kMargin, u"漢");
  // Closed before the assertions, so a failing one cannot leave the font open; the picture holds
  // its own pixels and no longer needs it.
  CloseFont(font);
  ASSERT_TRUE(picture);
  EXPECT_TRUE(OnlyZeroAndOne(*picture));
  // The glyph is face 0's: its ink is as wide as face 0 renders it.
  EXPECT_EQ(FindInk(*picture).Width(), DirectInkWidth(first.get(), 432, 432, 0x6F22));
}

}  // namespace
