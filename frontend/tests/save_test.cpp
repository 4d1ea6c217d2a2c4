// Play and Save.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "dialog_template.h"
#include "dialog_test_support.h"
#include "korvatmail_dlg.h"

namespace {

class SaveTest : public testing::Test {
 protected:
  SaveTest() { testsupport::WriteText((work / "msmincho.ttc").string(), "font"); }
  testsupport::ScratchDir elsewhere;
  testsupport::ScratchDir work;  // the working directory
  testsupport::WorkingDir in_work{work.path()};
  FakePlatform platform;
};

TEST_F(SaveTest, CopiesTheClipWithTheWorkingDirectoryRestoredFirst) {
  testsupport::WriteText("temp.avi", "the clip");
  testsupport::WriteText((elsewhere / "mine.avi").string(), "an older file");
  CKorvatmailDlg dlg(platform);
  // The "user" moves to another folder in the dialog; the relative source
  // temp.avi must still be the workspace's.
  platform.dialogMovesTo = elsewhere.path().string();
  platform.dialogAnswer = (elsewhere / "mine.avi").string();
  dlg.OnButtonSave();
  EXPECT_EQ(platform.CurrentDirectory(), work.path().string());
  EXPECT_EQ(testsupport::ReadText((elsewhere / "mine.avi").string()), "the clip");
  EXPECT_TRUE(platform.boxes.empty());

  ASSERT_EQ(platform.saveRequests.size(), 1u);
  EXPECT_EQ(platform.saveRequests[0].initialName, QStringLiteral("sample.avi"));
  EXPECT_EQ(platform.saveRequests[0].defaultExtension, QStringLiteral("avi"));
  EXPECT_EQ(platform.saveRequests[0].filter,
            QStringLiteral("AVIファイル(*.avi)|*.avi|MP4 (メール・スマートフォン向け)|*.mp4|"
                           "WebM|*.webm|すべてのファイル(*.*)|*.*||"));
  EXPECT_TRUE(platform.exports.empty());
}

TEST_F(SaveTest, CancelCopiesNothingAndRestoresTheWorkingDirectory) {
  testsupport::WriteText("temp.avi", "the clip");
  CKorvatmailDlg dlg(platform);
  platform.dialogMovesTo = elsewhere.path().string();
  platform.dialogAnswer = std::nullopt;
  dlg.OnButtonSave();
  EXPECT_EQ(platform.CurrentDirectory(), work.path().string());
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
      {"no clip yet", false, (elsewhere / "out.avi").string()},
      {"no such folder", true, (elsewhere / "gone/out.avi").string()},
  };
  for (const Case& c : cases) {
    std::remove("temp.avi");
    if (c.clipThere) testsupport::WriteText("temp.avi", "the clip");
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
  EXPECT_FALSE(dlg.m_hWndMCI->IsPlaying());
  EXPECT_TRUE(platform.boxes.empty());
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

class SaveFormatTest : public SaveTest, public testing::WithParamInterface<SaveCase> {};

TEST_P(SaveFormatTest, ExportsOrCopies) {
  const SaveCase& c = GetParam();
  const std::string clip("RIFF\0clip bytes\xff", 16);
  testsupport::WriteText("temp.avi", clip);
  CKorvatmailDlg dlg(platform);
  platform.dialogAnswer = (elsewhere / c.typed).string();
  platform.dialogFilter = c.filter;
  dlg.OnButtonSave();
  EXPECT_TRUE(platform.boxes.empty());
  if (c.format) {
    ASSERT_EQ(platform.exports.size(), 1u);
    EXPECT_EQ(platform.exports[0].from, "temp.avi");
    EXPECT_EQ(platform.exports[0].to, (elsewhere / c.saved).string());
    EXPECT_EQ(platform.exports[0].format, *c.format);
    EXPECT_TRUE(platform.copies.empty());
  } else {
    EXPECT_TRUE(platform.exports.empty());
    EXPECT_EQ(testsupport::ReadText((elsewhere / c.saved).string()), clip);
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

// The real export behind its progress dialog, on a clip of the real generator.
class ExportSaveTest : public SaveTest {
 protected:
  void SetUp() override {
    if (!RealGeneratorWorks()) GTEST_SKIP() << "the real generator makes no clip yet";
    CopyWorkspaceWithGenerator(work.path().string());
    const testsupport::ProgramResult run = testsupport::RunProgram(
        work.path(), {(work / "daselvideo").string(), "-o", "temp.avi", "-f", "face.bmp"});
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    platform.exportResult = std::nullopt;
  }

  // The files in the folder the clip is saved to.
  std::vector<std::string> SavedFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(elsewhere.path().string()))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

// The first video stream's codec as libavformat reads the file, or none.
AVCodecID VideoCodec(const std::string& path) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return AV_CODEC_ID_NONE;
  AVCodecID codec = AV_CODEC_ID_NONE;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0) codec = format->streams[video]->codecpar->codec_id;
  }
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
  EXPECT_EQ(mp4.substr(4, 4), "ftyp");
  EXPECT_LT(mp4.size(), testsupport::ReadText("temp.avi").size() / 10);
  EXPECT_EQ(VideoCodec((elsewhere / "メール.mp4").string()), AV_CODEC_ID_H264);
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
  EXPECT_TRUE(SavedFiles().empty());
}

TEST_F(ExportSaveTest, CancelStopsTheExportAndLeavesNoFile) {
  // The export holds at its first step until it is told to stop, so Cancel
  // comes while it runs, however fast the machine.
  platform.exporter = [](const std::filesystem::path& in, const std::filesystem::path& out,
                         ExportFormat format, const daselexport::ProgressCallback& progress,
                         std::stop_token stop) {
    return daselexport::ExportClip(
        in, out, format,
        [&](double fraction) {
          progress(fraction);
          for (int i = 0; i < 2000 && !stop.stop_requested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        stop);
  };
  QString caption;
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

}  // namespace
