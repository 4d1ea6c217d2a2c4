// Shift_JIS encoding of typed text: round trips, the choice among several
// codes for one character, and characters that have no code.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "published_table.h"
#include "sjis.h"

namespace {

// Every character of the published table encodes, and only those do; the
// whole set, encoded as one string, decodes back unchanged.
TEST(SjisEncode, EveryMappedCharacterRoundTrips) {
  const PublishedTable published = ReadPublishedTable(CP932_TXT);
  std::vector<bool> mapped(0x10000, false);
  for (unsigned code : published.codes) mapped[published.unitOf[code]] = true;
  mapped[0] = false;  // U+0000 is the terminator, not a character

  std::u16string all;
  for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
    const std::uint16_t code = Ucs2ToSjisCode(static_cast<char16_t>(unit));
    ASSERT_EQ(code != 0, mapped[unit]) << std::hex << "U+" << unit;
    if (code == 0) continue;
    ASSERT_EQ(SjisCodeToUcs2(code), unit) << std::hex << "U+" << unit << " -> 0x" << code;
    all.push_back(static_cast<char16_t>(unit));
  }

  const std::optional<std::string> bytes = Ucs2ToSjis(all);
  ASSERT_TRUE(bytes.has_value());
  std::vector<char16_t> decoded(bytes->size() + 1);
  ASSERT_EQ(SjisToUcs2(bytes->c_str(), decoded.data()), 1);
  EXPECT_EQ(std::u16string(decoded.data()), all);
}

TEST(SjisEncode, BytesOfShortTexts) {
  EXPECT_EQ(Ucs2ToSjis(u""), std::string());
  EXPECT_EQ(Ucs2ToSjis(u"A\u3042\uFF71\\~"), std::string("A\x82\xA0\xB1\x5C\x7E"));
  EXPECT_EQ(Ucs2ToSjis(u"\u4E9C\u3000"), std::string("\x88\x9F\x81\x40"));
}

struct PreferenceCase {
  char16_t unit;
  unsigned chosen;
  std::vector<unsigned> others;  // the other codes of the character
};

// Each case is first checked against CP932.TXT, so the codes listed are the
// character's real codes and the test only decides which one wins.
TEST(SjisEncode, PrefersJisThenNecThenIbmThenNecSelectedIbm) {
  const PublishedTable published = ReadPublishedTable(CP932_TXT);
  const PreferenceCase cases[] = {
      {u'\uFFE2', 0x81CA, {0xEEF9, 0xFA54}},  // JIS X 0208 over both IBM forms
      {u'\u2235', 0x81E6, {0x879A, 0xFA5B}},  // JIS X 0208 over NEC row 13 and IBM
      {u'\u2252', 0x81E0, {0x8790}},          // JIS X 0208 over NEC row 13
      {u'\u2160', 0x8754, {0xFA4A}},          // NEC row 13 over IBM
      {u'\u3231', 0x878A, {0xFA58}},          // NEC row 13 over IBM
      {u'\u2170', 0xFA40, {0xEEEF}},          // IBM over NEC-selected IBM
      {u'\u7E8A', 0xFA5C, {0xED40}},          // IBM over NEC-selected IBM
  };
  for (const PreferenceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << static_cast<unsigned>(c.unit));
    std::vector<unsigned> listed;
    for (unsigned code : published.codes) {
      if (published.unitOf[code] == c.unit) listed.push_back(code);
    }
    std::vector<unsigned> expected = c.others;
    expected.push_back(c.chosen);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(listed, expected);
    EXPECT_EQ(Ucs2ToSjisCode(c.unit), c.chosen);
  }
}

struct UnencodableCase {
  const char* what;
  std::u16string text;
  std::size_t badIndex;
};

TEST(SjisEncode, ReportsTheFirstCharacterWithoutACode) {
  const UnencodableCase cases[] = {
      {"accented letter", u"\u00E9", 0},
      {"euro sign", u"A\u20AC", 1},
      {"yen sign (0x5C is the backslash)", u"\u00A5", 0},
      {"overline (0x7E is the tilde)", u"~\u203E", 1},
      {"private use", u"\u3042\uE000", 1},
      {"end of private use", u"\uF8FF", 0},
      {"lone high surrogate", u"\u3042\xD800\u3044", 1},
      {"lone low surrogate", u"\xDC00", 0},
      {"character outside the BMP", u"ab\U0001F600", 2},
      {"embedded U+0000", std::u16string(u"A\0B", 3), 1},
      {"first of several", u"A\u00E9\u20AC", 1},
  };
  for (const UnencodableCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t badIndex = 99;
    EXPECT_EQ(Ucs2ToSjis(c.text, &badIndex), std::nullopt);
    EXPECT_EQ(badIndex, c.badIndex);
    EXPECT_EQ(Ucs2ToSjis(c.text), std::nullopt);  // no index wanted
  }
}

}  // namespace
