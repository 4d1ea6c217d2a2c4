// Where the dialog works: in a workspace as it is, elsewhere in a per-user
// folder filled with the stock files, the start folder left untouched.
#include "work_folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <string>

#include "dialog_template.h"
#include "dialog_test_support.h"
#include "korvatmail_dlg.h"

namespace fs = std::filesystem;

namespace {

QString Q(const std::string& path) {
  return QString::fromStdString(path);
}

bool IsEmptyFolder(const std::string& path) {
  return fs::is_empty(path);
}

// An installed tree (bin/ and the data folder with the stock files), a start
// folder that is the working directory and a per-user folder not yet made.
class WorkFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data());
    fs::create_directories(bin());
    for (const char* name : kStockFiles)
      testsupport::WriteText(data() + "/" + name, std::string("stock ") + name);
  }
  std::string bin() const { return (tree / "bin").string(); }
  std::string data() const {
    return fs::weakly_canonical(bin() + "/" DASEL_DATA_FROM_BIN).string();
  }
  std::string perUser() const { return (home / "data/korvatmail").string(); }
  std::optional<WorkPlace> Prepare() {
    return PrepareWorkFolder(QStringLiteral("."), Q(perUser()), StockSources(Q(bin())));
  }
  // The per-user folder as the place to work.
  void ExpectPerUser(const std::optional<WorkPlace>& place) const {
    ASSERT_TRUE(place);
    EXPECT_EQ(place->folder, perUser());
    EXPECT_TRUE(place->perUser);
  }

  testsupport::ScratchDir tree;
  testsupport::ScratchDir home;
  testsupport::ScratchDir start;  // the working directory
  testsupport::WorkingDir in_start{start.path()};
};

TEST_F(WorkFolderTest, StockSourcesAreTheDataFolderThenTheProgramFolder) {
  const QStringList sources = StockSources(Q(bin()));
  ASSERT_EQ(sources.size(), 2);
  EXPECT_EQ(sources[0], Q(data()));
  EXPECT_EQ(sources[1], Q(bin()));
}

TEST_F(WorkFolderTest, WorkspaceIsUsedAsItIs) {
  testsupport::WriteText("dasel.bmp", "own template");
  testsupport::WriteText("dasel.wav", "own sound");
  const std::optional<WorkPlace> place = Prepare();
  ASSERT_TRUE(place);
  EXPECT_EQ(place->folder, start.path().string());
  EXPECT_FALSE(place->perUser);
  EXPECT_FALSE(fs::exists(perUser()));
  EXPECT_FALSE(fs::exists("face.bmp"));
}

TEST_F(WorkFolderTest, ElsewhereThePerUserFolderIsMadeAndFilled) {
  testsupport::WriteText("dasel.bmp", "a template alone is no workspace");
  ExpectPerUser(Prepare());
  for (const char* name : kStockFiles) {
    EXPECT_EQ(testsupport::ReadText(perUser() + "/" + name), std::string("stock ") + name) << name;
    // The user's copy is the user's to change.
    EXPECT_EQ(fs::status(perUser() + "/" + name).permissions() & fs::perms::owner_write,
              fs::perms::owner_write);
  }
  EXPECT_EQ(testsupport::ReadText("dasel.bmp"), "a template alone is no workspace");
  EXPECT_FALSE(fs::exists("dasel.wav"));
}

TEST_F(WorkFolderTest, OnlyMissingFilesAreCopiedAgain) {
  fs::create_directories(perUser());
  testsupport::WriteText(perUser() + "/face.bmp", "the user's face");
  testsupport::WriteText(perUser() + "/dasel.bmp", "kept");
  ExpectPerUser(Prepare());
  EXPECT_EQ(testsupport::ReadText(perUser() + "/face.bmp"), "the user's face");
  EXPECT_EQ(testsupport::ReadText(perUser() + "/dasel.bmp"), "kept");
  EXPECT_EQ(testsupport::ReadText(perUser() + "/dasel.wav"), "stock dasel.wav");
}

// A build's workspace program started elsewhere has no data folder: its own
// folder holds the stock files.
TEST_F(WorkFolderTest, ProgramFolderServesWhenTheDataFolderLacksAFile) {
  fs::remove(data() + "/dasel.wav");
  testsupport::WriteText(bin() + "/dasel.wav", "beside the program");
  ExpectPerUser(Prepare());
  EXPECT_EQ(testsupport::ReadText(perUser() + "/dasel.wav"), "beside the program");
  EXPECT_EQ(testsupport::ReadText(perUser() + "/dasel.bmp"), "stock dasel.bmp");
}

TEST_F(WorkFolderTest, PerUserFolderThatCannotBeMadeIsReported) {
  testsupport::WriteText((home / "data").string(), "a file where the folder should be");
  EXPECT_FALSE(Prepare());
  EXPECT_FALSE(PrepareWorkFolder(QStringLiteral("."), QString(), StockSources(Q(bin()))));
  EXPECT_TRUE(IsEmptyFolder(start.path().string()));
}

// The installed dialog, started in an empty folder with a fresh home: Create
// makes the clip in the per-user folder, and Save, answered with Enter, puts
// sample.avi into the user's videos folder, where people look for it.
TEST_F(WorkFolderTest, InstalledDialogMakesItsClipThereAndSavesItInVideos) {
  ASSERT_TRUE(RealGeneratorWorks());
  fs::create_directories((tree / "workspace").string());
  ASSERT_TRUE(CopyWorkspaceWithGenerator((tree / "workspace").string()));
  for (const char* name : kStockFiles)
    fs::copy_file((tree / "workspace/").string() + name, data() + "/" + name,
                  fs::copy_options::overwrite_existing);
  fs::copy_file((tree / "workspace/daselvideo").string(), bin() + "/daselvideo");
  const ScopedHome fresh;

  const std::optional<WorkPlace> place = Prepare();
  ASSERT_NO_FATAL_FAILURE(ExpectPerUser(place));
  ASSERT_TRUE(QDir::setCurrent(Q(place->folder)));
  {
    QtPlatform platform(bin());
    CKorvatmailDlg dlg(platform, *place);
    dlg.show();
    QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(perUser() + "/temp.avi"); }, 30000));
    EXPECT_EQ(testsupport::ReadText(perUser() + "/temp.avi").substr(8, 4), "AVI ");

    QString offeredIn;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
      offeredIn = dialog->directory().absolutePath();
      QTest::keyClick(dialog->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
    });
    QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_SAVE), Qt::LeftButton);
    const std::string saved = (fresh / "Videos/sample.avi").string();
    EXPECT_EQ(offeredIn, Q((fresh / "Videos").string()));
    EXPECT_EQ(testsupport::ReadText(saved), testsupport::ReadText(perUser() + "/temp.avi"));
    EXPECT_TRUE(dlg.Item<QLabel>(IDC_STATIC_HINT)->text().contains(Q(saved)));
  }
  ASSERT_TRUE(QDir::setCurrent(Q(start.path().string())));
  EXPECT_TRUE(IsEmptyFolder(start.path().string()));
}

}  // namespace
