// Create: the generator's arguments, its start, its failures, the single
// run, and the preview afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFrame>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "clipfile/dib_image.h"
#include "dialog_template.h"
#include "dialog_test_support.h"
#include "korvatmail_dlg.h"

namespace {

namespace fs = std::filesystem;

// A face picture that the generator reads as it is, so the dialog passes on
// its path unchanged.
void WriteFace(const std::string& path) {
  const std::filesystem::path file(path);
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  const std::optional<DibImage> image = CreateDib(4, 4);
  ASSERT_TRUE(image);
  testsupport::WriteFile(file, image->bytes);
}

class CreateTest : public testing::Test {
 protected:
  CreateTest() {
    InstallStandIn(work.path().string());
    testsupport::WriteText("msmincho.ttc", "font");  // keeps font provision out of the way
  }
  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
  FakePlatform platform;
};

TEST_F(CreateTest, ArgumentsForEveryModeArriveByteForByte) {
  struct Case {
    int radio;
    const char* message;  // UTF-8, typed into the message edit
    const char* path;     // UTF-8, put into the file edit
    std::vector<std::string> args;
  };
  const std::vector<std::string> base{"-o", "temp.avi"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Case cases[] = {
      // Stock mode ignores both edits.
      {IDC_RADIO_STOCK, "あい", "/x/y.bmp", with({"-f", "face.bmp"})},
      // Empty edits add nothing.
      {IDC_RADIO_TEXT, "", "/x/y.bmp", base},
      {IDC_RADIO_BITMAP, "あい", "", base},
      // CP932 bytes; 表 and ソ end in 0x5C, the byte of the backslash.
      {IDC_RADIO_TEXT, "こんにちは", "", with({"-m", "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd"})},
      {IDC_RADIO_TEXT, "表ソ\\", "", with({"-m", "\x95\x5c\x83\x5c\x5c"})},
      // Spaces, hyphens and quotation marks stay inside the one value.
      {IDC_RADIO_TEXT, "a \"b\" -o x", "", with({"-m", "a \"b\" -o x"})},
      {IDC_RADIO_TEXT, "-f", "", with({"-m", "-f"})},
      {IDC_RADIO_BITMAP, "", "my \"pics\"/-m face\\.bmp",
       with({"-f", "my \"pics\"/-m face\\.bmp"})},
      {IDC_RADIO_BITMAP, "", "写真 表.bmp", with({"-f", "写真 表.bmp"})},
  };
  for (const Case& c : cases) {
    CKorvatmailDlg dlg(platform);
    dlg.show();
    QTest::mouseClick(dlg.GetDlgItem(c.radio), Qt::LeftButton, {}, QPoint(8, 5));
    dlg.Item<QLineEdit>(IDC_EDIT_TEXT)->setText(QString::fromUtf8(c.message));
    dlg.Item<QLineEdit>(IDC_EDIT_FILE)->setText(QString::fromUtf8(c.path));
    if (c.radio == IDC_RADIO_BITMAP && *c.path) WriteFace(c.path);
    std::remove("standin-args.bin");
    QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);
    EXPECT_EQ(StandInArguments(work.path().string()), c.args) << c.message << " " << c.path;
    EXPECT_EQ(testsupport::ReadText("standin-cwd.txt"), work.path().string() + "\n");
  }
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(CreateTest, BrowsedPathGoesOverAsItsBytesUnlessEdited) {
  // Shift_JIS 顔.bmp: the edit can only show it with replacement characters.
  const std::string chosen = (work / "\x8a\xe7.bmp").string();
  WriteFace(chosen);
  WriteFace("other.bmp");
  platform.dialogAnswer = chosen;
  CKorvatmailDlg dlg(platform);
  dlg.Item<QRadioButton>(IDC_RADIO_BITMAP)->setChecked(true);
  dlg.OnRadioBitmap();
  dlg.OnButtonBrowse();
  dlg.OnButtonCreate();
  EXPECT_EQ(StandInArguments(work.path().string()),
            (std::vector<std::string>{"-o", "temp.avi", "-f", chosen}));
  dlg.Item<QLineEdit>(IDC_EDIT_FILE)->setText("other.bmp");
  dlg.OnButtonCreate();
  EXPECT_EQ(StandInArguments(work.path().string()),
            (std::vector<std::string>{"-o", "temp.avi", "-f", "other.bmp"}));
}

TEST_F(CreateTest, MissingGeneratorShowsErrorAndChangesNothing) {
  std::remove("daselvideo");
  ScopedEnv path("PATH", QByteArray::fromStdString((work / "empty").string()));
  CKorvatmailDlg dlg(platform);
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].text, QStringLiteral("エラー"));
  EXPECT_EQ(platform.boxes[0].caption, QCoreApplication::applicationName());
  EXPECT_FALSE(dlg.GetDlgItem(IDC_BUTTON_PLAY)->isEnabled());
  EXPECT_FALSE(dlg.GetDlgItem(IDC_BUTTON_SAVE)->isEnabled());
  EXPECT_FALSE(dlg.GetDlgItem(IDC_BUTTON_SEND)->isEnabled());
  EXPECT_TRUE(PreviewOf(dlg)->Source().isEmpty());

  // After a clip was made: that clip is on show again (it is what Save
  // copies), and Play and Save stay on.
  InstallStandIn(work.path().string());
  testsupport::WriteText("temp.avi", "clip of an earlier run");
  dlg.OnButtonCreate();
  ASSERT_FALSE(PreviewOf(dlg)->Source().isEmpty());
  std::remove("daselvideo");
  dlg.OnButtonCreate();
  ASSERT_EQ(platform.boxes.size(), 2u);
  EXPECT_EQ(platform.boxes[1].text, QStringLiteral("エラー"));
  EXPECT_EQ(PreviewOf(dlg)->Source(), QString::fromStdString((work / "temp.avi").string()));
  EXPECT_TRUE(dlg.GetDlgItem(IDC_BUTTON_PLAY)->isEnabled());
  EXPECT_TRUE(dlg.GetDlgItem(IDC_BUTTON_SAVE)->isEnabled());
  EXPECT_TRUE(dlg.GetDlgItem(IDC_BUTTON_SEND)->isEnabled());
}

// A run that fails: what the generator printed, what the user reads.
struct FailureCase {
  const char* name;
  const char* line;  // the generator's output; empty: none
  int status;
  const char* explained;  // part of the text shown
  const char* detail;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

class FailedRunTest : public CreateTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailedRunTest, IsExplainedAndThePreviousClipIsShownAgain) {
  const FailureCase& c = GetParam();
  testsupport::WriteText("temp.avi", "clip of an earlier run");
  ScopedEnv status("STANDIN_STATUS", QByteArray::number(c.status));
  ScopedEnv output("STANDIN_OUTPUT", c.line);
  CKorvatmailDlg dlg(platform);
  dlg.OnRadioText();
  dlg.Item<QLineEdit>(IDC_EDIT_TEXT)->setText("あいうえおかきくけこ");
  dlg.OnButtonCreate();
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_TRUE(platform.boxes[0].text.contains(QString::fromUtf8(c.explained)))
      << platform.boxes[0].text.toStdString();
  EXPECT_EQ(platform.boxes[0].detail, QString::fromUtf8(c.detail));
  EXPECT_EQ(platform.boxes[0].caption, QCoreApplication::applicationName());
  // The earlier clip is what Save copies, so it is what the preview shows.
  EXPECT_EQ(PreviewOf(dlg)->Source(), QString::fromStdString((work / "temp.avi").string()));
  EXPECT_TRUE(dlg.GetDlgItem(IDC_BUTTON_PLAY)->isEnabled());
  EXPECT_TRUE(dlg.GetDlgItem(IDC_BUTTON_SAVE)->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Generator, FailedRunTest,
    testing::Values(FailureCase{"MessageTooLong", "Error:Mojisu is not correct", 1, "9文字まで",
                                "Error:Mojisu is not correct"},
                    FailureCase{"FontMissing", "Error:FontFile or Fontlibrary not found", 1,
                                "msmincho.ttc", "Error:FontFile or Fontlibrary not found"},
                    FailureCase{"StockFileMissing", "Error:wave file cannot open", 1,
                                "dasel.bmp か dasel.wav", "Error:wave file cannot open"},
                    FailureCase{"OutputNotWritable", "Error:output file cannot open", 1,
                                "書き込める", "Error:output file cannot open"},
                    FailureCase{"UnknownLine", "Error:something new", 1, "動画を作れませんでした",
                                "Error:something new"},
                    FailureCase{"Killed", "", 137, "動画を作れませんでした",
                                "daselvideo の終了コード 137"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(CreateTest, SuccessfulRunOpensTheClipAndEnablesPlayAndSave) {
  CKorvatmailDlg dlg(platform);
  dlg.OnButtonCreate();
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_EQ(PreviewOf(dlg)->Source(), QString::fromStdString((work / "temp.avi").string()));
  EXPECT_TRUE(dlg.GetDlgItem(IDC_BUTTON_PLAY)->isEnabled());
  EXPECT_TRUE(dlg.GetDlgItem(IDC_BUTTON_SAVE)->isEnabled());
}

TEST_F(CreateTest, PreviewIsCentredInTheFrameAtClipSizeOrScaledDownToFit) {
  CKorvatmailDlg dlg(platform);
  auto* frame = dlg.Item<QFrame>(IDC_PREVIEW);
  // Wider and narrower than the clip, odd and even leftovers.
  for (QSize size : {frame->size(), QSize(700, 600), QSize(601, 401), QSize(645, 485)}) {
    frame->resize(size);
    dlg.OnButtonCreate();
    const QRect client = frame->contentsRect();
    const QRect placed = PreviewOf(dlg)->geometry();
    if (client.width() >= 640 && client.height() >= 480) {
      EXPECT_EQ(placed.size(), QSize(640, 480));
    } else {
      // Whole, keeping its aspect, as large as the frame lets it be.
      EXPECT_TRUE(client.contains(placed)) << size.width();
      EXPECT_TRUE(placed.width() == client.width() || placed.height() == client.height());
      EXPECT_LE(std::abs(placed.width() * 480 - placed.height() * 640), 640) << size.width();
    }
    EXPECT_EQ(placed.x(), client.x() + (client.width() - placed.width()) / 2) << size.width();
    EXPECT_EQ(placed.y(), client.y() + (client.height() - placed.height()) / 2) << size.height();
  }
}

TEST_F(CreateTest, OneRunAtATimeAndClosingEndsTheRunWithTheWindow) {
  // The stand-in waits for a file that only the rescue below makes: the
  // close has to end the run.
  ScopedEnv wait("STANDIN_WAIT_FOR", "never");
  QTimer rescue;
  rescue.setSingleShot(true);
  QObject::connect(&rescue, &QTimer::timeout, [&] { testsupport::WriteText(work / "never", ""); });
  rescue.start(10000);
  CKorvatmailDlg dlg(platform);
  dlg.show();
  bool sawWaitCursor = false;
  platform.whileRunning = [&] {
    sawWaitCursor =
        QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    dlg.OnButtonCreate();
    // The close box, as the window manager sends it while the run goes on.
    QTimer::singleShot(200, &dlg, [&] { dlg.close(); });
  };
  QElapsedTimer took;
  took.start();
  dlg.OnButtonCreate();
  EXPECT_LT(took.elapsed(), 5000);
  EXPECT_EQ(platform.runs, 1);
  EXPECT_TRUE(sawWaitCursor);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_TRUE(platform.boxes.empty()) << "a run ended with its window is not reported";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ProcessesIn(work.path().string()).empty(); }, 5000))
      << "the run outlived its window";
}

// A pipe under the name of a file the generator reads or writes makes it
// wait for good. The dialog refuses the clip's own name before the run;
// whatever waits, closing the dialog ends the run within moments and leaves
// no process behind.
class PipeInWorkFolderTest : public testing::TestWithParam<const char*> {};

TEST_P(PipeInWorkFolderTest, DialogClosesAtOnceAndLeavesNoProcess) {
  ASSERT_TRUE(RealGeneratorWorks()) << "the built daselvideo makes no clip";
  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
  ASSERT_TRUE(CopyWorkspaceWithGenerator(work.path().string()));
  const fs::path pipe = work / GetParam();
  fs::remove(pipe);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Should anything wait on the pipe after all, the test fails rather than hangs.
  const PipeRescue rescue({pipe.string()});
  // From the start: the dialog reads the font's name before it shows.
  QElapsedTimer took;
  took.start();
  FakePlatform platform;
  CKorvatmailDlg dlg(platform);
  dlg.show();
  QTimer::singleShot(300, &dlg, [&] { dlg.close(); });
  dlg.OnButtonCreate();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, 5000));
  EXPECT_LT(took.elapsed(), 5000);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ProcessesIn(work.path().string()).empty(); }, 5000))
      << "a run outlived its window";
  EXPECT_EQ(fs::symlink_status(pipe).type(), fs::file_type::fifo) << "left for the user";
}

INSTANTIATE_TEST_SUITE_P(Files, PipeInWorkFolderTest,
                         testing::Values("temp.avi", "dasel.wav", "dasel.bmp", "msmincho.ttc"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           name[name.find('.')] = '_';
                           return name;
                         });

TEST_F(CreateTest, WindowKeepsWorkingWhileTheGeneratorRuns) {
  // The stand-in ends only when a file appears, and the file is made by a
  // timer of the dialog's event loop: the run ends only if that loop runs.
  ScopedEnv wait("STANDIN_WAIT_FOR", "go");
  CKorvatmailDlg dlg(platform);
  dlg.show();
  bool painted = false;
  QTimer::singleShot(0, &dlg, [&] {
    dlg.repaint();
    painted = QApplication::overrideCursor() != nullptr;
    testsupport::WriteText((work / "go").string(), "");
  });
  dlg.OnButtonCreate();
  EXPECT_TRUE(painted);
  EXPECT_TRUE(platform.boxes.empty());
}

// A clip made by the real generator in real, for the stand-in to hand out
// as temp.avi. Leaves the working directory in real.
void MakeRealClip(const testsupport::ScratchDir& real) {
  ASSERT_TRUE(CopyWorkspaceWithGenerator(real.path().string()));
  ASSERT_EQ(testsupport::RunProgram(real.path(), {(real / "daselvideo").string(), "-o", "clip.avi"})
                .exitCode,
            0);
}

TEST_F(CreateTest, PlayingPreviewStopsAndLetsGoOfTheClipBeforeTheNextRun) {
  ASSERT_TRUE(RealGeneratorWorks());
  testsupport::ScratchDir real;
  testsupport::WorkingDir in_real{real.path()};
  ASSERT_NO_FATAL_FAILURE(MakeRealClip(real));
  ScopedEnv clip("STANDIN_CLIP", QByteArray::fromStdString((real / "clip.avi").string()));
  ASSERT_EQ(chdir(work.path().string().c_str()), 0);

  CKorvatmailDlg dlg(platform);
  dlg.OnButtonCreate();
  dlg.OnButtonPlay();
  ASSERT_TRUE(PreviewOf(dlg)->IsPlaying());
  // The next run finds temp.avi free, and afterwards the new clip's picture
  // is on show, still.
  dlg.OnButtonCreate();
  EXPECT_EQ(testsupport::ReadText("standin-held.txt"), "no\n");
  EXPECT_FALSE(PreviewOf(dlg)->IsPlaying());
  EXPECT_EQ(PreviewOf(dlg)->FrameShown(), 5);
}

TEST_F(CreateTest, PreviewOpensTheClipInAFolderWhoseNameIsNotUtf8) {
  ASSERT_TRUE(RealGeneratorWorks());
  testsupport::ScratchDir real;
  testsupport::WorkingDir in_real{real.path()};
  ASSERT_NO_FATAL_FAILURE(MakeRealClip(real));
  ScopedEnv clip("STANDIN_CLIP", QByteArray::fromStdString((real / "clip.avi").string()));
  // The Shift_JIS bytes of 動画: a name that has no UTF-8 reading.
  const std::string odd = (work / "\x93\xae\x89\xe6").string();
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  InstallStandIn(odd);
  testsupport::WriteText(odd + "/msmincho.ttc", "font");
  ASSERT_EQ(chdir(odd.c_str()), 0);
  bool loaded = false;
  {
    CKorvatmailDlg dlg(platform);
    dlg.OnButtonCreate();
    loaded = PreviewOf(dlg)->FrameShown() == 5;
  }
  // Qt cannot remove a folder whose name it cannot read back.
  ASSERT_EQ(chdir(work.path().string().c_str()), 0);
  std::filesystem::remove_all(odd);
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(platform.boxes.empty());
}

}  // namespace
