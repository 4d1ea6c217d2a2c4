// Play and Save.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>

#include "dialog_template.h"
#include "korvatmail_dlg.h"
#include "test_support.h"

namespace {

class SaveTest : public testing::Test {
 protected:
  SaveTest() { WriteFile(work.File("msmincho.ttc"), "font"); }
  ScratchDir elsewhere;
  ScratchDir work;  // the working directory
  FakePlatform platform;
};

TEST_F(SaveTest, CopiesTheClipWithTheWorkingDirectoryRestoredFirst) {
  WriteFile("temp.avi", "the clip");
  WriteFile(elsewhere.File("mine.avi"), "an older file");
  CKorvatmailDlg dlg(platform);
  // The "user" moves to another folder in the dialog; the relative source
  // temp.avi must still be the workspace's.
  platform.dialogMovesTo = elsewhere.Path();
  platform.dialogAnswer = elsewhere.File("mine.avi");
  dlg.OnButtonSave();
  EXPECT_EQ(platform.CurrentDirectory(), work.Path());
  EXPECT_EQ(ReadFile(elsewhere.File("mine.avi")), "the clip");
  EXPECT_TRUE(platform.boxes.empty());

  ASSERT_EQ(platform.saveRequests.size(), 1u);
  EXPECT_EQ(platform.saveRequests[0].initialName, QStringLiteral("sample.avi"));
  EXPECT_EQ(platform.saveRequests[0].defaultExtension, QStringLiteral("avi"));
  EXPECT_EQ(platform.saveRequests[0].filter,
            QStringLiteral("AVIファイル(*.avi)|*.avi|すべてのファイル(*.*)|*.*||"));
}

TEST_F(SaveTest, CancelCopiesNothingAndRestoresTheWorkingDirectory) {
  WriteFile("temp.avi", "the clip");
  CKorvatmailDlg dlg(platform);
  platform.dialogMovesTo = elsewhere.Path();
  platform.dialogAnswer = std::nullopt;
  dlg.OnButtonSave();
  EXPECT_EQ(platform.CurrentDirectory(), work.Path());
  EXPECT_TRUE(platform.copies.empty());
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(SaveTest, FailedCopyIsReported) {
  struct Case {
    const char* what;
    bool clipThere;
    std::string target;
  };
  const Case cases[] = {
      {"no clip yet", false, elsewhere.File("out.avi")},
      {"no such folder", true, elsewhere.File("gone/out.avi")},
  };
  for (const Case& c : cases) {
    std::remove("temp.avi");
    if (c.clipThere) WriteFile("temp.avi", "the clip");
    platform.boxes.clear();
    CKorvatmailDlg dlg(platform);
    platform.dialogAnswer = c.target;
    dlg.OnButtonSave();
    ASSERT_EQ(platform.boxes.size(), 1u) << c.what;
    EXPECT_TRUE(platform.boxes[0].text.contains(QString::fromStdString(c.target))) << c.what;
    EXPECT_EQ(platform.boxes[0].caption, QCoreApplication::applicationName());
    EXPECT_FALSE(Exists(c.target)) << c.what;
  }
}

TEST_F(SaveTest, PlayWithoutAClipDoesNothing) {
  CKorvatmailDlg dlg(platform);
  dlg.OnButtonPlay();
  EXPECT_EQ(dlg.m_hWndMCI->Player().playbackState(), QMediaPlayer::StoppedState);
  EXPECT_TRUE(platform.boxes.empty());
}

}  // namespace
