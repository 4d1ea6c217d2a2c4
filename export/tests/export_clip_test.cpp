// ExportClip as a dialog uses it: progress, cancelling, and what is left on
// disk either way.
#include "export_clip.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <vector>

#include "clipfile/pending_file.h"
#include "export_test_support.h"

namespace fs = std::filesystem;
using daselexport::ExportClip;
using daselexport::ExportFormat;
using daselexport::ExportStatus;
using daselexport::FormatForPath;
using exporttest::Listing;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

namespace {

TEST(FormatForPath, ExtensionDecidesInAnyCase) {
  EXPECT_EQ(FormatForPath("a/b/mail.mp4"), ExportFormat::Mp4);
  EXPECT_EQ(FormatForPath("MAIL.Mp4"), ExportFormat::Mp4);
  EXPECT_EQ(FormatForPath("mail.webm"), ExportFormat::WebM);
  EXPECT_EQ(FormatForPath("mail.WebM"), ExportFormat::WebM);
  EXPECT_EQ(FormatForPath("mail.avi"), std::nullopt);
  // Only the last extension of the file name counts: here that is .part, the next name has none,
  // and in the one after it .mp4 belongs to the folder.
  EXPECT_EQ(FormatForPath("mail.mp4.part"), std::nullopt);
  EXPECT_EQ(FormatForPath("mp4"), std::nullopt);
  EXPECT_EQ(FormatForPath(".mp4/mail"), std::nullopt);
}

// Runs each test once per format. The source clip is made once and shared, so tests must not
// change it; the output folder is new for each test, so its listing shows just what that test and
// its export left.
class ExportClipTest : public testing::TestWithParam<ExportFormat> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<ScratchDir>();
    clip_ = exporttest::MakeClip(dir_->path(), "clip.avi");
  }
  static void TearDownTestSuite() { dir_.reset(); }
  fs::path target() const {
    return out_ / (GetParam() == ExportFormat::Mp4 ? "out.mp4" : "out.webm");
  }

  static inline std::unique_ptr<ScratchDir> dir_;
  static inline fs::path clip_;
  ScratchDir outFolder_;
  // Must stay declared after outFolder_: members are initialized in declaration order, and this
  // one reads the other.
  fs::path out_ = outFolder_.path();
};

TEST_P(ExportClipTest, ProgressRisesFromZeroToOne) {
  std::vector<double> seen;
  const auto result = ExportClip(clip_, target(), GetParam(), [&](double f) { seen.push_back(f); });
  ASSERT_EQ(result.status, ExportStatus::Done) << result.message;
  // An assertion that ends the test, because front(), back() and the index size() - 2 below need
  // at least two entries.
  ASSERT_GE(seen.size(), 10u);
  EXPECT_EQ(seen.front(), 0.0);
  EXPECT_EQ(seen.back(), 1.0);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
  EXPECT_LT(seen[seen.size() - 2], 1.0) << "1 only once the file is in place";
  EXPECT_TRUE(fs::exists(target()));
}

TEST_P(ExportClipTest, CancelledBeforeStartWritesNothing) {
  std::stop_source stop;
  stop.request_stop();
  const auto result = ExportClip(clip_, target(), GetParam(), {}, stop.get_token());
  EXPECT_EQ(result.status, ExportStatus::Cancelled);
  EXPECT_TRUE(Listing(out_).empty());
}

TEST_P(ExportClipTest, CancelledHalfWayKeepsTheOldTarget) {
  const std::vector<std::uint8_t> old{'o', 'l', 'd'};
  WriteFile(target(), old);
  std::stop_source stop;
  double last = 0;
  const auto result = ExportClip(
      clip_, target(), GetParam(),
      [&](double f) {
        last = f;
        // Requests the stop from inside the export's own callback. Later calls may request it
        // again, which has no further effect.
        if (f >= 0.5) stop.request_stop();
      },
      stop.get_token());
  EXPECT_EQ(result.status, ExportStatus::Cancelled);
  // With the stop requested at 0.5 or just above, less than a tenth of the whole may still be
  // reported.
  EXPECT_LT(last, 0.6) << "the export should stop soon after the request";
  EXPECT_EQ(ReadFile(target()), old);
  // The old target alone in the folder means that no temporary file stayed behind.
  EXPECT_EQ(Listing(out_), std::vector<std::string>{target().filename().string()});
}

TEST_P(ExportClipTest, FailureComesBackAsAMessage) {
  const auto result = ExportClip(dir_->path() / "absent.avi", target(), GetParam());
  EXPECT_EQ(result.status, ExportStatus::Failed);
  // The message must name the input, the file that is at fault, and not just the target.
  EXPECT_NE(result.message.find("absent.avi"), std::string::npos) << result.message;
  EXPECT_TRUE(Listing(out_).empty());
}

// A private file replaced by an export stays private.
TEST_P(ExportClipTest, ReplacedTargetKeepsItsPermissions) {
  WriteFile(target(), {'o', 'l', 'd'});
  fs::permissions(target(), fs::perms(0600));
  const auto result = ExportClip(clip_, target(), GetParam());
  ASSERT_EQ(result.status, ExportStatus::Done) << result.message;
  EXPECT_EQ(fs::status(target()).permissions(), fs::perms(0600));
  // Reading the width proves that the target was really replaced; the permissions alone would also
  // match an untouched old file.
  EXPECT_EQ(exporttest::Probe(target(), "v")["width"], "640");
}

// Every name the folder takes can be exported to, the longest included.
TEST_P(ExportClipTest, LongestNamesAreWritten) {
  // Lengths are in bytes, extension included. Each kana takes three, so the first name has 240 + 4
  // = 244 for .mp4 or 245 for .webm; the others have exactly 250 and 255, the last being the usual
  // limit for a file name on Linux.
  const std::string extension = target().extension().string();
  std::string kana80;
  for (int i = 0; i < 80; ++i) kana80 += "\xE3\x81\x82";  // あ
  for (const std::string& name :
       {kana80 + extension, std::string(250 - extension.size(), 'n') + extension,
        std::string(255 - extension.size(), 'n') + extension}) {
    SCOPED_TRACE(name.size());
    const auto result = ExportClip(clip_, out_ / name, GetParam());
    ASSERT_EQ(result.status, ExportStatus::Done) << result.message;
    EXPECT_EQ(exporttest::Probe(out_ / name, "v")["width"], "640");
    EXPECT_EQ(Listing(out_), std::vector<std::string>{name});
    // Clears the folder, so that the next round's listing holds its own name alone.
    fs::remove(out_ / name);
  }
}

// Another user who may write in the folder swaps the export's new file for a
// link to a file of the victim's before it is renamed: the export fails and
// says so, and the target, the linked file and the link are left alone.
TEST_P(ExportClipTest, NewFileSwappedWhileWrittenFailsAndLeavesEveryFileAlone) {
  const std::vector<std::uint8_t> old{'o', 'l', 'd'};
  const std::vector<std::uint8_t> important{'k', 'e', 'e', 'p'};
  WriteFile(target(), old);
  WriteFile(out_ / "important.txt", important);
  fs::path swapped;
  // The hook gets the path of the finished temporary file just before it is renamed to the target,
  // the last moment at which a swap can matter.
  PendingFile::SetBeforeRenameForTesting([&](const fs::path& temporary) {
    swapped = temporary;
    fs::create_symlink(out_ / "important.txt", out_ / "intruder");
    // A symlink cannot be created over an existing name, so it is made under another one and
    // renamed over the temporary file. The rename moves the link itself and does not touch
    // important.txt.
    fs::rename(out_ / "intruder", temporary);
  });
  const auto result = ExportClip(clip_, target(), GetParam());
  // The hook outlives this call and refers to local variables, so it is cleared before any check
  // and before another test exports.
  PendingFile::SetBeforeRenameForTesting({});
  EXPECT_EQ(result.status, ExportStatus::Failed);
  EXPECT_NE(result.message.find("replaced by another file"), std::string::npos) << result.message;
  EXPECT_EQ(ReadFile(target()), old);
  EXPECT_FALSE(fs::is_symlink(target()));
  EXPECT_EQ(ReadFile(out_ / "important.txt"), important);
  // Also shows that the hook ran: swapped would otherwise be an empty path, which is no symlink.
  EXPECT_TRUE(fs::is_symlink(swapped));
}

// The last argument names each case after its format, so a failing test shows Mp4 or WebM instead
// of an index.
INSTANTIATE_TEST_SUITE_P(Formats, ExportClipTest,
                         testing::Values(ExportFormat::Mp4, ExportFormat::WebM),
                         [](const auto& info) {
                           return std::string(info.param == ExportFormat::Mp4 ? "Mp4" : "WebM");
                         });

}  // namespace
