// The daselexport program: silent success, one "Error:" line and exit 1 for
// every failure, and never a partial or temporary file left behind; --help
// and --version answer on standard output with 0.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "export_test_support.h"
#include "workspace.h"

namespace fs = std::filesystem;
using exporttest::Listing;
using exporttest::RunDaselexport;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

namespace {

// A scratch folder holding the stock clip, made once and copied per test.
class DaselexportTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = std::make_unique<ScratchDir>();
    exporttest::MakeClip(source_->path(), "clip.avi");
  }
  static void TearDownTestSuite() { source_.reset(); }
  void SetUp() override { fs::copy_file(source_->path() / "clip.avi", dir_ / "clip.avi"); }

  static inline std::unique_ptr<ScratchDir> source_;
  ScratchDir dir_;
};

TEST_F(DaselexportTest, WritesEachFormatSilently) {
  for (const char* name : {"out.mp4", "OUT.WEBM"}) {
    const auto r = RunDaselexport(dir_.path(), {"clip.avi", name});
    EXPECT_EQ(r.exitCode, 0) << name;
    EXPECT_EQ(r.output, "") << name;
    EXPECT_EQ(r.errors, "") << name;
  }
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"OUT.WEBM", "clip.avi", "out.mp4"}));
  EXPECT_EQ(exporttest::Probe(dir_ / "out.mp4", "v")["codec_name"], "h264");
  EXPECT_EQ(exporttest::Probe(dir_ / "OUT.WEBM", "v")["codec_name"], "vp9");
}

TEST_F(DaselexportTest, ReplacesAnExistingTarget) {
  WriteFile(dir_ / "out.mp4", {'o', 'l', 'd'});
  const auto r = RunDaselexport(dir_.path(), {"clip.avi", "out.mp4"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_GT(fs::file_size(dir_ / "out.mp4"), 1000u);
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"clip.avi", "out.mp4"}));
}

struct FailureCase {
  const char* name;
  std::function<void(const fs::path& dir)> prepare;  // damages the scratch folder
  std::vector<std::string> args;
  unsigned long fileSizeLimit = 0;  // a full disk after this many bytes
};
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<std::uint8_t> RandomBytes(std::size_t count) {
  std::mt19937 random(15);
  std::vector<std::uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

void Truncate(const fs::path& file, double share) {
  fs::resize_file(file,
                  static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(file)) * share));
}

// Writes rate into the sample rate field of the clip's sound format (the
// "strf" chunk after the sound stream's header).
void SetSoundRate(const fs::path& file, std::uint32_t rate) {
  auto bytes = ReadFile(file);
  const std::string text(bytes.begin(), bytes.begin() + 4096);
  const auto format = text.find("strf", text.find("auds"));
  ASSERT_NE(format, std::string::npos);
  for (int i = 0; i < 4; ++i) bytes[format + 12 + i] = static_cast<std::uint8_t>(rate >> (8 * i));
  WriteFile(file, bytes);
}

const FailureCase kFailures[] = {
    {"NoArguments", {}, {}},
    {"MissingInput", {}, {"absent.avi", "out.mp4"}},
    {"InputIsAFolder",
     [](const fs::path& d) { fs::create_directory(d / "folder.avi"); },
     {"folder.avi", "out.mp4"}},
    {"EmptyInput",
     [](const fs::path& d) { WriteFile(d / "empty.avi", {}); },
     {"empty.avi", "out.webm"}},
    {"RandomBytes",
     [](const fs::path& d) { WriteFile(d / "noise.avi", RandomBytes(100000)); },
     {"noise.avi", "out.mp4"}},
    {"ClipCutInHalf",
     [](const fs::path& d) { Truncate(d / "clip.avi", 0.5); },
     {"clip.avi", "out.mp4"}},
    {"ClipCutInItsLastPicture",
     [](const fs::path& d) { Truncate(d / "clip.avi", 0.97); },
     {"clip.avi", "out.webm"}},
    // Resampled to 48 kHz, one sample a second would become 48000.
    {"SoundOfOneSampleASecond",
     [](const fs::path& d) { SetSoundRate(d / "clip.avi", 1); },
     {"clip.avi", "out.webm"}},
    // A rate the AAC encoder does not take: it refuses to start.
    {"SoundRateAacLacks",
     [](const fs::path& d) { SetSoundRate(d / "clip.avi", 8001); },
     {"clip.avi", "out.mp4"}},
    {"UnknownExtension", {}, {"clip.avi", "out.mkv"}},
    {"NoExtension", {}, {"clip.avi", "out"}},
    {"MissingOutputFolder", {}, {"clip.avi", "absent/out.mp4"}},
    {"OutputFolderIsAFile", {}, {"clip.avi", "clip.avi/out.mp4"}},
    {"TargetIsAFolder",
     [](const fs::path& d) { fs::create_directory(d / "out.mp4"); },
     {"clip.avi", "out.mp4"}},
    {"DiskFullMp4", {}, {"clip.avi", "out.mp4"}, 20000},
    {"DiskFullWebM", {}, {"clip.avi", "out.webm"}, 20000},
};

class DaselexportFailure : public DaselexportTest,
                           public testing::WithParamInterface<FailureCase> {};

TEST_P(DaselexportFailure, OneErrorLineAndNoFile) {
  const FailureCase& c = GetParam();
  if (c.prepare) c.prepare(dir_.path());
  const auto before = Listing(dir_.path());
  const auto r = RunDaselexport(dir_.path(), c.args, c.fileSizeLimit);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output.rfind("Error: ", 0), 0u) << r.output;
  ASSERT_FALSE(r.output.empty());
  EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one line: " << r.output;
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(Listing(dir_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, DaselexportFailure, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DaselexportTest, FullDiskKeepsTheOldTarget) {
  const std::vector<std::uint8_t> old{'o', 'l', 'd'};
  WriteFile(dir_ / "out.mp4", old);
  const auto r = RunDaselexport(dir_.path(), {"clip.avi", "out.mp4"}, 20000);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ReadFile(dir_ / "out.mp4"), old);
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"clip.avi", "out.mp4"}));
}

// A target whose folder is a file: no user, root included, can write there.
TEST_F(DaselexportTest, UnwritableTargetIsReported) {
  WriteFile(dir_ / "notes", {'x'});
  const auto r = RunDaselexport(dir_.path(), {"clip.avi", "notes/out.mp4"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output.rfind("Error: ", 0), 0u) << r.output;
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"clip.avi", "notes"}));
}

// --help and --version, wherever they stand and the first of them counting,
// print their text and exit with 0 before any file is looked at. The version
// is the one the generator prints.
struct RequestCase {
  const char* name;
  std::vector<std::string> args;
  bool version;  // else the usage
};
void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.name;
}

const RequestCase kRequests[] = {
    {"HelpAlone", {"--help"}, false},
    {"HelpAfterTheFiles", {"clip.avi", "out.mp4", "--help"}, false},
    {"VersionAlone", {"--version"}, true},
    {"FirstRequestCounts", {"--version", "--help"}, true},
};

class DaselexportRequest : public testing::TestWithParam<RequestCase> {};

TEST_P(DaselexportRequest, AnswersOnStandardOutputAndTouchesNoFile) {
  const RequestCase& c = GetParam();
  ScratchDir dir;
  const auto r = RunDaselexport(dir.path(), c.args);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.errors, "");
  if (c.version) {
    const auto generator = testsupport::RunDaselvideo(dir.path(), {"--version"});
    ASSERT_EQ(generator.exitCode, 0);
    ASSERT_EQ(generator.output.rfind("daselvideo ", 0), 0u) << generator.output;
    EXPECT_EQ(r.output,
              "daselexport " + generator.output.substr(std::string("daselvideo ").size()));
  } else {
    EXPECT_EQ(r.output.rfind("Usage: daselexport CLIP.avi OUT.mp4|OUT.webm\n", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("--version"), std::string::npos) << r.output;
  }
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, DaselexportRequest, testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
