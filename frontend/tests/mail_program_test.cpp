// メールで送る against the real mail programs in the desktop that
// mail_desktop_session.sh makes: Debian's Thunderbird, Evolution and Claws
// Mail, each the mailto handler with one account or none, on GNOME with the
// desktop portal and its GTK backend running and on a desktop where the
// portal is only startable; Firefox ESR as the mailto handler. The dialog is
// clicked with xdotool; the mail program's windows are read from its own
// accessibility tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "dialog_controls.h"
#include "dialog_template.h"
#include "dialog_test_support.h"
#include "korvatmail_dlg.h"

namespace fs = std::filesystem;

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");

// Every process under this one (mail programs that outlive their starter
// come back to it: it is their subreaper).
std::vector<pid_t> Descendants() {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    children[parent].push_back(std::stoi(name));
  }
  std::vector<pid_t> found{getpid()};
  for (size_t i = 0; i < found.size(); ++i)
    for (pid_t child : children[found[i]]) found.push_back(child);
  found.erase(found.begin());
  return found;
}

// Ends what the test started (the mail programs with their helpers).
void EndDescendants() {
  for (int signal : {SIGTERM, SIGKILL}) {
    for (pid_t pid : Descendants()) kill(pid, signal);
    for (int i = 0; i < 50; ++i) {
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      if (Descendants().empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

// The mail program's windows and the attachments of its compose windows, as
// its own tree shows them.
struct Composed {
  bool read = false;              // the mail program is on the accessibility bus
  std::vector<QString> windows;   // every window's title
  std::vector<QString> composed;  // those with the subject: its compose windows
  std::vector<std::pair<QString, QString>> attachments;  // name as listed, file where given
};

// With dismiss, the mail program's notice about that file is closed (see
// compose_windows.py).
Composed ReadWindows(const QString& subject, const std::string& dismiss = {}) {
  Composed composed;
  QProcess reader;
  QStringList arguments{qEnvironmentVariable("COMPOSE_WINDOWS_READER"), subject};
  if (!dismiss.empty()) arguments << QStringLiteral("--dismiss") << QString::fromStdString(dismiss);
  reader.start(QStringLiteral("/usr/bin/python3"), arguments);
  // The event loop runs meanwhile: the reader asks every program on the bus.
  (void)QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 30000);
  composed.read = reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0;
  for (const QString& line : QString::fromUtf8(reader.readAllStandardOutput()).split('\n')) {
    const QStringList fields = line.split('\t');
    if (fields.value(0) == QStringLiteral("WINDOW")) {
      composed.windows.push_back(fields.value(1));
      if (fields.value(1).contains(subject)) composed.composed.push_back(fields.value(1));
    }
    if (fields.value(0) == QStringLiteral("ATTACHMENT"))
      composed.attachments.emplace_back(fields.value(1), QUrl(fields.value(2)).toLocalFile());
  }
  return composed;
}

QString Titles(const Composed& composed) {
  return composed.windows.empty() ? QStringLiteral("(none)")
                                  : QStringList(composed.windows.begin(), composed.windows.end())
                                        .join(QStringLiteral(" | "));
}

class MailProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "runs in the desktop of mail_desktop_session.sh (started by its CTest entry)";
    ASSERT_FALSE(qEnvironmentVariable("COMPOSE_WINDOWS_READER").isEmpty())
        << "runs in the desktop of mail_desktop_session.sh (started by its CTest entry)";
    ASSERT_FALSE(program_.isEmpty()) << "MAIL_PROGRAM_NAME is set by mail_desktop_session.sh";
    xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    ASSERT_FALSE(xdotool_.isEmpty()) << "xdotool is missing (Debian package xdotool)";
    ASSERT_TRUE(RealGeneratorWorks()) << "the built daselvideo makes no clip";
    ASSERT_TRUE(CopyWorkspaceWithGenerator(work.path().string()));
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    platform.exportResult = std::nullopt;  // the real export
    platform.realMail = true;              // the real routes
    dlg = std::make_unique<CKorvatmailDlg>(platform);
    dlg->move(0, 0);
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
  }
  void TearDown() override {
    dlg.reset();
    EndDescendants();
    // What the run started ends with it (the session's script checks the
    // services the bus started, which are not under this process).
    EXPECT_TRUE(Descendants().empty()) << "a process the test started is still running";
  }

  // A real click in the middle of widget.
  void Click(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    QProcess pointer;
    pointer.start(xdotool_,
                  {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                   QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return pointer.state() == QProcess::NotRunning; }, 10000));
  }

  // Message mode, ありがとう, 作成 clicked: the clip is made.
  void Create() {
    dlg->Item<QRadioButton>(IDC_RADIO_TEXT)->click();
    dlg->Item<QLineEdit>(IDC_EDIT_TEXT)->setText(QStringLiteral("ありがとう"));
    Click(dlg->GetDlgItem(IDC_BUTTON_CREATE));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return dlg->GetDlgItem(IDC_BUTTON_SEND)->isEnabled(); }, 30000));
    ASSERT_TRUE(platform.boxes.empty()) << platform.boxes[0].text.toStdString();
  }

  // メールで送る clicked, and again 2 s later as an impatient user does.
  void SendTwice() {
    QWidget* send = dlg->GetDlgItem(IDC_BUTTON_SEND);
    Click(send);
    QTest::qWait(2000);
    Click(send);
  }

  // The hint line once it names the export, with how long that took.
  QString HintAfterHandOver(int seconds = 40) {
    auto* hint = dlg->Item<QLabel>(IDC_STATIC_HINT);
    (void)QTest::qWaitFor([&] { return hint->text().contains(QStringLiteral("ありがとう.mp4")); },
                          seconds * 1000);
    return hint->text();
  }

  std::string Export() const { return platform.mails.empty() ? "" : platform.mails[0].file; }

  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
  FakePlatform platform;
  std::unique_ptr<CKorvatmailDlg> dlg;
  QString xdotool_;
  // The mail program as its desktop entry names it (and the hint line too).
  const QString program_ = qEnvironmentVariable("MAIL_PROGRAM_NAME");
};

// What the hint line says after a hand-over to a mail program: which file
// went to which program, and to attach it from the folder where no compose
// window shows it; never that it is attached, which no route can know.
void ExpectTrueWords(const QString& hint, const QString& program) {
  EXPECT_TRUE(hint.contains(QStringLiteral("「ありがとう.mp4」"))) << hint.toStdString();
  EXPECT_TRUE(hint.contains(program)) << hint.toStdString();
  EXPECT_TRUE(hint.contains(QStringLiteral("渡しました"))) << hint.toStdString();
  EXPECT_TRUE(hint.contains(QStringLiteral("フォルダーから添付"))) << hint.toStdString();
  EXPECT_FALSE(hint.contains(QStringLiteral("添付しました"))) << hint.toStdString();
}

TEST_F(MailProgramTest, OneComposeWindowWithTheMp4Attached) {
  // The desktop is what it is said to be.
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  ASSERT_NE(bus, nullptr);
  if (qEnvironmentVariable("KORVAT_DESKTOP") == QStringLiteral("gnome")) {
    ASSERT_TRUE(bus->isServiceRegistered(kPortal)) << "the portal does not run";
  } else {
    const QDBusReply<QStringList> startable = bus->call(QStringLiteral("ListActivatableNames"));
    ASSERT_TRUE(startable.isValid() && startable.value().contains(kPortal))
        << "the portal is not startable on this bus";
  }
  Create();
  QElapsedTimer handOver;
  handOver.start();
  SendTwice();
  const QString hint = HintAfterHandOver();
  const qint64 took = handOver.elapsed();
  ASSERT_EQ(platform.mails.size(), 1u) << "the second click asked again";
  const std::string file = Export();
  EXPECT_EQ(fs::path(file).filename().string(), "ありがとう.mp4");
  ExpectTrueWords(hint, program_);
  EXPECT_FALSE(HintLink(dlg->Item<QLabel>(IDC_STATIC_HINT))->isHidden());  // フォルダーを開く
  std::cout << "hand-over done after " << took << " ms\n";

  // The compose window, once it is there.
  const QString subject = QStringLiteral("ありがとう");
  Composed composed;
  (void)QTest::qWaitFor(
      [&] {
        composed = ReadWindows(subject);
        return !composed.attachments.empty();
      },
      45000);
  ASSERT_TRUE(composed.read) << program_.toStdString() << " is not on the accessibility bus";
  ASSERT_FALSE(composed.attachments.empty())
      << "no compose window with the clip; the windows: " << Titles(composed).toStdString();
  std::cout << "compose window after " << handOver.elapsed() << " ms\n";
  // A second compose window would have come before one asked for after it,
  // by the same route: the mail program takes its requests in turn (Claws
  // Mail once its notice about the file is closed).
  const QString sentinel = QStringLiteral("確認用");
  QProcess later;
  later.start(QStringLiteral("xdg-email"),
              {QStringLiteral("--utf8"), QStringLiteral("--subject"), sentinel});
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        composed = ReadWindows(subject, file);
        return std::any_of(composed.windows.begin(), composed.windows.end(),
                           [&](const QString& title) { return title.contains(sentinel); });
      },
      45000))
      << "the later compose window did not come; the windows: " << Titles(composed).toStdString();
  ASSERT_EQ(composed.composed.size(), 1u) << Titles(composed).toStdString();
  ASSERT_EQ(composed.attachments.size(), 1u) << "one window, one attachment";
  // Under its Japanese name (Thunderbird lists the name and the extension
  // as separate pieces, with the size).
  const QString listed = composed.attachments[0].first;
  EXPECT_TRUE(listed.startsWith(QStringLiteral("ありがとう")) &&
              listed.contains(QStringLiteral("mp4")))
      << listed.toStdString();
  if (!composed.attachments[0].second.isEmpty()) {
    EXPECT_EQ(composed.attachments[0].second.toStdString(), file);
  }
}

TEST_F(MailProgramTest, WithoutAnAccountNoFalseWordAndTheFolderLink) {
  Create();
  SendTwice();
  const QString hint = HintAfterHandOver();
  ASSERT_EQ(platform.mails.size(), 1u);
  const std::string file = Export();
  ExpectTrueWords(hint, program_);
  EXPECT_FALSE(HintLink(dlg->Item<QLabel>(IDC_STATIC_HINT))->isHidden());  // フォルダーを開く
  // Its link shows the file's folder.
  auto* line = dlg->Item<QLabel>(IDC_STATIC_HINT);
  QMetaObject::invokeMethod(line, "linkActivated", Q_ARG(QString, QStringLiteral("folder")));
  ASSERT_FALSE(platform.openedFolders.empty());
  EXPECT_EQ(platform.openedFolders.back(), fs::path(file).parent_path().string());
  // The mail program did get the request: it shows what it does without an
  // account (its set-up, and Evolution its composer too).
  Composed composed;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        composed = ReadWindows(QStringLiteral("ありがとう"));
        return !composed.windows.empty();
      },
      45000))
      << program_.toStdString() << " showed no window";
  std::cout << program_.toStdString()
            << " without an account shows: " << Titles(composed).toStdString() << "\n";
}

using BrowserMailtoTest = MailProgramTest;

TEST_F(BrowserMailtoTest, TheHintSaysHowToAttachAndClaimsNoSuccess) {
  Create();
  Click(dlg->GetDlgItem(IDC_BUTTON_SEND));
  const QString hint = HintAfterHandOver();
  ASSERT_EQ(platform.mails.size(), 1u);
  EXPECT_TRUE(hint.contains(QStringLiteral("Firefox"))) << hint.toStdString();
  EXPECT_TRUE(hint.contains(QStringLiteral("ドラッグ"))) << hint.toStdString();
  EXPECT_TRUE(hint.contains(QStringLiteral("添付されていません"))) << hint.toStdString();
  EXPECT_FALSE(hint.contains(QStringLiteral("渡しました"))) << hint.toStdString();
  EXPECT_FALSE(HintLink(dlg->Item<QLabel>(IDC_STATIC_HINT))->isHidden());  // フォルダーを開く
  // The file is shown for the drag: by the file manager where the bus has
  // one (a release's desktop packages may bring it), else its folder is opened.
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  ASSERT_NE(bus, nullptr);
  const QDBusReply<QStringList> startable = bus->call(QStringLiteral("ListActivatableNames"));
  ASSERT_TRUE(startable.isValid());
  const bool fileManager =
      startable.value().contains(QStringLiteral("org.freedesktop.FileManager1")) ||
      bus->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1"));
  EXPECT_EQ(platform.openedFolders,
            fileManager ? std::vector<std::string>{}
                        : std::vector<std::string>{fs::path(Export()).parent_path().string()});
}

}  // namespace
