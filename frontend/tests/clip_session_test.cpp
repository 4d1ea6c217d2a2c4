// The clip session without a dialog: the run in the work folder, and where
// and how Save writes the clip.
#include "clip_session.h"

#include <gtest/gtest.h>

#include <QDir>
#include <filesystem>

#include "dialog_test_support.h"

namespace fs = std::filesystem;

namespace {

// A work folder that is not the working directory: everything the session
// does there, it does by the folder's name.
class ClipSessionTest : public testing::Test {
 protected:
  std::string Work(const std::string& name = {}) const {
    return name.empty() ? work.path().string() : (work / name).string();
  }
  std::string Elsewhere(const std::string& name) const { return (elsewhere / name).string(); }
  void MakeClip(const std::string& bytes = "the clip") {
    testsupport::WriteText(Work("temp.avi"), bytes);
  }

  testsupport::ScratchDir work;
  testsupport::ScratchDir elsewhere;
  testsupport::ScratchDir start;  // the working directory
  testsupport::WorkingDir in_start{start.path()};
  FakePlatform platform;
  ClipSession session{platform, WorkPlace{Work()}};
};

TEST_F(ClipSessionTest, GeneratorRunsInTheWorkFolder) {
  InstallStandIn(Work());
  const RunOutcome run = session.Run(MarkMode::kStock, QString(), std::string());
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.notice);
  EXPECT_EQ(testsupport::ReadText(Work("standin-cwd.txt")), fs::canonical(Work()).string() + "\n");
  EXPECT_TRUE(session.HasClip());
  EXPECT_TRUE(fs::is_empty(start.path()));
}

TEST_F(ClipSessionTest, SaveCopiesTheClipWhateverFolderTheFileDialogLeftBehind) {
  MakeClip();
  testsupport::WriteText(Elsewhere("mine.avi"), "an older file");
  platform.dialogMovesTo = elsewhere.path().string();
  platform.dialogAnswer = Elsewhere("mine.avi");
  const SaveOutcome saved = session.Save(nullptr);
  EXPECT_EQ(saved.savedTo, Elsewhere("mine.avi"));
  EXPECT_FALSE(saved.notice);
  EXPECT_EQ(testsupport::ReadText(Elsewhere("mine.avi")), "the clip");
  EXPECT_EQ(platform.CurrentDirectory(), start.path().string());
  ASSERT_EQ(platform.saveRequests.size(), 1u);
  EXPECT_EQ(platform.saveRequests[0].initialName, QStringLiteral("sample.avi"));
  EXPECT_TRUE(platform.exports.empty());
}

TEST_F(ClipSessionTest, CancelWritesNothingAndSaysNothing) {
  MakeClip();
  platform.dialogMovesTo = elsewhere.path().string();
  platform.dialogAnswer = std::nullopt;
  const SaveOutcome saved = session.Save(nullptr);
  EXPECT_TRUE(saved.savedTo.empty());
  EXPECT_FALSE(saved.notice);
  EXPECT_TRUE(platform.copies.empty());
  EXPECT_EQ(platform.CurrentDirectory(), start.path().string());
}

TEST_F(ClipSessionTest, BeforeAnyClipThereIsNothingToSave) {
  platform.dialogAnswer = Elsewhere("out.avi");
  const SaveOutcome saved = session.Save(nullptr);
  ASSERT_TRUE(saved.notice);
  EXPECT_TRUE(saved.notice->text.contains(QStringLiteral("まだ保存できる動画がありません")))
      << saved.notice->text.toStdString();
  EXPECT_TRUE(saved.savedTo.empty());
  // Not even asked where.
  EXPECT_TRUE(platform.saveRequests.empty());
  EXPECT_FALSE(Exists(Elsewhere("out.avi")));
}

TEST_F(ClipSessionTest, FailedCopyNamesTheTarget) {
  MakeClip();
  platform.dialogAnswer = Elsewhere("gone/out.avi");
  const SaveOutcome saved = session.Save(nullptr);
  ASSERT_TRUE(saved.notice);
  EXPECT_TRUE(saved.notice->text.contains(QString::fromStdString(Elsewhere("gone/out.avi"))));
  EXPECT_TRUE(saved.savedTo.empty());
  EXPECT_FALSE(Exists(Elsewhere("gone")));
}

// The filter chosen and the name typed decide between copying the AVI and
// exporting it, and the name a bare one gets.
struct SaveCase {
  const char* name;
  const char* typed;
  int filter;  // 0 AVI, 1 MP4, 2 WebM, 3 all files
  const char* saved;
  std::optional<daselexport::ExportFormat> format;  // none: a copy
};

void PrintTo(const SaveCase& c, std::ostream* out) {
  *out << c.name;
}

class SaveFormatTest : public ClipSessionTest, public testing::WithParamInterface<SaveCase> {};

TEST_P(SaveFormatTest, ExportsOrCopies) {
  const SaveCase& c = GetParam();
  const std::string clip("RIFF\0clip bytes\xff", 16);
  MakeClip(clip);
  platform.dialogAnswer = Elsewhere(c.typed);
  platform.dialogFilter = c.filter;
  const SaveOutcome saved = session.Save(nullptr);
  EXPECT_FALSE(saved.notice);
  EXPECT_EQ(saved.savedTo, Elsewhere(c.saved));
  if (c.format) {
    ASSERT_EQ(platform.exports.size(), 1u);
    EXPECT_EQ(platform.exports[0].from, Work("temp.avi"));
    EXPECT_EQ(platform.exports[0].to, Elsewhere(c.saved));
    EXPECT_EQ(platform.exports[0].format, *c.format);
    EXPECT_TRUE(platform.copies.empty());
  } else {
    EXPECT_TRUE(platform.exports.empty());
    EXPECT_EQ(testsupport::ReadText(Elsewhere(c.saved)), clip);
  }
}

using daselexport::ExportFormat;
INSTANTIATE_TEST_SUITE_P(
    Names, SaveFormatTest,
    testing::Values(
        SaveCase{"Mp4TypedUnderTheAviFilter", "mail.mp4", 0, "mail.mp4", ExportFormat::Mp4},
        SaveCase{"WebmTypedInCapitalsUnderTheMp4Filter", "mail.WEBM", 1, "mail.WEBM",
                 ExportFormat::WebM},
        SaveCase{"AviTypedUnderTheWebmFilter", "mail.avi", 2, "mail.avi", std::nullopt},
        SaveCase{"BareNameUnderTheMp4Filter", "mail", 1, "mail.mp4", ExportFormat::Mp4},
        SaveCase{"BareNameUnderTheWebmFilter", "mail", 2, "mail.webm", ExportFormat::WebM},
        SaveCase{"BareNameUnderAllFiles", "mail", 3, "mail.avi", std::nullopt},
        SaveCase{"OtherExtensionUnderTheMp4Filter", "mail.v1", 1, "mail.v1", ExportFormat::Mp4},
        SaveCase{"OtherExtensionUnderAllFiles", "mail.v1", 3, "mail.v1", std::nullopt}),
    [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

TEST_F(ClipSessionTest, ExportThatFailsOrIsCancelledSaysSo) {
  MakeClip();
  platform.dialogAnswer = Elsewhere("mail.mp4");
  platform.exportResult = {daselexport::ExportStatus::Failed, "no space left"};
  SaveOutcome saved = session.Save(nullptr);
  ASSERT_TRUE(saved.notice);
  EXPECT_TRUE(saved.notice->text.contains(QStringLiteral("保存できませんでした")));
  EXPECT_EQ(saved.notice->detail, QStringLiteral("no space left"));
  EXPECT_TRUE(saved.savedTo.empty());

  platform.exportResult = {daselexport::ExportStatus::Cancelled, {}};
  saved = session.Save(nullptr);
  ASSERT_TRUE(saved.notice);
  EXPECT_TRUE(saved.notice->text.contains(QStringLiteral("中止")));
  EXPECT_TRUE(saved.savedTo.empty());
}

// Where Save opens: people look for their videos in their videos folder,
// never in the dialog's hidden per-user folder; a workspace is where its
// user works.
class SaveFolderTest : public ClipSessionTest {
 protected:
  ScopedHome home;
  ClipSession perUser{platform, WorkPlace{Work(), true}};
};

TEST_F(SaveFolderTest, WorkspaceSavesStartInTheWorkspace) {
  MakeClip();
  platform.dialogAnswer = Elsewhere("first.avi");
  session.Save(nullptr);
  session.Save(nullptr);
  ASSERT_EQ(platform.saveRequests.size(), 2u);
  EXPECT_EQ(platform.saveRequests[0].folder, Work());
  EXPECT_EQ(platform.saveRequests[1].folder, Work());
}

TEST_F(SaveFolderTest, PerUserFirstSaveStartsInVideosMadeWhenMissing) {
  ASSERT_FALSE(fs::exists(home / "Videos"));
  EXPECT_EQ(perUser.SaveFolder(), (home / "Videos").string());
  EXPECT_TRUE(fs::is_directory(home / "Videos"));

  // The desktop's own name for the folder.
  fs::create_directories(home / ".config");
  testsupport::WriteText(home / ".config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/ビデオ\"\n");
  EXPECT_EQ(perUser.SaveFolder(), (home / "ビデオ").string());

  // A videos folder that cannot be made: the home folder.
  testsupport::WriteText(home / "file", "not a folder");
  testsupport::WriteText(home / ".config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/file/Videos\"\n");
  EXPECT_EQ(perUser.SaveFolder(), home.path().string());
}

TEST_F(SaveFolderTest, PerUserSavesThenStartWhereTheLastOneWent) {
  MakeClip();
  platform.dialogAnswer = Elsewhere("mail.avi");
  ASSERT_EQ(perUser.Save(nullptr).savedTo, Elsewhere("mail.avi"));
  EXPECT_EQ(perUser.SaveFolder(), elsewhere.path().string());
  // Also after the program is started again.
  EXPECT_EQ(ClipSession(platform, WorkPlace{Work(), true}).SaveFolder(), elsewhere.path().string());
  // A cancelled save changes nothing; a folder since removed is forgotten.
  platform.dialogAnswer = std::nullopt;
  perUser.Save(nullptr);
  EXPECT_EQ(perUser.SaveFolder(), elsewhere.path().string());
  fs::remove_all(Elsewhere("mail.avi"));
  fs::remove(elsewhere.path());
  EXPECT_EQ(perUser.SaveFolder(), (home / "Videos").string());
}

}  // namespace
