// The long options: --help and --version, and the message given in UTF-8
// with --text, both as read from the command line and as the built program
// runs them.
#include "command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "clip_settings.h"
#include "install_layout.h"
#include "workspace.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::RunDaselvideo;
using testsupport::ScratchDir;

namespace {

// Checks the long options at three levels: the conversion from UTF-8 to CP932, the parsing of
// arguments into ClipSettings, and runs of the built program. The first two are tables driven
// through parameterised tests and touch no files. The run tests each work in a ScratchDir of their
// own, filled by CopyWorkspace before the program starts wherever the run may need the stock
// files. They judge a run by its exit code, its printed text and the files it leaves.
struct EncodeCase {
  const char* name;
  std::string utf8;
  // nullopt means refused, which differs from an empty string: empty input encodes successfully to
  // nothing.
  std::optional<std::string> cp932;
};

// Listed by name, not as a dump of the case's bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.name;
}

class Utf8ToCp932Test : public testing::TestWithParam<EncodeCase> {};

TEST_P(Utf8ToCp932Test, EncodesOrRefuses) {
  EXPECT_EQ(Utf8ToCp932(GetParam().utf8), GetParam().cp932);
}

// Refusals come in two kinds: well-formed UTF-8 whose character CP932 lacks, and bytes that are
// not valid UTF-8. Either refuses the whole text, so "a\x80" yields nullopt and not the "a" that
// could be encoded.
const EncodeCase kEncodeCases[] = {
    {"Empty", "", std::string()},
    {"Ascii", "abc 123", "abc 123"},
    {"Hiragana", "こんにちは", "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd"},
    {"HalfWidthKatakana", "ｱｲ", "\xb1\xb2"},
    {"Ideograph", "一", "\x88\xea"},
    {"IdeographicSpace", "\u3000", "\x81\x40"},
    {"CharacterOutsideCp932", "caf\u00e9", std::nullopt},
    {"CharacterBeyondFirstPlane", "\xf0\x9f\x98\x80", std::nullopt},
    {"StrayContinuationByte", "a\x80", std::nullopt},
    {"TruncatedSequence", "\xe3\x81", std::nullopt},
    {"OverLongForm", "\xc0\xaf", std::nullopt},
    {"EncodedSurrogate", "\xed\xa0\x80", std::nullopt},
    {"AboveLastCodePoint", "\xf4\x90\x80\x80", std::nullopt},
    {"ShiftJisBytesAreNotUtf8", "\x82\xb1", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToCp932Test, testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// argv points into the caller's strings, which outlive the ParseOptions call.
ClipSettings Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"daselvideo"};
  for (const auto& a : args) argv.push_back(a.c_str());
  ClipSettings settings;
  ParseOptions(settings, static_cast<int>(argv.size()), argv.data());
  return settings;
}

using Request = ClipSettings::Request;

struct LongOptionCase {
  const char* name;
  std::vector<std::string> args;
  // Clip is the ordinary run. Usage or Version is set by the first such option, and a later one
  // does not replace it.
  Request request;
  std::string outputPath;
  std::u16string message;
  // Set both for characters CP932 lacks and for malformed UTF-8; the message is then empty. A
  // later message that can be used clears it.
  bool unencodable;
};

// Listed by name, not as a dump of the case's bytes.
void PrintTo(const LongOptionCase& c, std::ostream* os) {
  *os << c.name;
}

class LongOptionTest : public testing::TestWithParam<LongOptionCase> {};

TEST_P(LongOptionTest, ReadsLikeTheShortOptions) {
  const LongOptionCase& c = GetParam();
  const ClipSettings s = Parse(c.args);
  EXPECT_EQ(s.request, c.request);
  EXPECT_EQ(s.outputPath, c.outputPath);
  EXPECT_EQ(s.message, c.message);
  EXPECT_EQ(s.messageUnencodable, c.unencodable);
}

// The expected results fix where each long option is tested. In "-o --help" the path is "--help"
// and the request stays Clip, so a value just taken must not be looked at again as a request. In
// "-o --text abc" the same word serves twice: as the path, and as the option that takes "abc".
const LongOptionCase kLongOptionCases[] = {
    {"Help", {"--help"}, Request::Usage, "a.avi", u"", false},
    {"VersionAmongOptions", {"-o", "x.avi", "--version"}, Request::Version, "x.avi", u"", false},
    {"FirstRequestCounts", {"--version", "--help"}, Request::Version, "a.avi", u"", false},
    {"HelpAsOutputPathIsAPath", {"-o", "--help"}, Request::Clip, "--help", u"", false},
    {"VersionAsMessageIsAMessage",
     {"-m", "--version"},
     Request::Clip,
     "a.avi",
     u"--version",
     false},
    {"Text", {"--text", "こんにちは"}, Request::Clip, "a.avi", u"こんにちは", false},
    {"TextFirstWordOnly", {"--text", "一 二"}, Request::Clip, "a.avi", u"一", false},
    {"TextUnencodable", {"--text", "caf\u00e9"}, Request::Clip, "a.avi", u"", true},
    {"TextNotUtf8", {"--text", "\x82\xb1"}, Request::Clip, "a.avi", u"", true},
    {"LaterMessageReplacesRefusedText",
     {"--text", "caf\u00e9", "-m", "ok"},
     Request::Clip,
     "a.avi",
     u"ok",
     false},
    // Like -m, the long form is tested after -o at the same position.
    {"TextTakesTheValueOfOutputOption",
     {"-o", "--text", "abc"},
     Request::Clip,
     "--text",
     u"abc",
     false},
    {"TextLastIsIgnored", {"-m", "abc", "--text"}, Request::Clip, "a.avi", u"abc", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, LongOptionTest, testing::ValuesIn(kLongOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LongOptionRun, HelpAndVersionPrintAndWriteNothing) {
  ScratchDir dir;
  testsupport::CopyWorkspace(dir.path());
  // Counted after the copy and before the first run, so that one comparison at the end covers both
  // runs.
  const std::size_t filesBefore =
      std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());

  auto help = RunDaselvideo(dir.path(), {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("Usage: daselvideo"), std::string::npos);
  // The help text must quote each of these error lines as the program defines them, so rewording
  // one means the help has to follow.
  for (const char* line : {errorline::Font, errorline::Text, errorline::Length, errorline::Wave,
                           errorline::Open, errorline::Write}) {
    EXPECT_NE(help.output.find(line), std::string::npos) << line;
  }

  // The -o is there to show that a request wins over making a clip: v.avi would raise the file
  // count below.
  auto version = RunDaselvideo(dir.path(), {"-o", "v.avi", "--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, std::string("daselvideo ") + DaselVersion + "\n");

  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(filesBefore));
}

// The folder is left empty on purpose: help has to be printed before the program depends on the
// font or any other stock file.
TEST(LongOptionRun, HelpNeedsNoFont) {
  ScratchDir dir;
  auto r = RunDaselvideo(dir.path(), {"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Both runs share the same margin and differ only in how the message is given, so equal files show
// that --text ends in the same clip as the Shift_JIS bytes passed to -m.
TEST(LongOptionRun, TextMakesTheClipThatShiftJisMakes) {
  ScratchDir dir;
  testsupport::CopyWorkspace(dir.path());
  auto fromSjis = RunDaselvideo(
      dir.path(), {"-o", "sjis.avi", "-y", "10", "-m", "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd"});
  auto fromText = RunDaselvideo(dir.path(), {"-o", "text.avi", "-y", "10", "--text", "こんにちは"});
  // ASSERT stops the test here, since comparing the files means nothing unless both runs
  // succeeded.
  ASSERT_EQ(fromSjis.exitCode, 0) << fromSjis.output;
  ASSERT_EQ(fromText.exitCode, 0) << fromText.output;
  EXPECT_EQ(fromText.output, "");
  // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print the contents of two clips of
  // over 12 million bytes on a mismatch.
  EXPECT_TRUE(ReadFile(dir / "text.avi") == ReadFile(dir / "sjis.avi"));
}

TEST(LongOptionRun, UnencodableTextIsRefusedWithoutAFile) {
  ScratchDir dir;
  testsupport::CopyWorkspace(dir.path());
  auto r = RunDaselvideo(dir.path(), {"-o", "out.avi", "--text", "caf\u00e9"});
  EXPECT_EQ(r.exitCode, 1);
  // Equality, not a search: the error line must be the whole output.
  EXPECT_EQ(r.output, errorline::Text);
  // The refusal must come before the output is created, or leave nothing of it behind.
  EXPECT_FALSE(fs::exists(dir / "out.avi"));
}

}  // namespace
