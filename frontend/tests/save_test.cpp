// Play, Save, and メールで送る's busy state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <chrono>
#include <filesystem>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "dialog_controls.h"
#include "dialog_template.h"
#include "dialog_test_support.h"
#include "export_loader.h"
#include "korvatmail_dlg.h"

namespace {

// Runs the dialog's Play, Save and Send handlers against a fake platform that supplies the file
// dialog's answer and records message boxes, opened folders and mails, so a test sets the fake up,
// presses a button and reads the records back. Relative names such as temp.avi resolve in one
// scratch directory, while saves go to another, so whatever a save leaves behind stands alone
// there. Member order matters: the working directory is set from the scratch directory declared
// before it, and the constructor body writes the font file only once both exist. Later tests add
// the real generator and the real export.
class SaveTest : public testing::Test {
 protected:
  SaveTest() { testsupport::WriteText((work / "msmincho.ttc").string(), "font"); }
  testsupport::ScratchDir elsewhere;
  testsupport::ScratchDir work;  // the working directory
  testsupport::WorkingDir in_work{work.path()};
  FakePlatform platform;
};

// After a save the hint line says where the file went, and its link shows
// that folder.
TEST_F(SaveTest, SavedLineSaysWhereTheFileWentAndOpensItsFolder) {
  // Plain text will do as the clip, because a name ending in .avi gets the bytes of temp.avi
  // unchanged; no video is decoded on this path.
  testsupport::WriteText("temp.avi", "the clip");
  CKorvatmailDlg dlg(platform);
  platform.dialogAnswer = (elsewhere / "mine.avi").string();
  dlg.OnButtonSave();
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_EQ(testsupport::ReadText((elsewhere / "mine.avi").string()), "the clip");

  auto* line = dlg.Item<QLabel>(IDC_STATIC_HINT);
  // The label holds rich text, so it is turned into plain text first; markup or escapes inside the
  // path would otherwise defeat the comparison.
  const QString shown = QTextDocumentFragment::fromHtml(line->text()).toPlainText();
  EXPECT_TRUE(shown.contains(QString::fromStdString((elsewhere / "mine.avi").string())))
      << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("保存しました"))) << shown.toStdString();
  // Saving alone must not open the folder; only the click below may.
  EXPECT_TRUE(platform.openedFolders.empty());
  // The link after the line is a control of its own, pressed as a button is.
  auto* link = qobject_cast<QPushButton*>(HintLink(line));
  // The cast gives null if the link is not a push button, so the test stops here before using it.
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->isHidden());
  EXPECT_EQ(link->text(), QStringLiteral("フォルダーを開く"));
  link->click();
  EXPECT_EQ(platform.openedFolders, std::vector<std::string>{elsewhere.path().string()});

  // The hint line is the marking mode's again once the user goes on.
  dlg.OnRadioText();
  // The saved line was rich text. The format has to go back along with the words, or the mode's
  // plain hint would be parsed as markup.
  EXPECT_EQ(line->textFormat(), Qt::PlainText);
  EXPECT_FALSE(line->text().contains(QStringLiteral("保存しました")));
  EXPECT_TRUE(link->isHidden());
}

// A first Create whose run failed turns Save on, with no clip to save.
TEST_F(SaveTest, SaveAfterAFailedFirstRunSaysThereIsNothingToSaveYet) {
  InstallStandIn(work.path().string());
  ScopedEnv status("STANDIN_STATUS", "1");
  ScopedEnv output("STANDIN_OUTPUT", "Error:wave file cannot open");
  CKorvatmailDlg dlg(platform);
  dlg.OnButtonCreate();
  // A click on a disabled button does nothing, so without this check a missing box below could be
  // mistaken for a silent Save.
  ASSERT_TRUE(dlg.GetDlgItem(IDC_BUTTON_SAVE)->isEnabled());
  // Drops what the failed run reported, so the count below is of Save's own box.
  platform.boxes.clear();
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_SAVE), Qt::LeftButton);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_TRUE(platform.boxes[0].text.contains(QStringLiteral("まだ保存できる動画がありません")))
      << platform.boxes[0].text.toStdString();
  EXPECT_EQ(platform.boxes[0].caption, QCoreApplication::applicationName());
  // The user is told before being asked for a file name, so no save dialog was requested.
  EXPECT_TRUE(platform.saveRequests.empty());
}

TEST_F(SaveTest, FailedCopyIsReported) {
  testsupport::WriteText("temp.avi", "the clip");
  CKorvatmailDlg dlg(platform);
  // The folder "gone" is never made, so the copy has nowhere to write and fails.
  const std::string target = (elsewhere / "gone/out.avi").string();
  platform.dialogAnswer = target;
  dlg.OnButtonSave();
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_TRUE(platform.boxes[0].text.contains(QString::fromStdString(target)));
  // It says why, under the line.
  EXPECT_TRUE(platform.boxes[0].detail.contains(QStringLiteral("does not exist")))
      << platform.boxes[0].detail.toStdString();
  EXPECT_EQ(platform.boxes[0].caption, QCoreApplication::applicationName());
  EXPECT_FALSE(Exists(target));
  EXPECT_FALSE(dlg.Item<QLabel>(IDC_STATIC_HINT)->text().contains(QStringLiteral("保存しました")));
}

// メールで送る: while the mail program is given the clip the dialog shows
// that it is busy, takes input, and ignores Send, Create and Save; when it
// is over the hint line says where the file went and opens its folder.
TEST_F(SaveTest, SendShowsItIsBusyAndIgnoresClicksUntilTheHandOverEnds) {
  InstallStandIn(work.path().string());
  // Points the user's cache at the scratch directory, so the test does not touch the real one.
  const ScopedEnv cache("XDG_CACHE_HOME", QByteArray::fromStdString(elsewhere.path().string()));
  // The fixed export result is cleared so that the function set next does the export; it writes a
  // small file and reports Done.
  platform.exportResult = std::nullopt;
  platform.exporter = [](const std::filesystem::path&, const std::filesystem::path& out,
                         daselexport::ExportFormat, const daselexport::ProgressCallback&,
                         std::stop_token) {
    testsupport::WriteText(out, "mp4");
    return daselexport::ExportResult{daselexport::ExportStatus::Done, {}};
  };
  // Keeps the hand-over pending after Send returns; it ends only when heldMail is called below,
  // which leaves time to click while the dialog is busy.
  platform.holdMail = true;
  CKorvatmailDlg dlg(platform);
  dlg.show();
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);
  ASSERT_EQ(platform.runs, 1);
  QWidget* send = dlg.GetDlgItem(IDC_BUTTON_SEND);
  ASSERT_TRUE(send->isEnabled());

  QTest::mouseClick(send, Qt::LeftButton);
  ASSERT_EQ(platform.mails.size(), 1u);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
  // A Save that was wrongly let through would have a usable answer and show up in saveRequests.
  platform.dialogAnswer = (elsewhere / "mine.avi").string();
  for (int id : {IDC_BUTTON_SEND, IDC_BUTTON_CREATE, IDC_BUTTON_SAVE})
    QTest::mouseClick(dlg.GetDlgItem(id), Qt::LeftButton);
  EXPECT_EQ(platform.mails.size(), 1u);
  EXPECT_EQ(platform.runs, 1);
  EXPECT_TRUE(platform.saveRequests.empty());

  // Ends the hand-over by way of a browser, where the clip is not attached; the line must
  // therefore say so and must not claim an attachment.
  platform.heldMail(MailHandOver{MailRoute::kBrowser, QStringLiteral("Firefox"), {}});
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  auto* line = dlg.Item<QLabel>(IDC_STATIC_HINT);
  const QString shown = QTextDocumentFragment::fromHtml(line->text()).toPlainText();
  EXPECT_TRUE(shown.contains(QStringLiteral("「ビデオメール.mp4」"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("添付されていません"))) << shown.toStdString();
  EXPECT_FALSE(shown.contains(QStringLiteral("添付しました"))) << shown.toStdString();
  QWidget* link = HintLink(line);
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->isVisibleTo(&dlg));
  // An accessible name, where set, replaces the button's text for screen readers, so the label is
  // looked for there first.
  EXPECT_EQ(link->accessibleName().isEmpty() ? qobject_cast<QPushButton*>(link)->text()
                                             : link->accessibleName(),
            QStringLiteral("フォルダーを開く"));
  ASSERT_FALSE(platform.announcements.empty());
  EXPECT_TRUE(platform.announcements.back().contains(QStringLiteral("添付されていません")));
  QTest::mouseClick(link, Qt::LeftButton);
  // The folder opened is the one holding the very file that was handed to the mail program.
  EXPECT_EQ(platform.openedFolders,
            std::vector<std::string>{std::filesystem::path(platform.mails[0].file).parent_path()});
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_TRUE(dlg.close());
}

TEST_F(SaveTest, PlayWithoutAClipDoesNothing) {
  CKorvatmailDlg dlg(platform);
  dlg.OnButtonPlay();
  EXPECT_FALSE(PreviewOf(dlg)->IsPlaying());
  EXPECT_TRUE(platform.boxes.empty());
}

// The real export behind its progress dialog, on a clip of the real generator.
class ExportSaveTest : public SaveTest {
 protected:
  // Runs after the base constructor, so the working directory is already set. A failed ASSERT here
  // keeps the test body from running without a clip.
  void SetUp() override {
    ASSERT_TRUE(RealGeneratorWorks());
    ASSERT_TRUE(CopyWorkspaceWithGenerator(work.path().string()));
    const testsupport::ProgramResult run = testsupport::RunProgram(
        work.path(), {(work / "daselvideo").string(), "-o", "temp.avi", "-f", "face.bmp"});
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    platform.exportResult = std::nullopt;
  }

  // The files in the folder the clip is saved to.
  std::vector<std::string> SavedFiles() const {
    // Lists every entry, folders and leftover temporary files included. Directory order is
    // unspecified, so compare the result only with an empty list or a single name, as the tests
    // here do.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(elsewhere.path().string()))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

// The first video stream's codec as libavformat reads the file, or none.
AVCodecID VideoCodec(const std::string& path) {
  AVFormatContext* format = nullptr;
  // On failure avformat_open_input frees the context itself, so there is nothing to close on this
  // return.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return AV_CODEC_ID_NONE;
  AVCodecID codec = AV_CODEC_ID_NONE;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    // The two -1 arguments ask for no particular stream and no related one; a negative result
    // means there is no video, and the codec stays NONE.
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0) codec = format->streams[video]->codecpar->codec_id;
  }
  // The streams belong to the context, so the codec is copied out before this call frees them.
  avformat_close_input(&format);
  return codec;
}

TEST_F(ExportSaveTest, Mp4NameGivesAnMp4) {
  CKorvatmailDlg dlg(platform);
  platform.dialogAnswer = (elsewhere / "メール.mp4").string();
  dlg.OnButtonSave();
  EXPECT_TRUE(platform.boxes.empty());
  const std::string mp4 = testsupport::ReadText((elsewhere / "メール.mp4").string());
  ASSERT_GT(mp4.size(), 8u);
  // An MP4 file starts with a box: four bytes of size, then four of type, so "ftyp" sits at offset
  // 4.
  EXPECT_EQ(mp4.substr(4, 4), "ftyp");
  EXPECT_LT(mp4.size(), testsupport::ReadText("temp.avi").size() / 10);
  EXPECT_EQ(VideoCodec((elsewhere / "メール.mp4").string()), AV_CODEC_ID_H264);
  // Exactly one entry also shows that the export left no temporary file beside the result.
  EXPECT_EQ(SavedFiles(), std::vector<std::string>{"メール.mp4"});
}

TEST_F(ExportSaveTest, FailureIsReportedWithTheReasonAndLeavesNoFile) {
  CKorvatmailDlg dlg(platform);
  platform.dialogAnswer = (elsewhere / "gone/mail.webm").string();
  dlg.OnButtonSave();
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_TRUE(platform.boxes[0].text.contains(QStringLiteral("保存できませんでした")));
  EXPECT_TRUE(
      platform.boxes[0].text.contains(QString::fromStdString((elsewhere / "gone").string())));
  EXPECT_FALSE(platform.boxes[0].detail.isEmpty());
  // Had the export created the missing folder, "gone" would be listed here.
  EXPECT_TRUE(SavedFiles().empty());
}

TEST_F(ExportSaveTest, CancelStopsTheExportAndLeavesNoFile) {
  // The export holds at its first step until it is told to stop, so Cancel
  // comes while it runs, however fast the machine.
  platform.exporter = [](const std::filesystem::path& in, const std::filesystem::path& out,
                         daselexport::ExportFormat format,
                         const daselexport::ProgressCallback& progress, std::stop_token stop) {
    return daselexport::ExportClip(
        in, out, format,
        [&](double fraction) {
          // The step is passed on before the wait, so the progress dialog still hears of it while
          // the export is held.
          progress(fraction);
          // The wait is bounded: 2000 turns of 5 ms make about 10 seconds for each step, so a
          // Cancel that never arrives fails the test instead of hanging it.
          for (int i = 0; i < 2000 && !stop.stop_requested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        stop);
  };
  QString caption;
  // Has to be set up before OnButtonSave, which returns only when the export is over. The caption
  // is read before the click, while the dialog is still up.
  WhenModal<QProgressDialog>([&](QProgressDialog* progress) {
    caption = progress->labelText();
    progress->findChild<QPushButton*>()->click();
  });
  CKorvatmailDlg dlg(platform);
  platform.dialogAnswer = (elsewhere / "mail.mp4").string();
  dlg.OnButtonSave();
  EXPECT_EQ(caption, QStringLiteral("MP4 に書き出しています…"));
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_TRUE(platform.boxes[0].text.contains(QStringLiteral("中止")));
  EXPECT_TRUE(SavedFiles().empty());
}

// The export's module missing or not a library: Save says it could not save,
// names the module in Japanese, and writes nothing.
TEST_F(ExportSaveTest, ExportModuleThatDoesNotLoadIsReportedAndLeavesNoFile) {
  // This file exists but cannot be loaded, whereas the other path in the loop leads to no file at
  // all; both must end in the same report.
  testsupport::WriteText("not_a_library.so", "not a library");
  for (const std::filesystem::path& module :
       {work / "missing" / daselexport::kExportModuleFileName, work / "not_a_library.so"}) {
    SCOPED_TRACE(module.string());
    ExportModule unusable(module);
    // The function refers to this turn's module, which is gone after the turn, so each turn must
    // set it anew before saving.
    platform.exporter = [&](const std::filesystem::path& in, const std::filesystem::path& out,
                            daselexport::ExportFormat format,
                            const daselexport::ProgressCallback& progress, std::stop_token stop) {
      return unusable.Export(in, out, format, progress, stop);
    };
    platform.boxes.clear();
    CKorvatmailDlg dlg(platform);
    platform.dialogAnswer = (elsewhere / "mail.mp4").string();
    dlg.OnButtonSave();
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_TRUE(platform.boxes[0].text.contains(QStringLiteral("保存できませんでした")));
    const QString detail = platform.boxes[0].detail;
    EXPECT_TRUE(detail.contains(QStringLiteral("書き出し機能"))) << detail.toStdString();
    EXPECT_TRUE(detail.contains(QString::fromStdString(module.string()))) << detail.toStdString();
    EXPECT_TRUE(SavedFiles().empty());
  }
}

}  // namespace
