// The one BMP header writer, against headers written out by hand.
#include "clipfile/bmp_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct HeaderCase {
  const char* name;
  bmp::HeaderFields fields;
  const char* bytes;  // the 54 bytes in hex, the file header first
};

void PrintTo(const HeaderCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(hex);
  for (unsigned value = 0; in >> std::hex >> value;)
    bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

class BmpHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(BmpHeaderTest, LaysOutTheFileAndInfoHeadersLittleEndian) {
  const HeaderCase& c = GetParam();
  const auto written = bmp::HeaderBytes(c.fields);
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.end()), FromHex(c.bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, BmpHeaderTest,
    testing::Values(
        // A canvas as CreateDib makes it: the counts and the image size 0.
        HeaderCase{"EightBitsWithAFullPaletteAndNoCounts",
                   {640, 480, 8, 256, 0, false, 0},
                   "42 4D 36 B4 04 00 00 00 00 00 36 04 00 00"
                   " 28 00 00 00 80 02 00 00 E0 01 00 00 01 00 08 00 00 00 00 00"
                   " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        // As the stock face: rows of 33 bits padded to 8 bytes, 72 dpi.
        HeaderCase{"OneBitAtSeventyTwoDotsPerInch",
                   {33, 2, 1, 2, 2, true, 2835},
                   "42 4D 4E 00 00 00 00 00 00 00 3E 00 00 00"
                   " 28 00 00 00 21 00 00 00 02 00 00 00 01 00 01 00 00 00 00 00"
                   " 10 00 00 00 13 0B 00 00 13 0B 00 00 02 00 00 00 00 00 00 00"},
        // Rows of 9 bytes padded to 12; the height kept negative.
        HeaderCase{"TwentyFourBitsTopDown",
                   {3, -2, 24, 0, 0, true, 0},
                   "42 4D 4E 00 00 00 00 00 00 00 36 00 00 00"
                   " 28 00 00 00 03 00 00 00 FE FF FF FF 01 00 18 00 00 00 00 00"
                   " 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

}  // namespace
