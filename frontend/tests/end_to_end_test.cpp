// The real front end with the real generator in a scratch workspace.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "dialog_template.h"
#include "korvatmail_dlg.h"
#include "test_support.h"

namespace {

class EndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!RealGeneratorWorks()) GTEST_SKIP() << "the real generator makes no clip yet";
    CopyWorkspace(work.Path());
  }
  ScratchDir work;
};

TEST_F(EndToEndTest, MessageClipIsMadeShownPlayedAndSaved) {
  // No font in the workspace: the dialog provides it from the system.
  std::filesystem::remove("msmincho.ttc");
  QtPlatform platform(work.File("own"));
  CKorvatmailDlg dlg(platform);
  ASSERT_TRUE(std::filesystem::is_regular_file("msmincho.ttc"));
  dlg.show();

  QTest::mouseClick(dlg.GetDlgItem(IDC_RADIO_TEXT), Qt::LeftButton, {}, QPoint(8, 5));
  TypeText(dlg.GetDlgItem(IDC_EDIT_TEXT), QStringLiteral("こんにちは"));
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);

  // The clip is loaded: 8 seconds, the first frame on show.
  QMediaPlayer& player = dlg.m_hWndMCI->Player();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return player.mediaStatus() == QMediaPlayer::LoadedMedia ||
               player.mediaStatus() == QMediaPlayer::BufferedMedia;
      },
      30000));
  EXPECT_EQ(player.duration(), 8000);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg.m_hWndMCI->CurrentFrame().isNull(); }, 30000));
  EXPECT_EQ(dlg.m_hWndMCI->CurrentFrame().size(), QSize(640, 480));
  EXPECT_EQ(ReadFile("temp.avi").substr(8, 4), "AVI ");

  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_PLAY), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return player.position() > 0; }, 30000));

  // Save through the real dialog: a name without extension.
  WhenModal<QFileDialog>([](QFileDialog* dialog) {
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText("greeting");
    static_cast<QDialog*>(dialog)->accept();
  });
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_SAVE), Qt::LeftButton);
  EXPECT_EQ(ReadFile("greeting.avi"), ReadFile("temp.avi"));
}

TEST_F(EndToEndTest, RefusedMessageIsReportedAndNoClipIsShown) {
  QtPlatform platform(work.File("own"));
  CKorvatmailDlg dlg(platform);
  dlg.show();
  QTest::mouseClick(dlg.GetDlgItem(IDC_RADIO_TEXT), Qt::LeftButton, {}, QPoint(8, 5));
  // Ten full-width characters fit the edit but not the generator.
  TypeText(dlg.GetDlgItem(IDC_EDIT_TEXT), QStringLiteral("あいうえおかきくけこ"));
  QString shown;
  WhenModal<QMessageBox>([&](QMessageBox* box) {
    shown = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);
  EXPECT_EQ(shown, QStringLiteral("Error:Mojisu is not correct"));
  EXPECT_TRUE(dlg.m_hWndMCI->Player().source().isEmpty());
  EXPECT_FALSE(Exists("temp.avi"));
}

}  // namespace
