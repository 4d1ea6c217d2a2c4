// メールで送る, drag and copy: the clip's MP4 export in the per-user cache,
// handed to a stand-in mail portal, a stand-in xdg-email or a stand-in file
// manager on a private session bus, to a drag and to the clipboard.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "clip_share.h"
#include "clipfile/clip_format.h"
#include "dialog_template.h"
#include "dialog_test_support.h"
#include "export_test_support.h"
#include "file_names.h"
#include "korvatmail_dlg.h"
#include "mail_send.h"

namespace fs = std::filesystem;
using daselexport::ExportFormat;
using daselexport::ExportStatus;

namespace {

// ---- names and the cache ----------------------------------------------------

struct NameCase {
  const char* name;
  const char* word;  // UTF-8
  const char* file;  // the export's name without .mp4
};
void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

class ShareNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(ShareNameTest, IsASafeFileName) {
  EXPECT_EQ(ShareBaseName(QString::fromUtf8(GetParam().word)), QString::fromUtf8(GetParam().file));
}

INSTANTIATE_TEST_SUITE_P(Words, ShareNameTest,
                         testing::Values(NameCase{"Message", "ありがとう", "ありがとう"},
                                         NameCase{"NoMessageGetsTheFixedName", "", "ビデオメール"},
                                         NameCase{"SeparatorsAndRefusedCharacters",
                                                  "a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
                                         NameCase{"LeadingDotsWouldHideIt", "..秘密", "秘密"},
                                         NameCase{"DotsAloneAreNoName", "..", "ビデオメール"},
                                         NameCase{"ControlCharacters",
                                                  "a\tb\x7f"
                                                  "c",
                                                  "a_b_c"},
                                         NameCase{"TrailingDotsAndSpaces", "まる. .", "まる"}),
                         [](const testing::TestParamInfo<NameCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ShareCacheTest, StartRemovesExportsOlderThanAWeekAndTheFoldersTheyLeaveEmpty) {
  testsupport::ScratchDir cache;
  const auto now = fs::file_time_type::clock::now();
  const auto make = [&](const std::string& name, std::chrono::hours age) {
    fs::create_directories((cache / name).parent_path());
    testsupport::WriteText(cache / name, "mp4");
    fs::last_write_time(cache / name, now - age);
  };
  make("a/ありがとう.mp4", std::chrono::hours(24 * 8));
  make("b/old.mp4", std::chrono::hours(24 * 8));
  make("b/new.mp4", std::chrono::hours(24 * 6));
  make("c/new.mp4", std::chrono::hours(1));
  RemoveStaleShares(QString::fromStdString(cache.path().string()));
  EXPECT_FALSE(fs::exists(cache / "a"));
  EXPECT_FALSE(fs::exists(cache / "b/old.mp4"));
  EXPECT_TRUE(fs::exists(cache / "b/new.mp4"));
  EXPECT_TRUE(fs::exists(cache / "c/new.mp4"));
}

// ---- a private session bus and the stand-ins on it -----------------------------

// A dbus-daemon of the test's own, named in DBUS_SESSION_BUS_ADDRESS while it
// lives; it knows no service but those the test starts.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& dir) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) {
      ADD_FAILURE() << "dbus-daemon is missing (Debian package dbus-daemon)";
      return;
    }
    const fs::path config = dir / "bus.conf";
    testsupport::WriteText(config,
                           "<!DOCTYPE busconfig PUBLIC "
                           "\"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type>"
                           "<listen>unix:dir=" +
                               dir.string() +
                               "</listen><auth>EXTERNAL</auth>"
                               "<policy context=\"default\"><allow send_destination=\"*\"/>"
                               "<allow own=\"*\"/><allow receive_sender=\"*\"/>"
                               "</policy></busconfig>\n");
    daemon_.start(program, {QStringLiteral("--config-file=") + QString::fromStdString(config),
                            QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                            QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(10000) || !daemon_.waitForReadyRead(10000)) {
      ADD_FAILURE() << "dbus-daemon did not start: "
                    << daemon_.readAllStandardError().toStdString();
      return;
    }
    address_ = daemon_.readLine().trimmed();
    env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  ~PrivateBus() {
    env_.reset();
    for (auto& service : services_) {
      service->terminate();
      service->waitForFinished(5000);
    }
    daemon_.terminate();
    daemon_.waitForFinished(5000);
  }
  bool Running() const { return !address_.isEmpty(); }

  // Starts the stand-in service (--portal or --file-manager) recording into
  // record; waits until it is on the bus.
  void Serve(const char* which, const fs::path& record, int response = 0) {
    auto service = std::make_unique<QProcess>();
    service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service->start(QStringLiteral(STANDIN_DESKTOP_SERVICES),
                   {QString::fromLatin1(which), QString::fromStdString(record.string()),
                    QString::number(response)});
    ASSERT_TRUE(service->waitForReadyRead(10000)) << which << " did not start";
    ASSERT_EQ(service->readLine().trimmed(), QByteArray("ready"));
    services_.push_back(std::move(service));
  }

 private:
  QProcess daemon_;
  QByteArray address_;
  std::unique_ptr<ScopedEnv> env_;
  std::vector<std::unique_ptr<QProcess>> services_;
};

// A stand-in xdg-email: records its arguments (NUL after each) and whether
// the attached file was there, and exits with status. Only shell built-ins,
// since PATH holds nothing else.
void InstallXdgEmail(const fs::path& bin, const fs::path& record, int status) {
  const fs::path script = bin / "xdg-email";
  testsupport::WriteText(script,
                         "#!/bin/sh\n"
                         "printf '%s\\0' \"$@\" > '" +
                             (record / "xdg-email-args.bin").string() +
                             "'\n"
                             "[ -f \"$3\" ] && echo yes > '" +
                             (record / "attached-file-there").string() +
                             "'\n"
                             "exit " +
                             std::to_string(status) + "\n");
  chmod(script.c_str(), 0755);
}

std::vector<std::string> Arguments(const fs::path& file) {
  const std::string bytes = testsupport::ReadText(file);
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(bytes.substr(start, end - start));
  return args;
}

// The regular files under folder, recursively.
std::vector<fs::path> FilesUnder(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    if (it->is_regular_file()) files.push_back(it->path());
  return files;
}

QString FileUri(const fs::path& path) {
  return QString::fromLatin1(
      QUrl::fromLocalFile(QString::fromStdString(path.string())).toEncoded());
}

// ---- the dialog ------------------------------------------------------------------

class SendTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Running());
    CopyWorkspaceWithGenerator(work.path().string());
    ASSERT_TRUE(RealGeneratorWorks()) << "the built daselvideo makes no clip";
    platform.exportResult = std::nullopt;  // the real export, with its progress dialog
  }

  // Message mode, message typed, 作成.
  void Create(CKorvatmailDlg& dlg, const QString& message) {
    dlg.Item<QRadioButton>(IDC_RADIO_TEXT)->click();
    dlg.Item<QLineEdit>(IDC_EDIT_TEXT)->setText(message);
    dlg.OnButtonCreate();
    ASSERT_TRUE(platform.boxes.empty()) << platform.boxes[0].text.toStdString();
    ASSERT_TRUE(dlg.GetDlgItem(IDC_BUTTON_SEND)->isEnabled());
  }

  // The exports in the cache.
  std::vector<fs::path> Exports() const { return FilesUnder(NameBytes(ShareFolder())); }

  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
  testsupport::ScratchDir cache;
  ScopedEnv cacheHome{"XDG_CACHE_HOME", QByteArray::fromStdString(cache.path().string())};
  testsupport::ScratchDir record;
  testsupport::ScratchDir bin;
  testsupport::ScratchDir busDir;
  PrivateBus bus{busDir.path()};
  FakePlatform platform;
};

TEST_F(SendTest, MailPortalGetsTheClipsMp4AsOneDescriptorWithTheSubject) {
  bus.Serve("--portal", record.path());
  InstallXdgEmail(bin.path(), record.path(), 0);
  {
    CKorvatmailDlg dlg(platform);
    Create(dlg, QStringLiteral("ありがとう"));
    const ScopedEnv path("PATH", QByteArray::fromStdString(bin.path().string()));
    QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_SEND), Qt::LeftButton);
  }
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_FALSE(fs::exists(record / "xdg-email-args.bin")) << "the portal was there";
  ASSERT_EQ(testsupport::ReadText(record / "attachments.txt"), "1");
  EXPECT_EQ(QString::fromUtf8(testsupport::ReadText(record / "subject.txt")),
            QStringLiteral("ありがとう"));

  const fs::path sent = testsupport::ReadText(record / "attachment0.name");
  EXPECT_EQ(sent.filename().string(), "ありがとう.mp4");
  EXPECT_EQ(Exports(), std::vector<fs::path>{sent});
  const fs::path bytes = record / "attachment0.bin";
  EXPECT_EQ(testsupport::ReadText(bytes), testsupport::ReadText(sent));
  EXPECT_EQ(exporttest::Probe(bytes, "v")["codec_name"], "h264");
  EXPECT_EQ(exporttest::Probe(bytes, "a")["codec_name"], "aac");
  const auto clip = exporttest::LumaFrames(work / "temp.avi", FrameWidth, FrameHeight);
  const auto mp4 = exporttest::LumaFrames(bytes, FrameWidth, FrameHeight);
  ASSERT_EQ(mp4.size(), clip.size());
  double sum = 0;
  for (size_t i = 0; i < clip.size(); ++i)
    sum += std::min(exporttest::Psnr(clip[i], mp4[i]), 100.0);
  EXPECT_GE(sum / double(clip.size()), 40.0);
}

TEST_F(SendTest, WithoutAPortalXdgEmailAttachesTheMp4ThatOutlivesTheDialog) {
  InstallXdgEmail(bin.path(), record.path(), 0);
  {
    CKorvatmailDlg dlg(platform);
    Create(dlg, QStringLiteral("ありがとう"));
    const ScopedEnv path("PATH", QByteArray::fromStdString(bin.path().string()));
    QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_SEND), Qt::LeftButton);
    dlg.OnButtonClose();
    QApplication::processEvents();
  }
  EXPECT_TRUE(platform.boxes.empty());
  const std::vector<std::string> args = Arguments(record / "xdg-email-args.bin");
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[0], "--utf8");
  EXPECT_EQ(args[1], "--attach");
  EXPECT_EQ(args[3], "--subject");
  EXPECT_EQ(args[4], "ありがとう");
  EXPECT_EQ(testsupport::ReadText(record / "attached-file-there"), "yes\n");
  EXPECT_EQ(fs::path(args[2]).filename().string(), "ありがとう.mp4");
  EXPECT_EQ(Exports(), std::vector<fs::path>{args[2]});
  EXPECT_EQ(exporttest::Probe(args[2], "v")["codec_name"], "h264");
}

// Where no composer can be reached, the file is shown for the user to attach.
struct NeitherCase {
  const char* name;
  int xdgEmail;  // its exit status; -1: not there
  bool fileManager;
  MailWay way;
};
void PrintTo(const NeitherCase& c, std::ostream* out) {
  *out << c.name;
}

class WithNeitherTest : public SendTest, public testing::WithParamInterface<NeitherCase> {};

TEST_P(WithNeitherTest, TheFileIsShownAndTheUserToldToAttachIt) {
  const NeitherCase& c = GetParam();
  if (c.fileManager) bus.Serve("--file-manager", record.path());
  if (c.xdgEmail >= 0) InstallXdgEmail(bin.path(), record.path(), c.xdgEmail);
  // A quick stand-in for the export: the ways are what is tested here.
  platform.exporter = [](const fs::path&, const fs::path& out, ExportFormat,
                         const daselexport::ProgressCallback&, std::stop_token) {
    testsupport::WriteText(out, "mp4");
    return daselexport::ExportResult{ExportStatus::Done, {}};
  };
  testsupport::WriteText(work / "temp.avi", "clip");
  CKorvatmailDlg dlg(platform);
  ClipShare share(platform, &dlg, "temp.avi");
  MailWay way;
  {
    const ScopedEnv path("PATH", QByteArray::fromStdString(bin.path().string()));
    way = SendClipByMail(share, platform, &dlg);
  }
  EXPECT_EQ(way, c.way);
  const std::vector<fs::path> exports = Exports();
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0].filename().string(), "ビデオメール.mp4");
  if (c.fileManager) {
    EXPECT_EQ(QString::fromUtf8(testsupport::ReadText(record / "shown.txt")),
              FileUri(exports[0]) + '\n');
    EXPECT_TRUE(platform.openedFolders.empty());
  } else {
    ASSERT_EQ(platform.openedFolders.size(), 1u);
    EXPECT_EQ(platform.openedFolders[0], exports[0].parent_path().string());
  }
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_TRUE(platform.boxes[0].text.contains(QStringLiteral("ビデオメール.mp4")));
  EXPECT_TRUE(platform.boxes[0].text.contains(QStringLiteral("添付")));
  EXPECT_EQ(platform.boxes[0].detail.toStdString(), exports[0].string());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WithNeitherTest,
    testing::Values(NeitherCase{"NoXdgEmailTheFileManagerShowsIt", -1, true, MailWay::kFileManager},
                    NeitherCase{"XdgEmailFailsTheFileManagerShowsIt", 3, true,
                                MailWay::kFileManager},
                    NeitherCase{"NoFileManagerItsFolderIsOpened", -1, false, MailWay::kFolder}),
    [](const testing::TestParamInfo<NeitherCase>& info) { return std::string(info.param.name); });

// A cancelled or failed export says so and leaves nothing in the cache, and
// no mail program is called.
TEST_F(SendTest, CancelledOrFailedExportIsReportedAndLeavesNothing) {
  InstallXdgEmail(bin.path(), record.path(), 0);
  const ScopedEnv path("PATH", QByteArray::fromStdString(bin.path().string()));
  CKorvatmailDlg dlg(platform);
  Create(dlg, QStringLiteral("ありがとう"));

  // Held at its first step until it is stopped, so Cancel comes while it runs.
  platform.exporter = [](const fs::path& in, const fs::path& out, ExportFormat format,
                         const daselexport::ProgressCallback& progress, std::stop_token stop) {
    return daselexport::ExportClip(
        in, out, format,
        [&](double fraction) {
          progress(fraction);
          for (int i = 0; i < 2000 && !stop.stop_requested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        stop);
  };
  WhenModal<QProgressDialog>(
      [](QProgressDialog* progress) { progress->findChild<QPushButton*>()->click(); });
  dlg.OnButtonSend();
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].text, QStringLiteral("メールで送るのを中止しました"));
  EXPECT_TRUE(Exports().empty());

  // Not a clip the export can read.
  platform.exporter = nullptr;
  testsupport::WriteText(work / "temp.avi", "RIFF\x10\0\0\0AVI not really");
  dlg.OnButtonSend();
  ASSERT_EQ(platform.boxes.size(), 2u);
  EXPECT_EQ(platform.boxes[1].text, QStringLiteral("メールに添付するファイルを作れませんでした"));
  EXPECT_FALSE(platform.boxes[1].detail.isEmpty());
  EXPECT_TRUE(Exports().empty());
  std::error_code error;
  EXPECT_TRUE(fs::is_empty(NameBytes(ShareFolder()), error));
  EXPECT_FALSE(fs::exists(record / "xdg-email-args.bin"));
}

// ---- drag and copy -------------------------------------------------------------

// The file a clipboard's or a drag's data hands on, in both forms.
struct HandedOn {
  QList<QUrl> urls;
  QByteArray gnome;
};
HandedOn Of(const QMimeData* data) {
  if (data == nullptr) return {};
  return {data->urls(), data->data(QStringLiteral("x-special/gnome-copied-files"))};
}

class DragCopyTest : public SendTest {
 protected:
  void Press(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
             Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  }
  void DragFrom(QWidget* preview) {
    Press(preview, QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton);
    Press(preview, QEvent::MouseMove, {22, 21}, Qt::NoButton, Qt::LeftButton);
    Press(preview, QEvent::MouseMove, {60, 60}, Qt::NoButton, Qt::LeftButton);
    Press(preview, QEvent::MouseButtonRelease, {60, 60}, Qt::LeftButton, Qt::NoButton);
  }
  void MenuCopy(QWidget* preview) {
    QString chosen;
    QTimer::singleShot(0, [&] {
      QTimer* poll = new QTimer;
      QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        poll->deleteLater();
        QAction* copy = menu->actions().value(0);
        chosen = copy->text();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(copy).center());
      });
      poll->start(10);
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, {30, 30},
                            preview->mapToGlobal(QPoint(30, 30)));
    QApplication::sendEvent(preview, &event);
    EXPECT_EQ(chosen, QStringLiteral("コピー"));
  }
};

TEST_F(DragCopyTest, DragCtrlCAndTheMenuHandOnOneExportUntilTheNextCreate) {
  CKorvatmailDlg dlg(platform);
  dlg.show();
  Create(dlg, QStringLiteral("ありがとう"));
  QWidget* preview = PreviewOf(dlg);

  DragFrom(preview);
  ASSERT_EQ(platform.drags.size(), 1u);
  const std::vector<fs::path> exports = Exports();
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0].filename().string(), "ありがとう.mp4");
  EXPECT_EQ(exporttest::Probe(exports[0], "v")["codec_name"], "h264");
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(exports[0].string()));
  const HandedOn dragged = Of(platform.drags[0].get());
  EXPECT_EQ(dragged.urls, QList<QUrl>{url});
  EXPECT_EQ(dragged.gnome, "copy\n" + url.toEncoded());
  EXPECT_TRUE(platform.drags[0]->data(QStringLiteral("text/uri-list")).startsWith(url.toEncoded()));

  QGuiApplication::clipboard()->clear();
  preview->setFocus();
  QTest::keyClick(preview, Qt::Key_C, Qt::ControlModifier);
  const HandedOn copied = Of(QGuiApplication::clipboard()->mimeData());
  EXPECT_EQ(copied.urls, dragged.urls);
  EXPECT_EQ(copied.gnome, dragged.gnome);

  QGuiApplication::clipboard()->clear();
  MenuCopy(preview);
  EXPECT_EQ(Of(QGuiApplication::clipboard()->mimeData()).urls, dragged.urls);

  // メールで送る hands on the same file.
  InstallXdgEmail(bin.path(), record.path(), 0);
  {
    const ScopedEnv path("PATH", QByteArray::fromStdString(bin.path().string()));
    dlg.OnButtonSend();
  }
  const std::vector<std::string> args = Arguments(record / "xdg-email-args.bin");
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[2], exports[0].string());
  EXPECT_EQ(platform.exports.size(), 1u) << "made once, used four times";

  // A new clip is exported anew, under its own name; the old file stays.
  Create(dlg, QStringLiteral("またね"));
  QTest::keyClick(preview, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(platform.exports.size(), 2u);
  const QList<QUrl> next = Of(QGuiApplication::clipboard()->mimeData()).urls;
  ASSERT_EQ(next.size(), 1);
  EXPECT_EQ(fs::path(next[0].toLocalFile().toStdString()).filename().string(), "またね.mp4");
  EXPECT_TRUE(fs::exists(exports[0]));
}

TEST_F(DragCopyTest, NoClipNoDragNoCopy) {
  CKorvatmailDlg dlg(platform);
  QGuiApplication::clipboard()->clear();
  DragFrom(PreviewOf(dlg));
  QTest::keyClick(PreviewOf(dlg), Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(platform.drags.empty());
  EXPECT_TRUE(platform.exports.empty());
  EXPECT_TRUE(Of(QGuiApplication::clipboard()->mimeData()).urls.isEmpty());
  EXPECT_TRUE(platform.boxes.empty());
}

}  // namespace
