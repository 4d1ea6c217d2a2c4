// Reading the command line: option order, exact matches, values, margins.
#include "clip_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Feeds ParseOptions short-option command lines and compares the ClipSettings it fills with
// expected values. Parse puts a program name in front of the arguments, as main would receive
// them, and hands back the settings. One table covers option order, margins and message words
// through a single parameterised test; a separate test builds values at and just past
// MaxFieldBytes, where the too-long flags come into play. Nothing is shared between cases, since
// every Parse call makes its own settings.
ClipSettings Parse(std::vector<std::string> args) {
  std::vector<const char*> argv{"daselvideo"};
  // The loop variable must stay a reference: argv borrows each string's buffer from args, which
  // lives until Parse returns, while a copy would die at the end of its pass.
  for (const auto& a : args) argv.push_back(a.c_str());
  ClipSettings settings;
  settings.outputPath = "stale";  // ParseOptions must start from the defaults
  ParseOptions(settings, static_cast<int>(argv.size()), argv.data());
  return settings;
}

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  std::string outputPath;
  std::string facePath;
  // Given on the command line as a percentage of the 480-pixel height and cut toward zero: 10
  // gives 48, 12 gives 57 (from 57.6) and -7 gives -33 (from -33.6).
  std::int32_t marginY;  // pixels
  std::u16string message;
};

// Listed by name, not as a dump of the case's bytes.
void PrintTo(const OptionCase& c, std::ostream* os) {
  *os << c.name;
}

class ParseOptionsTest : public testing::TestWithParam<OptionCase> {};

TEST_P(ParseOptionsTest, FillsSettings) {
  const OptionCase& c = GetParam();
  ClipSettings s = Parse(c.args);
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 480);
  EXPECT_EQ(s.outputPath, c.outputPath);
  EXPECT_EQ(s.facePath, c.facePath);
  EXPECT_EQ(s.marginY, c.marginY);
  EXPECT_EQ(s.message, c.message);
  EXPECT_FALSE(s.outputPathTooLong);
  EXPECT_FALSE(s.messageTooLong);
}

// A value may itself be read as an option, but only by a test that comes later at the same
// position. With "-o -f face.bmp", -o takes "-f" and the -f test then still takes "face.bmp". With
// "-f -o out.avi", -f takes "-o", the -o test has already passed, and the output path stays
// "a.avi".
const OptionCase kOptionCases[] = {
    {"NoArguments", {}, "a.avi", "", 24, u""},
    {"AllLowerCase",
     {"-o", "out.avi", "-f", "face.bmp", "-y", "10", "-m", "abc"},
     "out.avi",
     "face.bmp",
     48,
     u"abc"},
    {"AllUpperCase",
     {"-O", "out.avi", "-F", "face.bmp", "-Y", "10", "-M", "abc"},
     "out.avi",
     "face.bmp",
     48,
     u"abc"},
    {"HorizontalMarginDropped", {"-x", "50", "-X", "7"}, "a.avi", "", 24, u""},
    {"NotExactMatches", {"-y10", "--y", "20", "-xy", "y", "-", "-o5"}, "a.avi", "", 24, u""},
    {"OptionLastIsIgnored", {"-o"}, "a.avi", "", 24, u""},
    {"ValueTakenByLaterTestAtSamePosition", {"-o", "-f", "face.bmp"}, "-f", "face.bmp", 24, u""},
    {"EarlierTestDoesNotSeeLaterValue", {"-f", "-o", "out.avi"}, "a.avi", "-o", 24, u""},
    {"MarginNotANumberKeepsDefault", {"-y", "abc"}, "a.avi", "", 24, u""},
    {"MarginNegative", {"-y", "-10"}, "a.avi", "", -48, u""},
    {"MarginMinusSeven", {"-y", "-7"}, "a.avi", "", -33, u""},
    {"MarginOverHundred", {"-y", "150"}, "a.avi", "", 720, u""},
    {"MarginTrailingLetters", {"-y", "12abc"}, "a.avi", "", 57, u""},
    {"MarginHexReadsZero", {"-y", "0x10"}, "a.avi", "", 0, u""},
    {"MarginLeadingSpaceAndPlus", {"-y", " \t+20"}, "a.avi", "", 96, u""},
    {"MarginSaturatesHigh", {"-y", "99999999999999999999"}, "a.avi", "", INT_MAX, u""},
    {"MarginSaturatesLow", {"-y", "-99999999999999999999"}, "a.avi", "", INT_MIN, u""},
    {"LaterValueWins", {"-o", "one.avi", "-o", "two.avi"}, "two.avi", "", 24, u""},
    {"MessageFirstWordOnly", {"-m", "abc def"}, "a.avi", "", 24, u"abc"},
    {"MessageLeadingWhiteSpace", {"-m", " \t\nxyz\rrest"}, "a.avi", "", 24, u"xyz"},
    {"MessageEmptyClearsEarlier", {"-m", "abc", "-m", ""}, "a.avi", "", 24, u""},
    {"MessageWhiteSpaceOnlyClears", {"-m", "abc", "-m", "   "}, "a.avi", "", 24, u""},
    {"MessageShiftJis",
     {"-m", "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd"},
     "a.avi",
     "",
     24,
     u"こんにちは"},
    // 0x81 0x40 is the ideographic space: not white space for the word split.
    {"MessageIdeographicSpaceKept", {"-m", "a\x81\x40z"}, "a.avi", "", 24, u"a\u3000z"},
    {"UnrecognisedIgnored", {"hello", "-q", "-o", "x.avi"}, "x.avi", "", 24, u""},
};

// gtest builds the test names from these, so each case name must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ParseOptionsTest, testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseOptionsLimits, OverLongValuesAreRefusedNotTruncated) {
  // The limit is inclusive: exactly MaxFieldBytes passes and one byte more is refused.
  const std::string fits(MaxFieldBytes, 'a');
  const std::string tooLong(MaxFieldBytes + 1, 'a');

  EXPECT_EQ(Parse({"-o", fits}).outputPath, fits);
  EXPECT_FALSE(Parse({"-o", fits}).outputPathTooLong);
  EXPECT_TRUE(Parse({"-o", tooLong}).outputPathTooLong);
  // A later value that fits replaces the refused one.
  EXPECT_FALSE(Parse({"-o", tooLong, "-o", "ok.avi"}).outputPathTooLong);

  EXPECT_EQ(Parse({"-f", fits}).facePath, fits);
  // An over-long face path leaves the field empty, the same result as giving no face at all.
  EXPECT_EQ(Parse({"-f", tooLong}).facePath, "");

  EXPECT_FALSE(Parse({"-m", fits}).messageTooLong);
  EXPECT_TRUE(Parse({"-m", tooLong}).messageTooLong);
  // Only the first word counts toward the limit.
  EXPECT_FALSE(Parse({"-m", "ab " + tooLong}).messageTooLong);
  // The flag describes the last -m only, so a short message clears an earlier refusal.
  EXPECT_FALSE(Parse({"-m", tooLong, "-m", "ok"}).messageTooLong);
}

}  // namespace
