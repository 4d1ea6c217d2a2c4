// Where the dialog works: in a workspace as it is, elsewhere in a per-user
// folder filled with the stock files, the start folder left untouched.
#include "work_folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <filesystem>
#include <string>

#include "dialog_template.h"
#include "korvatmail_dlg.h"
#include "test_support.h"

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
      WriteFile(data() + "/" + name, std::string("stock ") + name);
  }
  std::string bin() const { return tree.File("bin"); }
  std::string data() const {
    return fs::weakly_canonical(bin() + "/" DASEL_DATA_FROM_BIN).string();
  }
  std::string perUser() const { return home.File("data/korvatmail"); }
  std::optional<QString> Prepare() {
    return PrepareWorkFolder(QStringLiteral("."), Q(perUser()), StockSources(Q(bin())));
  }

  ScratchDir tree;
  ScratchDir home;
  ScratchDir start;  // the working directory
};

TEST_F(WorkFolderTest, StockSourcesAreTheDataFolderThenTheProgramFolder) {
  const QStringList sources = StockSources(Q(bin()));
  ASSERT_EQ(sources.size(), 2);
  EXPECT_EQ(sources[0], Q(data()));
  EXPECT_EQ(sources[1], Q(bin()));
}

TEST_F(WorkFolderTest, WorkspaceIsUsedAsItIs) {
  WriteFile("dasel.bmp", "own template");
  WriteFile("dasel.wav", "own sound");
  EXPECT_EQ(Prepare(), QStringLiteral("."));
  EXPECT_FALSE(fs::exists(perUser()));
  EXPECT_FALSE(fs::exists("face.bmp"));
}

TEST_F(WorkFolderTest, ElsewhereThePerUserFolderIsMadeAndFilled) {
  WriteFile("dasel.bmp", "a template alone is no workspace");
  EXPECT_EQ(Prepare(), Q(perUser()));
  for (const char* name : kStockFiles) {
    EXPECT_EQ(ReadFile(perUser() + "/" + name), std::string("stock ") + name) << name;
    // The user's copy is the user's to change.
    EXPECT_EQ(fs::status(perUser() + "/" + name).permissions() & fs::perms::owner_write,
              fs::perms::owner_write);
  }
  EXPECT_EQ(ReadFile("dasel.bmp"), "a template alone is no workspace");
  EXPECT_FALSE(fs::exists("dasel.wav"));
}

TEST_F(WorkFolderTest, OnlyMissingFilesAreCopiedAgain) {
  fs::create_directories(perUser());
  WriteFile(perUser() + "/face.bmp", "the user's face");
  WriteFile(perUser() + "/dasel.bmp", "kept");
  EXPECT_EQ(Prepare(), Q(perUser()));
  EXPECT_EQ(ReadFile(perUser() + "/face.bmp"), "the user's face");
  EXPECT_EQ(ReadFile(perUser() + "/dasel.bmp"), "kept");
  EXPECT_EQ(ReadFile(perUser() + "/dasel.wav"), "stock dasel.wav");
}

// A build's workspace program started elsewhere has no data folder: its own
// folder holds the stock files.
TEST_F(WorkFolderTest, ProgramFolderServesWhenTheDataFolderLacksAFile) {
  fs::remove(data() + "/dasel.wav");
  WriteFile(bin() + "/dasel.wav", "beside the program");
  EXPECT_EQ(Prepare(), Q(perUser()));
  EXPECT_EQ(ReadFile(perUser() + "/dasel.wav"), "beside the program");
  EXPECT_EQ(ReadFile(perUser() + "/dasel.bmp"), "stock dasel.bmp");
}

TEST_F(WorkFolderTest, PerUserFolderThatCannotBeMadeIsReported) {
  WriteFile(home.File("data"), "a file where the folder should be");
  EXPECT_EQ(Prepare(), std::nullopt);
  EXPECT_EQ(PrepareWorkFolder(QStringLiteral("."), QString(), StockSources(Q(bin()))),
            std::nullopt);
  EXPECT_TRUE(IsEmptyFolder(start.Path()));
}

// The dialog started outside a workspace, in its per-user folder, with the
// real generator in an installed tree: Create makes the clip there.
TEST_F(WorkFolderTest, DialogMakesItsClipInThePerUserFolder) {
  if (!RealGeneratorWorks()) GTEST_SKIP() << "the real generator makes no clip yet";
  fs::create_directories(tree.File("workspace"));
  CopyWorkspace(tree.File("workspace"));
  for (const char* name : kStockFiles)
    fs::copy_file(tree.File("workspace/") + name, data() + "/" + name,
                  fs::copy_options::overwrite_existing);
  fs::copy_file(tree.File("workspace/daselvideo"), bin() + "/daselvideo");

  const std::optional<QString> folder = Prepare();
  ASSERT_EQ(folder, Q(perUser()));
  ASSERT_TRUE(QDir::setCurrent(*folder));
  {
    QtPlatform platform(bin());
    CKorvatmailDlg dlg(platform);
    dlg.show();
    QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(perUser() + "/temp.avi"); }, 30000));
    EXPECT_EQ(ReadFile(perUser() + "/temp.avi").substr(8, 4), "AVI ");
  }
  ASSERT_TRUE(QDir::setCurrent(Q(start.Path())));
  EXPECT_TRUE(IsEmptyFolder(start.Path()));
}

}  // namespace
