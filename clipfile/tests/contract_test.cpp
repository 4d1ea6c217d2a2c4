// How a message splits into words: the rule the generator reads the first
// word by and the dialog counts characters by.
#include "clipfile/contract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct WordsCase {
  const char* name;
  std::u16string text;
  std::vector<std::u16string> words;
};

class MessageWordsTest : public testing::TestWithParam<WordsCase> {};

TEST_P(MessageWordsTest, SplitsAtTheWhiteSpaceOfTheCLocaleOnly) {
  const WordsCase& c = GetParam();
  std::vector<std::u16string> words;
  for (std::u16string_view word : MessageWords(std::u16string_view(c.text))) {
    words.emplace_back(word);
  }
  EXPECT_EQ(words, c.words);
}

const WordsCase kWordsCases[] = {
    {"Empty", u"", {}},
    {"OnlySpaces", u" \t\n\v\f\r", {}},
    {"OneWord", u"こんにちは", {u"こんにちは"}},
    {"EveryKindOfSpaceBetweenWords", u" a\tb\nc\vd\fe\rf ", {u"a", u"b", u"c", u"d", u"e", u"f"}},
    {"IdeographicSpaceIsPartOfTheWord", u"明日\u3000会おう", {u"明日\u3000会おう"}},
    {"NoBreakSpaceIsPartOfTheWord", u"a\u00a0b c", {u"a\u00a0b", u"c"}},
};
INSTANTIATE_TEST_SUITE_P(Cases, MessageWordsTest, testing::ValuesIn(kWordsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Shift_JIS bytes from 0x80 up are never white space, whatever the char's
// signedness: a trail byte of 0x20 or less does not occur, and 0x85 or 0xA0
// stay in the word.
TEST(MessageWordsBytesTest, BytesFrom0x80UpStayInTheWord) {
  const std::string text = "\x82\xa0\x85\xa0 abc";
  const auto words = MessageWords(std::string_view(text));
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], "\x82\xa0\x85\xa0");
  EXPECT_EQ(words[1], "abc");
}

}  // namespace
