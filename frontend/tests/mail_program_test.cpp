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
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cmath>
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
  QString problem;                // why not
  std::vector<QString> windows;   // every window's title
  std::vector<QString> composed;  // those that hold the subject: its compose windows
  struct Attachment {
    QString listed;  // its name as listed
    QString file;    // the file, where the list gives it
    QString shown;   // what the list shows with it (where its size is)
  };
  std::vector<Attachment> attachments;
};

// With dismiss, the mail program's notice about that file is closed (see
// compose_windows.py).
Composed ReadWindows(const QString& subject, const std::string& dismiss = {}) {
  Composed composed;
  QProcess reader;
  QStringList arguments{qEnvironmentVariable("COMPOSE_WINDOWS_READER"), subject};
  if (!dismiss.empty()) arguments << QStringLiteral("--dismiss") << QString::fromStdString(dismiss);
  // The compose window's whole tree in the log, to see what a program shows.
  if (qEnvironmentVariableIsSet("KORVAT_DUMP_COMPOSE")) arguments << QStringLiteral("--dump");
  reader.start(QStringLiteral("/usr/bin/python3"), arguments);
  // The event loop runs meanwhile: the reader asks every program on the bus.
  (void)QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 30000);
  composed.read = reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0;
  composed.problem = QString::fromUtf8(reader.readAllStandardError()).trimmed();
  for (const QString& line : QString::fromUtf8(reader.readAllStandardOutput()).split('\n')) {
    const QStringList fields = line.split('\t');
    if (fields.value(0) == QStringLiteral("WINDOW")) composed.windows.push_back(fields.value(1));
    if (fields.value(0) == QStringLiteral("COMPOSE")) composed.composed.push_back(fields.value(1));
    if (fields.value(0) == QStringLiteral("ATTACHMENT"))
      composed.attachments.push_back(
          {fields.value(1), QUrl(fields.value(2)).toLocalFile(), fields.value(3)});
    if (fields.value(0) == QStringLiteral("NODE")) std::cout << line.toStdString() << "\n";
  }
  return composed;
}

QString Titles(const Composed& composed) {
  return composed.windows.empty() ? QStringLiteral("(none)")
                                  : QStringList(composed.windows.begin(), composed.windows.end())
                                        .join(QStringLiteral(" | "));
}

bool ShowsSizeOf(const QString& shown, qint64 bytes) {
  static const QRegularExpression size(
      QStringLiteral("(\\d+)(?:[.,](\\d+))?\\s*(bytes?|B|KiB|KB|K|MiB|MB|M)(?![A-Za-z])"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  for (auto match = size.globalMatch(shown); match.hasNext();) {
    const QRegularExpressionMatch found = match.next();
    const QString decimals = found.captured(2);
    const double value = (found.captured(1) + QLatin1Char('.') +
                          (decimals.isEmpty() ? QStringLiteral("0") : decimals))
                             .toDouble();
    const double step = std::pow(10.0, -double(decimals.size()));
    const QString unit = found.captured(3).toUpper();
    const int power = unit.startsWith(QLatin1Char('M'))   ? 2
                      : unit.startsWith(QLatin1Char('K')) ? 1
                                                          : 0;
    for (double base : {1000.0, 1024.0}) {
      if (std::abs(value - double(bytes) / std::pow(base, power)) <= step) return true;
    }
  }
  return false;
}

// Whether shown gives the size of a file of bytes, as a mail program writes
// one: "72.6 KB", "76.0 kB", "74.21KiB", in units of 1000 or 1024 bytes, to
// the last digit it shows; the file's own size or, as KMail shows it, the
// size it takes in the mail (base64 in lines of 76).
bool ShowsSize(const QString& shown, qint64 bytes) {
  const qint64 base64 = (bytes + 2) / 3 * 4;
  return ShowsSizeOf(shown, bytes) || ShowsSizeOf(shown, base64 + (base64 + 75) / 76);
}

// The command lines of the processes under this one that carry the file (by
// its path or in a link), as a mail program started for the request has it.
std::vector<std::string> StartedWith(const std::string& file) {
  const QByteArray mark = "KORVAT_MAIL_RUN=" + qgetenv("KORVAT_MAIL_RUN");
  const QString command = qEnvironmentVariable("MAIL_PROGRAM_COMMAND");
  const QByteArray path = QByteArray::fromStdString(file);
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos)
      continue;
    QFile environ(QString::fromStdString((entry.path() / "environ").string()));
    QFile cmdline(QString::fromStdString((entry.path() / "cmdline").string()));
    if (!environ.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly)) continue;
    if (!environ.readAll().split('\0').contains(mark)) continue;
    const QList<QByteArray> arguments = cmdline.readAll().split('\0');
    if (arguments.isEmpty() ||
        QFileInfo(QString::fromLocal8Bit(arguments[0])).fileName() != command)
      continue;
    // The path itself, or in a link (percent-encoded there, once or twice).
    const QByteArray all = QByteArrayList(arguments).join(' ');
    const QByteArray decoded = QByteArray::fromPercentEncoding(all);
    if (all.contains(path) || decoded.contains(path) ||
        QByteArray::fromPercentEncoding(decoded).contains(path))
      found.push_back(all.toStdString());
  }
  return found;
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

  // A real click in the middle of widget, with the dialog raised first, as a
  // user brings it back over a mail program's window (Claws Mail's set-up
  // wizard opens where the dialog is).
  void Click(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    QProcess pointer;
    pointer.start(xdotool_,
                  {QStringLiteral("windowraise"), QString::number(dlg->winId()),
                   QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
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

  // メールで送る clicked, again 2 s later as an impatient user does (the
  // dialog is still busy), and once more as soon as the hint line tells of
  // the hand-over, while a slow mail program may still be starting. That
  // click asks whether to hand the clip over again; the user, who wants one
  // mail, says no. Gives the hint line of the hand-over.
  QString SendAgainAndAgain() {
    QWidget* send = dlg->GetDlgItem(IDC_BUTTON_SEND);
    QElapsedTimer handOver;
    handOver.start();
    Click(send);
    QTest::qWait(2000);
    Click(send);
    const QString hint = HintAfterHandOver();
    std::cout << "hand-over done after " << handOver.elapsed() << " ms\n";
    EXPECT_TRUE(platform.questions.empty()) << "a click while busy asked a question";
    platform.confirmAnswer = false;
    Click(send);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !platform.questions.empty(); }, 10000))
        << "a click on the clip handed over asked nothing";
    if (!platform.questions.empty()) {
      const QString question = platform.questions.front();
      EXPECT_TRUE(question.contains(QStringLiteral("「ありがとう.mp4」")) &&
                  question.contains(program_))
          << question.toStdString();
    }
    EXPECT_EQ(platform.questions.size(), 1u);
    return hint;
  }

  // The compose window that the request made, with its attachment, once it
  // is there; then one asked for after it by the same route: a second
  // compose window for the clip would have come before it, since the mail
  // program takes its requests in turn (Claws Mail once its notice about the
  // file is closed). Gives the program's windows then.
  Composed ComposeWindowAndNoOther(const std::string& file, const QElapsedTimer& since) {
    const QString subject = QStringLiteral("ありがとう");
    Composed composed;
    (void)QTest::qWaitFor(
        [&] {
          composed = ReadWindows(subject);
          return !composed.attachments.empty();
        },
        60000);
    EXPECT_TRUE(composed.read) << composed.problem.toStdString();
    if (composed.attachments.empty()) {
      ADD_FAILURE() << "no compose window with the clip; the windows: "
                    << Titles(composed).toStdString();
      return composed;
    }
    std::cout << "compose window after " << since.elapsed() << " ms\n";
    const QString sentinel = QStringLiteral("確認用");
    QProcess later;
    later.start(QStringLiteral("xdg-email"),
                {QStringLiteral("--utf8"), QStringLiteral("--subject"), sentinel});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          composed = ReadWindows(subject, file);
          return std::any_of(composed.windows.begin(), composed.windows.end(),
                             [&](const QString& title) { return title.contains(sentinel); });
        },
        60000))
        << "the later compose window did not come; the windows: " << Titles(composed).toStdString();
    (void)QTest::qWaitFor([&] { return later.state() == QProcess::NotRunning; }, 10000);
    return composed;
  }

  // One compose window with one attachment, the clip: under its Japanese
  // name (Thunderbird lists the name and the extension as separate pieces),
  // the file itself where the list gives it, and its size where the program
  // shows one.
  void ExpectTheClipAttached(const Composed& composed, const std::string& file) {
    ASSERT_EQ(composed.composed.size(), 1u) << Titles(composed).toStdString();
    ASSERT_EQ(composed.attachments.size(), 1u) << "one window, one attachment";
    const Composed::Attachment& attached = composed.attachments[0];
    std::cout << "attached: " << attached.listed.toStdString() << ", shown with "
              << attached.shown.toStdString() << "\n";
    EXPECT_TRUE(attached.listed.startsWith(QStringLiteral("ありがとう")) &&
                attached.listed.contains(QStringLiteral("mp4")))
        << attached.listed.toStdString();
    if (!attached.file.isEmpty()) {
      EXPECT_EQ(attached.file.toStdString(), file);
    }
    std::error_code error;
    const auto bytes = fs::file_size(file, error);
    ASSERT_FALSE(error) << file;
    if (qEnvironmentVariable("MAIL_PROGRAM_SHOWS_SIZE") == QStringLiteral("1")) {
      EXPECT_TRUE(ShowsSize(attached.shown, qint64(bytes)))
          << "shown with it: \"" << attached.shown.toStdString() << "\"; the clip has " << bytes
          << " bytes";
    }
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
  const QString hint = SendAgainAndAgain();
  ASSERT_EQ(platform.mails.size(), 1u) << "a later click handed the clip over again";
  const std::string file = Export();
  EXPECT_EQ(fs::path(file).filename().string(), "ありがとう.mp4");
  ExpectTrueWords(hint, program_);
  EXPECT_FALSE(HintLink(dlg->Item<QLabel>(IDC_STATIC_HINT))->isHidden());  // フォルダーを開く
  ExpectTheClipAttached(ComposeWindowAndNoOther(file, handOver), file);
}

TEST_F(MailProgramTest, WithoutAnAccountNoFalseWordAndTheFolderLink) {
  Create();
  QElapsedTimer handOver;
  handOver.start();
  const QString hint = SendAgainAndAgain();
  ASSERT_EQ(platform.mails.size(), 1u);
  const std::string file = Export();
  ExpectTrueWords(hint, program_);
  EXPECT_FALSE(HintLink(dlg->Item<QLabel>(IDC_STATIC_HINT))->isHidden());  // フォルダーを開く
  // Its link shows the file's folder.
  auto* line = dlg->Item<QLabel>(IDC_STATIC_HINT);
  QMetaObject::invokeMethod(line, "linkActivated", Q_ARG(QString, QStringLiteral("folder")));
  ASSERT_FALSE(platform.openedFolders.empty());
  EXPECT_EQ(platform.openedFolders.back(), fs::path(file).parent_path().string());
  // The mail program did get the request. Some compose it even without an
  // account (Evolution, KMail); the others show their set-up and drop it,
  // and were then started for this very file.
  if (qEnvironmentVariable("MAIL_PROGRAM_COMPOSES_WITHOUT_ACCOUNT") == QStringLiteral("1")) {
    ExpectTheClipAttached(ComposeWindowAndNoOther(file, handOver), file);
    return;
  }
  Composed composed;
  std::vector<std::string> started;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        composed = ReadWindows(QStringLiteral("ありがとう"));
        started = StartedWith(file);
        return !composed.windows.empty() && !started.empty();
      },
      60000))
      << program_.toStdString() << "'s windows: " << Titles(composed).toStdString() << "; "
      << (started.empty() ? "not started for the clip" : "started for the clip");
  std::cout << program_.toStdString() << " without an account, started as " << started[0]
            << ", shows: " << Titles(composed).toStdString() << "\n";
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
