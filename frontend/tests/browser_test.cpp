// The clip into a web page, as into a webmail's compose window: real
// Chromium and Firefox on a real X server, each with a fresh profile, show a
// page from 127.0.0.1 that reports the files it is given back to the test.
// The preview is dragged onto the page with xdotool, or copied with Ctrl+C
// and pasted there with Ctrl+V. The browser must get the MP4 as a file and
// still be running afterwards.
#include <signal.h>
#include <unistd.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <chrono>
#include <fstream>

#include "desktop_drag_support.h"
#include "local_http_server.h"

namespace {

// Reports the files of a drop or a paste anywhere on the page, once; the
// title says when the page is ready for them, and when a drag is over it.
constexpr char kPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>drop-zone</title></head>
<body style="margin:0">
<textarea id="zone" style="position:fixed;left:0;top:0;width:100%;height:100%;border:0;background:#9c9"></textarea>
<script>
let reported = false;
function report(gesture, transfer) {
  if (reported) return;
  reported = true;
  const files = Array.from(transfer.files, f => ({name: f.name, size: f.size, type: f.type}));
  fetch('/result', {method: 'POST', body: JSON.stringify({gesture, files, types: Array.from(transfer.types)})});
}
for (const name of ['dragenter', 'dragover'])
  document.addEventListener(name, e => { e.preventDefault(); document.title = 'drop-zone-over'; });
document.addEventListener('drop', e => { e.preventDefault(); report('drop', e.dataTransfer); });
document.addEventListener('paste', e => { e.preventDefault(); report('paste', e.clipboardData); });
document.getElementById('zone').focus();
document.title = 'drop-zone-ready';
</script></body></html>
)";

enum class Gesture { kDrag, kCopyPaste };

struct BrowserCase {
  const char* name;
  const char* program;  // the Debian package's command
  Gesture gesture;
};

// A browser in a process group of its own, ended with all its processes.
class Browser {
 public:
  Browser(const QString& program, const QStringList& args, const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setChildProcessModifier([] { setsid(); });
    process_.start(program, args);
    process_.waitForStarted();
  }
  ~Browser() {
    const qint64 group = process_.processId();
    if (group > 0) kill(-pid_t(group), SIGTERM);
    if (!process_.waitForFinished(5000) && group > 0) kill(-pid_t(group), SIGKILL);
    process_.waitForFinished(5000);
    if (group > 0) kill(-pid_t(group), SIGKILL);  // helpers that outlived the main process
  }
  bool Running() const { return process_.state() == QProcess::Running; }
  // What the browser said, and how it ended if it did.
  std::string Said() {
    std::string said = process_.readAll().right(4000).toStdString();
    if (!Running())
      said += process_.exitStatus() == QProcess::CrashExit
                  ? "\n[crashed: " + process_.errorString().toStdString() + "]"
                  : "\n[exited with " + std::to_string(process_.exitCode()) + "]";
    return said;
  }

 private:
  QProcess process_;
};

// The window of the page once it is ready; 0 when none came.
unsigned long PageWindow(Browser& browser) {
  unsigned long window = 0;
  static_cast<void>(QTest::qWaitFor(
      [&] {
        if (!browser.Running()) return true;
        const std::optional<QString> found =
            RunXdotool({"search", "--onlyvisible", "--name", "drop-zone-ready"});
        if (found && !found->trimmed().isEmpty())
          window = found->trimmed().split(u'\n').first().toULong();
        if (window == 0) QTest::qWait(300);
        return window != 0;
      },
      60000));
  return window;
}

class BrowserTest : public testing::TestWithParam<BrowserCase> {};

TEST_P(BrowserTest, TheClipArrivesAsAnMp4FileAndTheBrowserRunsOn) {
  const BrowserCase& param = GetParam();
  ASSERT_FALSE(Xdotool().isEmpty()) << "xdotool is missing (Debian package xdotool)";
  const QString program = QStandardPaths::findExecutable(QString::fromLatin1(param.program));
  ASSERT_FALSE(program.isEmpty()) << param.program << " is missing (Debian package "
                                  << param.program << ")";
  DialogWithClip clip;
  ASSERT_TRUE(clip.Ready());

  exporttest::LocalHttpServer server;
  server.Add("/", kPage, "text/html; charset=utf-8");
  const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(server.port());
  testsupport::ScratchDir home;
  const QString homePath = QString::fromStdString(home.path().string());
  const QString profile = homePath + QStringLiteral("/profile");
  std::filesystem::create_directories(home / "profile");
  QStringList args;
  if (QString::fromLatin1(param.program) == QStringLiteral("chromium")) {
    // As root Chromium runs only without its sandbox.
    args = {"--no-sandbox",
            "--user-data-dir=" + profile,
            "--no-first-run",
            "--no-default-browser-check",
            "--window-position=720,0",
            "--window-size=540,600",
            "--app=" + url};
  } else {
    std::ofstream(home / "profile/user.js")
        << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
           "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
           "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
           "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n";
    args = {"--no-remote", "--profile", profile, url};
  }
  Browser browser(program, args, homePath);
  const unsigned long window = PageWindow(browser);
  ASSERT_NE(window, 0u) << "the page never showed:\n" << browser.Said();
  const QString id = QString::number(window);
  // Beside the dialog, whatever place the browser chose (there is no window
  // manager to place it).
  ASSERT_TRUE(RunXdotool({"windowmove", id, "720", "0"}));
  ASSERT_TRUE(RunXdotool({"windowsize", id, "540", "600"}));
  QTest::qWait(500);
  // Well inside the page, below any tool bar.
  const QPoint target(720 + 270, 400);

  if (param.gesture == Gesture::kDrag) {
    EXPECT_TRUE(DragWithPointer(clip.PreviewCentre(), target, QStringLiteral("drop-zone-over")));
  } else {
    QTest::keyClick(clip.Preview(), Qt::Key_C, Qt::ControlModifier);
    const QStringList keys{"mousemove",
                           QString::number(target.x()),
                           QString::number(target.y()),
                           "click",
                           "1",
                           "windowfocus",
                           id,
                           "sleep",
                           "0.3",
                           "key",
                           "ctrl+v"};
    EXPECT_TRUE(RunXdotool(keys));
  }

  std::optional<std::string> report;
  static_cast<void>(QTest::qWaitFor(
      [&] {
        report = server.WaitForReport(std::chrono::seconds(0));
        return report.has_value() || !browser.Running();
      },
      20000));
  // A crash can follow the page's report: give it the time.
  QTest::qWait(1500);
  EXPECT_TRUE(browser.Running()) << browser.Said();
  ASSERT_TRUE(report.has_value()) << "the page reported nothing:\n" << browser.Said();
  const QJsonObject got = QJsonDocument::fromJson(QByteArray::fromStdString(*report)).object();
  const QJsonArray files = got[QStringLiteral("files")].toArray();
  ASSERT_EQ(files.size(), 1) << *report;
  const QJsonObject file = files[0].toObject();
  ASSERT_EQ(clip.Exports().size(), 1u);
  const QFileInfo exported(QString::fromStdString(clip.Exports()[0].to));
  EXPECT_EQ(file[QStringLiteral("name")].toString(), QStringLiteral("ビデオメール.mp4"));
  EXPECT_EQ(file[QStringLiteral("size")].toInteger(), exported.size());
  EXPECT_EQ(file[QStringLiteral("type")].toString(), QStringLiteral("video/mp4"));
}

INSTANTIATE_TEST_SUITE_P(
    Browsers, BrowserTest,
    testing::Values(BrowserCase{"ChromiumDrag", "chromium", Gesture::kDrag},
                    BrowserCase{"FirefoxDrag", "firefox-esr", Gesture::kDrag},
                    BrowserCase{"ChromiumCopyPaste", "chromium", Gesture::kCopyPaste},
                    BrowserCase{"FirefoxCopyPaste", "firefox-esr", Gesture::kCopyPaste}),
    [](const testing::TestParamInfo<BrowserCase>& info) { return std::string(info.param.name); });

}  // namespace
