// The built program end to end: exit codes, error lines, the output file.
#include "run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "clip_layout.h"
#include "clipfile/pending_file.h"
#include "workspace.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::RunDaselvideo;
using testsupport::ScratchDir;
using testsupport::WriteFile;

namespace {

constexpr std::uintmax_t kClipBytes = cliplayout::ClipBytes;

// Shift_JIS for ten and nine ideographs (一 is 0x88 0xEA).
std::string Ideographs(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "\x88\xea";
  return s;
}

class RunTest : public testing::Test {
 protected:
  void SetUp() override { testsupport::CopyWorkspace(dir_.path()); }
  ScratchDir dir_;
};

TEST_F(RunTest, NoArgumentsWritesDefaultClipSilently) {
  auto r = RunDaselvideo(dir_.path(), {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "");
  ASSERT_TRUE(fs::exists(dir_ / "a.avi"));
  EXPECT_EQ(fs::file_size(dir_ / "a.avi"), kClipBytes);
}

TEST_F(RunTest, NineUnitMessageAndFaceAccepted) {
  auto r = RunDaselvideo(dir_.path(), {"-o", "out.avi", "-f", "face.bmp", "-m", Ideographs(9)});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(fs::file_size(dir_ / "out.avi"), kClipBytes);
}

TEST_F(RunTest, MissingFaceIsPassedOver) {
  auto r = RunDaselvideo(dir_.path(), {"-o", "out.avi", "-f", "no-such.bmp"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(fs::file_size(dir_ / "out.avi"), kClipBytes);
}

TEST_F(RunTest, HorizontalMarginChangesNothing) {
  ASSERT_EQ(RunDaselvideo(dir_.path(), {"-o", "plain.avi", "-m", "AB"}).exitCode, 0);
  ASSERT_EQ(RunDaselvideo(dir_.path(), {"-x", "40", "-o", "x.avi", "-m", "AB"}).exitCode, 0);
  EXPECT_EQ(ReadFile(dir_ / "plain.avi"), ReadFile(dir_ / "x.avi"));
}

// The clip of a message run: frames 0 to 4 are the lead-in colour; frames 5
// to 39 are one picture, the template with the message stamped in index 255
// inside the column where five characters at a margin of 5% go (cells of
// 86 pixels from row 25, column 277), and the template's own pixel elsewhere.
TEST_F(RunTest, MessageIsInEveryFrameAfterTheLeadIn) {
  const std::string hello = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";  // こんにちは
  ASSERT_EQ(RunDaselvideo(dir_.path(), {"-o", "out.avi", "-m", hello}).exitCode, 0);
  const auto clip = ReadFile(dir_ / "out.avi");
  ASSERT_EQ(clip.size(), kClipBytes);
  auto frameRows = [&clip](std::size_t i) {
    const auto begin = clip.begin() + static_cast<std::ptrdiff_t>(cliplayout::PictureData(i));
    return std::vector<std::uint8_t>(begin, begin + 640 * 480);
  };
  const auto templ = ReadFile(dir_ / "dasel.bmp");
  const std::vector<std::uint8_t> templateRows(templ.begin() + 1078, templ.end());
  ASSERT_EQ(templateRows.size(), 640u * 480u);

  const std::vector<std::uint8_t> shown = frameRows(5);
  std::size_t stamped = 0;
  for (std::size_t at = 0; at < shown.size(); ++at) {
    if (shown[at] == templateRows[at]) continue;
    ASSERT_EQ(shown[at], 255) << at;
    const std::size_t x = at % 640;
    const std::size_t yFromTop = 479 - at / 640;  // rows are stored bottom-up
    EXPECT_TRUE(x >= 275 && x < 277 + 86 + 2 && yFromTop >= 23 && yFromTop < 25 + 5 * 86 + 2)
        << x << ", " << yFromTop;
    ++stamped;
  }
  EXPECT_GT(stamped, 1000u) << "five characters of ink";
  for (std::size_t i = 0; i < 40; ++i) {
    if (i < 5) {
      EXPECT_TRUE(frameRows(i) == std::vector<std::uint8_t>(640 * 480, 240)) << i;
    } else {
      EXPECT_TRUE(frameRows(i) == shown) << i;
    }
  }
}

struct FailureCase {
  const char* name;
  std::function<void(const fs::path&)> prepare;
  std::vector<std::string> args;
  const char* line;
};

// Listed by name, not as a dump of the case's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class RunFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(RunFailureTest, PrintsOneLineExitsOneAndWritesNothing) {
  const FailureCase& c = GetParam();
  ScratchDir dir;
  testsupport::CopyWorkspace(dir.path());
  if (c.prepare) c.prepare(dir.path());
  auto r = RunDaselvideo(dir.path(), c.args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, c.line);
  EXPECT_FALSE(fs::exists(dir / "out.avi"));
  EXPECT_FALSE(fs::exists(dir / "a.avi"));
}

const char kFontLine[] = "Error:FontFile or Fontlibrary not found\n";
const char kLengthLine[] = "Error:Mojisu is not correct\n";
const char kWaveLine[] = "Error:wave file cannot open\n";
const char kOpenLine[] = "Error:output file cannot open\n";

auto Remove(const char* name) {
  return [name](const fs::path& d) { fs::remove(d / name); };
}
auto Replace(const char* name, std::vector<std::uint8_t> bytes) {
  return [name, bytes](const fs::path& d) { WriteFile(d / name, bytes); };
}
// The stock template with one header field changed.
auto PatchTemplate(std::size_t offset, std::uint8_t value) {
  return [offset, value](const fs::path& d) {
    auto bytes = ReadFile(d / "dasel.bmp");
    bytes.at(offset) = value;
    WriteFile(d / "dasel.bmp", bytes);
  };
}

const FailureCase kFailureCases[] = {
    {"FontMissing", Remove("msmincho.ttc"), {"-o", "out.avi"}, kFontLine},
    {"FontMissingComesFirst",
     Remove("msmincho.ttc"),
     {"-o", "out.avi", "-m", Ideographs(10)},
     kFontLine},
    {"FontNotAFont",
     Replace("msmincho.ttc", {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}),
     {"-o", "out.avi"},
     kFontLine},
    {"TenUnitMessage", nullptr, {"-o", "out.avi", "-m", Ideographs(10)}, kLengthLine},
    {"TenAsciiMessage", nullptr, {"-o", "out.avi", "-m", "abcdefghij"}, kLengthLine},
    {"OverLongMessageWord", nullptr, {"-o", "out.avi", "-m", std::string(1024, 'a')}, kLengthLine},
    {"TemplateMissing",
     Remove("dasel.bmp"),
     {"-o", "out.avi", "-m", "a", "-f", "face.bmp"},
     kWaveLine},
    {"SoundMissing", Remove("dasel.wav"), {"-o", "out.avi"}, kWaveLine},
    {"SoundIsAFolder",
     [](const fs::path& d) {
       fs::remove(d / "dasel.wav");
       fs::create_directory(d / "dasel.wav");
     },
     {"-o", "out.avi"},
     kWaveLine},
    {"TemplateIsAFolder",
     [](const fs::path& d) {
       fs::remove(d / "dasel.bmp");
       fs::create_directory(d / "dasel.bmp");
     },
     {"-o", "out.avi"},
     kWaveLine},
    {"TemplateEmpty", Replace("dasel.bmp", {}), {"-o", "out.avi"}, kWaveLine},
    {"TemplateWrongWidth", PatchTemplate(18, 0x7F), {"-o", "out.avi"}, kWaveLine},
    {"TemplateWrongDepth", PatchTemplate(28, 4), {"-o", "out.avi"}, kWaveLine},
    {"TemplateTopDown", PatchTemplate(25, 0xFF), {"-o", "out.avi"}, kWaveLine},
    {"TemplateTruncated",
     [](const fs::path& d) { fs::resize_file(d / "dasel.bmp", 200000); },
     {"-o", "out.avi"},
     kWaveLine},
    {"OutputFolderMissing", nullptr, {"-o", "no/such/folder/out.avi"}, kOpenLine},
    {"OutputPathOverLong", nullptr, {"-o", std::string(1024, 'o')}, kOpenLine},
};

INSTANTIATE_TEST_SUITE_P(Cases, RunFailureTest, testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTest, EarlyFailureLeavesExistingOutputUntouched) {
  WriteFile(dir_ / "out.avi", {'k', 'e', 'e', 'p'});
  fs::remove(dir_ / "dasel.wav");
  auto r = RunDaselvideo(dir_.path(), {"-o", "out.avi"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ReadFile(dir_ / "out.avi"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(RunTest, FullDeviceIsReportedAndLeftAlone) {
  auto r = RunDaselvideo(dir_.path(), {"-o", "/dev/full"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "Error:output file cannot write\n");
  struct stat st {};
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// An output whose position stays 0 (/dev/null) or that cannot seek at all
// (a pipe, here the captured standard output) takes the whole clip: the
// same bytes as a file gets, and exit code 0.
TEST_F(RunTest, OutputsThatCannotTellAPositionTakeTheClip) {
  const std::vector<std::string> clip = {"-f", "face.bmp", "-m", Ideographs(2)};
  auto withOutput = [&](const char* path) {
    std::vector<std::string> args = clip;
    args.insert(args.end(), {"-o", path});
    return args;
  };
  ASSERT_EQ(RunDaselvideo(dir_.path(), withOutput("file.avi")).exitCode, 0);
  const std::vector<std::uint8_t> file = ReadFile(dir_ / "file.avi");

  const auto devNull = RunDaselvideo(dir_.path(), withOutput("/dev/null"));
  EXPECT_EQ(devNull.exitCode, 0);
  EXPECT_EQ(devNull.output, "");

  const auto piped = RunDaselvideo(dir_.path(), withOutput("/dev/stdout"));
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_TRUE(std::vector<std::uint8_t>(piped.output.begin(), piped.output.end()) == file);
}

// A name for a file the run already has open (/dev/stdout, /dev/fd/N, or a
// link to one) is written through, as the caller chose it: standard output
// redirected to a file takes the clip, and the name stays a link.
TEST_F(RunTest, NameOfAnOpenFileIsWrittenThroughNotReplaced) {
  ASSERT_EQ(RunDaselvideo(dir_.path(), {"-o", "file.avi"}).exitCode, 0);
  fs::create_symlink("/proc/self/fd/1", dir_ / "stdout.avi");
  const auto r = testsupport::RunProgram(
      dir_.path(),
      {"/bin/sh", "-c", "exec \"$0\" -o stdout.avi > redirected.avi", DASELVIDEO_PATH});
  EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
  EXPECT_TRUE(fs::is_symlink(dir_ / "stdout.avi"));
  EXPECT_EQ(ReadFile(dir_ / "redirected.avi"), ReadFile(dir_ / "file.avi"));
}

// A template whose bfSize claims more than the file holds is used as far as
// the file goes: its palette and rows are all there.
TEST_F(RunTest, TemplateWhoseBfSizeOverstatesTheFileMakesTheUsualClip) {
  ASSERT_EQ(RunDaselvideo(dir_.path(), {"-o", "usual.avi"}).exitCode, 0);
  auto bytes = ReadFile(dir_ / "dasel.bmp");
  bytes.at(5) = 0x7F;  // bfSize's top byte: about 2 GB
  WriteFile(dir_ / "dasel.bmp", bytes);
  const auto r = RunDaselvideo(dir_.path(), {"-o", "long.avi"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(ReadFile(dir_ / "long.avi"), ReadFile(dir_ / "usual.avi"));
}

TEST_F(RunTest, ShortWriteLeavesNoIncompleteFile) {
  // A new name gets no file; an existing file, and a link with the file it
  // leads to, stay as they were; no temporary file is left beside them.
  const std::vector<std::uint8_t> old(100, 7);
  auto r = RunDaselvideo(dir_.path(), {"-o", "new.avi"}, 1 << 20);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "Error:output file cannot write\n");
  EXPECT_FALSE(fs::exists(dir_ / "new.avi"));

  WriteFile(dir_ / "out.avi", old);
  r = RunDaselvideo(dir_.path(), {"-o", "out.avi"}, 1 << 20);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ReadFile(dir_ / "out.avi"), old);

  WriteFile(dir_ / "target.avi", old);
  fs::create_symlink("target.avi", dir_ / "link.avi");
  r = RunDaselvideo(dir_.path(), {"-o", "link.avi"}, 1 << 20);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ReadFile(dir_ / "target.avi"), old);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.avi"));
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

// A symbolic link under the output's name, leading to a file elsewhere or
// to nothing, is replaced by the clip: the file it leads to is untouched and
// nothing is made where a dangling link points.
TEST_F(RunTest, LinkNamedLikeTheOutputIsReplacedNotFollowed) {
  ScratchDir outside;
  const std::vector<std::uint8_t> precious{'k', 'e', 'e', 'p'};
  WriteFile(outside / "precious", precious);
  fs::create_symlink(outside / "precious", dir_ / "temp.avi");
  fs::create_symlink(outside / "absent", dir_ / "dangling.avi");
  for (const char* name : {"temp.avi", "dangling.avi"}) {
    const auto r = RunDaselvideo(dir_.path(), {"-o", name});
    EXPECT_EQ(r.exitCode, 0) << name;
    EXPECT_FALSE(fs::is_symlink(dir_ / name)) << name;
    EXPECT_EQ(fs::file_size(dir_ / name), kClipBytes) << name;
  }
  EXPECT_EQ(ReadFile(outside / "precious"), precious);
  EXPECT_FALSE(fs::exists(outside / "absent"));
}

// The clip's permissions are what writing the file in place gives: a new
// file's follow the umask, an existing file keeps its own, a private one
// staying private.
TEST_F(RunTest, OutputPermissionsAreThoseOfAPlainWrite) {
  const mode_t mask = ::umask(027);
  const auto fresh = RunDaselvideo(dir_.path(), {"-o", "new.avi"});
  ::umask(mask);
  ASSERT_EQ(fresh.exitCode, 0);
  EXPECT_EQ(fs::status(dir_ / "new.avi").permissions(), fs::perms(0640));
  for (const auto mode : {fs::perms(0604), fs::perms(0600)}) {
    WriteFile(dir_ / "kept.avi", {'x'});
    fs::permissions(dir_ / "kept.avi", mode);
    ASSERT_EQ(RunDaselvideo(dir_.path(), {"-o", "kept.avi"}).exitCode, 0);
    EXPECT_EQ(fs::status(dir_ / "kept.avi").permissions(), mode);
    EXPECT_EQ(fs::file_size(dir_ / "kept.avi"), kClipBytes);
  }
}

// Every name the folder takes is replaced like a short one: as a new file,
// over an existing file (keeping its permissions), and over a link, which is
// replaced, never followed.
TEST_F(RunTest, NamesUpToTheLongestAreReplacedLikeAnyOther) {
  std::string kana80;
  for (int i = 0; i < 80; ++i) kana80 += "\xE3\x81\x82";  // あ
  for (const std::string& name :
       {std::string(246, 'n') + ".avi", std::string(251, 'n') + ".avi", kana80 + ".avi"}) {
    SCOPED_TRACE(name.size());
    EXPECT_EQ(RunDaselvideo(dir_.path(), {"-o", name}).exitCode, 0);
    EXPECT_EQ(fs::file_size(dir_ / name), kClipBytes);
    fs::resize_file(dir_ / name, 1);
    fs::permissions(dir_ / name, fs::perms(0600));
    EXPECT_EQ(RunDaselvideo(dir_.path(), {"-o", name}).exitCode, 0);
    EXPECT_EQ(fs::file_size(dir_ / name), kClipBytes);
    EXPECT_EQ(fs::status(dir_ / name).permissions(), fs::perms(0600));

    ScratchDir outside;
    WriteFile(outside / "precious", {'k'});
    fs::remove(dir_ / name);
    fs::create_symlink(outside / "precious", dir_ / name);
    EXPECT_EQ(RunDaselvideo(dir_.path(), {"-o", name}).exitCode, 0);
    EXPECT_FALSE(fs::is_symlink(dir_ / name));
    EXPECT_EQ(fs::file_size(dir_ / name), kClipBytes);
    EXPECT_EQ(ReadFile(outside / "precious"), (std::vector<std::uint8_t>{'k'}));
    fs::remove(dir_ / name);
  }
}

// Another user who may write in the folder swaps the clip's new file for a
// link to a file of the victim's while the clip is written (here at the
// last moment before the rename, through the pending file's hook). The run
// fails with the write error; the output, the linked file and the
// intruder's link are all left as they were.
TEST_F(RunTest, NewFileSwappedWhileWrittenFailsAndLeavesEveryFileAlone) {
  for (const bool outputExists : {true, false}) {
    SCOPED_TRACE(outputExists ? "replacing a file" : "a new name");
    const std::vector<std::uint8_t> old{'o', 'l', 'd'};
    const std::vector<std::uint8_t> important{'k', 'e', 'e', 'p'};
    fs::remove(dir_ / "out.avi");
    if (outputExists) WriteFile(dir_ / "out.avi", old);
    WriteFile(dir_ / "important.txt", important);
    fs::path swapped;
    PendingFile::SetBeforeRenameForTesting([&](const fs::path& temporary) {
      swapped = fs::absolute(temporary);
      fs::create_symlink(dir_ / "important.txt", dir_ / "intruder");
      fs::rename(dir_ / "intruder", temporary);
    });
    int status = -1;
    std::string printed;
    {
      testsupport::WorkingDir inDir(dir_.path());
      const char* argv[] = {"daselvideo", "-o", "out.avi"};
      std::FILE* out = std::tmpfile();
      ASSERT_NE(out, nullptr);
      status = RunGenerator(3, argv, out);
      std::rewind(out);
      char line[128] = {};
      printed = std::fgets(line, sizeof line, out) ? line : "";
      std::fclose(out);
    }
    PendingFile::SetBeforeRenameForTesting({});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(printed, "Error:output file cannot write\n");
    EXPECT_EQ(fs::exists(dir_ / "out.avi"), outputExists);
    if (outputExists) {
      EXPECT_EQ(ReadFile(dir_ / "out.avi"), old);
    }
    EXPECT_EQ(ReadFile(dir_ / "important.txt"), important);
    EXPECT_TRUE(fs::is_symlink(swapped)) << "the intruder's link is theirs to remove";
    fs::remove(swapped);
  }
}

}  // namespace
