// The real front end with the real generator in a scratch workspace.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "clip_frames.h"
#include "dialog_template.h"
#include "dialog_test_support.h"
#include "korvatmail_dlg.h"

namespace {

class EndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RealGeneratorWorks());
    ASSERT_TRUE(CopyWorkspaceWithGenerator(work.path().string()));
  }
  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
};

TEST_F(EndToEndTest, MessageClipIsMadeShownPlayedAndSaved) {
  // No font in the workspace: the dialog provides it from the system.
  std::filesystem::remove("msmincho.ttc");
  QtPlatform platform(work.path().string());
  CKorvatmailDlg dlg(platform);
  ASSERT_TRUE(std::filesystem::is_regular_file("msmincho.ttc"));
  dlg.show();

  QTest::mouseClick(dlg.GetDlgItem(IDC_RADIO_TEXT), Qt::LeftButton, {}, QPoint(8, 5));
  TypeText(dlg.GetDlgItem(IDC_EDIT_TEXT), QStringLiteral("こんにちは"));
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);

  // The clip's picture is on show at once.
  EXPECT_EQ(PreviewOf(dlg)->FrameShown(), 5);
  EXPECT_EQ(PreviewOf(dlg)->CurrentFrame().size(), QSize(640, 480));
  EXPECT_EQ(testsupport::ReadText("temp.avi").substr(8, 4), "AVI ");

  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_PLAY), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return PreviewOf(dlg)->Position() > 0; }, 30000));

  // Save through the real dialog: a name without extension.
  WhenModal<QFileDialog>([](QFileDialog* dialog) {
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText("greeting");
    static_cast<QDialog*>(dialog)->accept();
  });
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_SAVE), Qt::LeftButton);
  EXPECT_EQ(testsupport::ReadText("greeting.avi"), testsupport::ReadText("temp.avi"));

  // The same name under the MP4 type: exported, not copied.
  WhenModal<QFileDialog>([](QFileDialog* dialog) {
    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
    types->setCurrentIndex(1);
    emit types->activated(1);
    emit types->textActivated(types->currentText());
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText("greeting");
    static_cast<QDialog*>(dialog)->accept();
  });
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_SAVE), Qt::LeftButton);
  const std::string mp4 = testsupport::ReadText("greeting.mp4");
  ASSERT_GT(mp4.size(), 8u);
  EXPECT_EQ(mp4.substr(4, 4), "ftyp");
}

TEST_F(EndToEndTest, RefusedMessageIsExplainedAndThePreviousClipStaysOnShowAndIsSaved) {
  QtPlatform platform(work.path().string());
  CKorvatmailDlg dlg(platform);
  dlg.show();
  QTest::mouseClick(dlg.GetDlgItem(IDC_RADIO_TEXT), Qt::LeftButton, {}, QPoint(8, 5));
  TypeText(dlg.GetDlgItem(IDC_EDIT_TEXT), QStringLiteral("こんにちは"));
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);
  const std::string made = testsupport::ReadText("temp.avi");
  ASSERT_GT(made.size(), 1000000u);
  const std::optional<ClipFrames> clip = IndexClip("temp.avi");
  ASSERT_TRUE(clip);
  const QImage picture = ReadClipFrame(*clip, 5);

  // Ten full-width characters fit the edit but not the generator.
  dlg.Item<QLineEdit>(IDC_EDIT_TEXT)->clear();
  TypeText(dlg.GetDlgItem(IDC_EDIT_TEXT), QStringLiteral("あいうえおかきくけこ"));
  QString text, detail;
  WhenModal<QMessageBox>([&](QMessageBox* box) {
    text = box->text();
    detail = box->informativeText();
    box->button(QMessageBox::Ok)->click();
  });
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);
  EXPECT_TRUE(text.contains(QStringLiteral("9文字まで"))) << text.toStdString();
  EXPECT_EQ(detail, QStringLiteral("Error:Mojisu is not correct"));

  // The first clip is on show again, its picture at once, and Save writes it.
  EXPECT_EQ(testsupport::ReadText("temp.avi"), made);
  EXPECT_FALSE(PreviewOf(dlg)->Source().isEmpty());
  EXPECT_EQ(PreviewOf(dlg)->CurrentFrame(), picture);
  WhenModal<QFileDialog>([](QFileDialog* dialog) {
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText("kept.avi");
    static_cast<QDialog*>(dialog)->accept();
  });
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_SAVE), Qt::LeftButton);
  EXPECT_EQ(testsupport::ReadText("kept.avi"), made);
}

// Links planted in the work folder under the names of the files the dialog
// writes there (an unpacked archive, a shared folder) lead elsewhere: 作成
// replaces each link with the dialog's own file, and the file a link leads
// to stays as it was.
TEST_F(EndToEndTest, LinksNamedLikeTheWorkFilesAreReplacedNotFollowed) {
  namespace fs = std::filesystem;
  testsupport::ScratchDir outside;
  testsupport::WriteText(outside / "precious", "precious");
  fs::remove("msmincho.ttc");
  fs::create_symlink(outside / "precious", "temp.avi");
  fs::create_symlink(outside / "precious", "korvatmail-face.bmp");
  fs::create_symlink(outside / "absent.ttc", "msmincho.ttc");
  QImage face(40, 30, QImage::Format_RGB32);
  face.fill(Qt::white);
  ASSERT_TRUE(face.save(QStringLiteral("face.png")));

  QtPlatform platform(work.path().string());
  CKorvatmailDlg dlg(platform);
  dlg.show();
  QTest::mouseClick(dlg.GetDlgItem(IDC_RADIO_BITMAP), Qt::LeftButton, {}, QPoint(8, 5));
  dlg.Item<QLineEdit>(IDC_EDIT_FILE)->setText(QStringLiteral("face.png"));
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);

  EXPECT_EQ(PreviewOf(dlg)->FrameShown(), 5);
  for (const char* name : {"temp.avi", "korvatmail-face.bmp", "msmincho.ttc"}) {
    EXPECT_FALSE(fs::is_symlink(name)) << name;
    EXPECT_TRUE(fs::is_regular_file(name)) << name;
  }
  EXPECT_GT(fs::file_size("temp.avi"), 1000000u);
  EXPECT_EQ(testsupport::ReadText(outside / "precious"), "precious");
  EXPECT_FALSE(fs::exists(outside / "absent.ttc"));
}

}  // namespace
