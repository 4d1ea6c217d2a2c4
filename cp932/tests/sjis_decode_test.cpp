// Shift_JIS decoding: the byte-string walk, the published table and glibc's CP932.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "published_table.h"
#include "sjis.h"

namespace {

// Decodes into a buffer of exactly one unit per byte plus the terminator, so
// AddressSanitizer catches any write past the room the caller must give.
std::u16string Decode(const std::string& bytes) {
  std::vector<char16_t> target(bytes.size() + 1, u'\xAAAA');
  EXPECT_EQ(SjisToUcs2(bytes.c_str(), target.data()), 1);
  std::u16string text;
  std::size_t i = 0;
  while (i < target.size() && target[i] != 0) text.push_back(target[i++]);
  EXPECT_LT(i, target.size()) << "no terminator written";
  return text;
}

struct DecodeCase {
  const char* what;
  std::string bytes;
  std::u16string units;
};

TEST(SjisDecode, ByteStrings) {
  const DecodeCase cases[] = {
      {"empty string", "", u""},
      {"ASCII", "ABC", u"ABC"},
      {"backslash and tilde stay ASCII", "\x5C\x7E", u"\u005C\u007E"},
      {"half-width katakana", "\xA1\xB1\xDF", u"\uFF61\uFF71\uFF9F"},
      {"hiragana", "\x82\xA0", u"\u3042"},
      {"first kanji", "\x88\x9F", u"\u4E9C"},
      {"ideographic space", "\x81\x40", u"\u3000"},
      {"mixed widths",
       "A\x82\xA0\xB1"
       "B",
       u"A\u3042\uFF71B"},
      // Entries where CP932 differs from a plain JIS X 0208 mapping.
      {"0x815F", "\x81\x5F", u"\uFF3C"},
      {"0x8160 wave dash", "\x81\x60", u"\uFF5E"},
      {"0x8161", "\x81\x61", u"\u2225"},
      {"0x817C", "\x81\x7C", u"\uFF0D"},
      {"0x8191", "\x81\x91", u"\uFFE0"},
      {"0x8192", "\x81\x92", u"\uFFE1"},
      {"0x81CA", "\x81\xCA", u"\uFFE2"},
      {"NEC row 13 first", "\x87\x40", u"\u2460"},
      {"NEC row 13 last", "\x87\x9C", u"\u222A"},
      {"NEC-selected IBM", "\xED\x40", u"\u7E8A"},
      {"IBM extension first", "\xFA\x40", u"\u2170"},
      {"IBM extension", "\xFB\xFC", u"\u9AD9"},
      {"IBM extension last", "\xFC\x4B", u"\u9ED1"},
      // Undefined codes vanish; the bytes around them still decode.
      {"user-defined area",
       "A\xF0\x40"
       "B",
       u"AB"},
      {"user-defined area end", "\x82\xA0\xF9\xFC\x82\xA0", u"\u3042\u3042"},
      {"lead byte before the terminator", "A\x82", u"A"},
      {"undefined pair uses up a space", "\x81\x20\x42", u"B"},
      {"0x80 swallows the next byte", "\x80\x41", u""},
      {"0xFD swallows the next byte", "\xFD\x41", u""},
      {"0xFF swallows the next byte",
       "\xFF\x41"
       "C",
       u"C"},
      {"0x80 swallows a lead byte", "\x80\x82\xA0", u""},
      {"lone 0xA0", "\xA0", u""},
      {"0xA0 between letters",
       "A\xA0"
       "B",
       u"AB"},
      {"trail byte 0x7F",
       "\x81\x7F"
       "A",
       u"A"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decode(c.bytes), c.units);
  }
}

TEST(SjisDecode, NullPointerWritesNothing) {
  char16_t target[4] = {u'x', u'y', u'z', u'w'};
  EXPECT_EQ(SjisToUcs2(nullptr, target), 0);
  EXPECT_EQ(std::u16string(target, 4), u"xyzw");
  EXPECT_EQ(SjisToUcs2("A", nullptr), 0);
}

TEST(SjisDecode, CodesOutsideTheTable) {
  EXPECT_EQ(SjisCodeToUcs2(0x41), 0x41);
  EXPECT_EQ(SjisCodeToUcs2(0x1234), 0);
  EXPECT_EQ(SjisCodeToUcs2(0xA1A1), 0);
}

// Every code from 0x0000 to 0xFFFF against CP932.TXT: listed codes give their
// character, every other code (including the user-defined area) gives 0.
TEST(SjisPublishedTable, EveryCodeMatchesTheFile) {
  const PublishedTable published = ReadPublishedTable(CP932_TXT);
  ASSERT_FALSE(published.codes.empty());
  for (unsigned code = 0; code <= 0xFFFF; ++code) {
    ASSERT_EQ(SjisCodeToUcs2(static_cast<std::uint16_t>(code)), published.unitOf[code])
        << std::hex << "code 0x" << code;
  }
  for (unsigned code = 0xF040; code <= 0xF9FC; ++code) EXPECT_EQ(published.unitOf[code], 0);
}

// The same entries through the byte-string walk.
TEST(SjisPublishedTable, EveryEntryDecodesAsAString) {
  const PublishedTable published = ReadPublishedTable(CP932_TXT);
  for (unsigned code : published.codes) {
    if (code == 0) continue;  // the terminator
    std::string bytes;
    if (code >= 0x100) bytes.push_back(static_cast<char>(code >> 8));
    bytes.push_back(static_cast<char>(code & 0xFF));
    std::u16string expected;
    if (published.unitOf[code] != 0) expected.push_back(published.unitOf[code]);
    ASSERT_EQ(Decode(bytes), expected) << std::hex << "code 0x" << code;
  }
}

// glibc's CP932 converter agrees on every two-byte code it accepts; codes it
// refuses give nothing here. In the user-defined area glibc gives private-use
// characters, this decoder nothing.
TEST(SjisPublishedTable, AgreesWithGlibcCp932) {
  iconv_t converter = iconv_open("UTF-16LE", "CP932");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1)) << "glibc has no CP932 converter";
  int compared = 0;
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead >= 0xA0 && lead <= 0xDF) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      const unsigned code = lead << 8 | trail;
      const std::uint16_t mine = SjisCodeToUcs2(static_cast<std::uint16_t>(code));
      if (code >= 0xF040 && code <= 0xF9FC) {
        EXPECT_EQ(mine, 0) << std::hex << "user-defined code 0x" << code;
        continue;
      }
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      unsigned char out[8];
      char* inPtr = in;
      char* outPtr = reinterpret_cast<char*>(out);
      std::size_t inLeft = sizeof in;
      std::size_t outLeft = sizeof out;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
      if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
        EXPECT_EQ(mine, 0) << std::hex << "glibc refuses 0x" << code;
        continue;
      }
      ASSERT_EQ(sizeof out - outLeft, 2u) << std::hex << "code 0x" << code;
      EXPECT_EQ(mine, out[0] | out[1] << 8) << std::hex << "code 0x" << code;
      ++compared;
    }
  }
  iconv_close(converter);
  EXPECT_GT(compared, 7000);
}

}  // namespace
