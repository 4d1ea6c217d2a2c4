// Two starts of the real korvatmail in one folder, on a real X server (its
// CTest entry starts one): the second brings the first window forward and
// ends, so that one clip is only ever one window's. With a session bus of
// the test's own (dbus-daemon) and without any bus, in a workspace and in the
// per-user folder. The windows, their stacking and the focus are read over
// the test's own X connection.
#include "single_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>

#include "dialog_test_support.h"
#include "x_screen.h"

namespace {

namespace fs = std::filesystem;

const QString kTitle = QStringLiteral("Dasel Video Maker");
// A second start answers within this long.
constexpr int kQuickMs = 5000;

// A session bus of the test's own.
class SessionBus {
 public:
  // Empty when it runs, else why not.
  std::string Start() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return "dbus-daemon is not installed (package dbus-daemon)";
    process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address")});
    if (!process_.waitForStarted(10000)) return "dbus-daemon did not start";
    if (!QTest::qWaitFor([&] { return process_.canReadLine(); }, 10000))
      return "dbus-daemon printed no address";
    address_ = QString::fromUtf8(process_.readLine()).trimmed();
    return {};
  }
  ~SessionBus() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }
  const QString& Address() const { return address_; }

 private:
  QProcess process_;
  QString address_;
};

struct StartCase {
  const char* name;
  bool bus;      // a session bus, else none
  bool perUser;  // started outside a workspace: the per-user folder
};

void PrintTo(const StartCase& c, std::ostream* out) {
  *out << c.name;
}

class TwoStartsTest : public testing::TestWithParam<StartCase> {
 protected:
  // One connection for every case: the X server starts afresh whenever its
  // last client leaves, and would refuse the next case's for a moment.
  static void SetUpTestSuite() { screen_ = new XScreen(); }
  static void TearDownTestSuite() {
    delete screen_;
    screen_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(screen.Connected()) << "no X server (DISPLAY): its CTest entry starts one";
    ASSERT_TRUE(CopyWorkspaceWithGenerator(workspace.path().string()));
    program = QString::fromStdString((fs::path(DASEL_WORKSPACE_DIR) / "korvatmail").string());
    ASSERT_TRUE(fs::exists(program.toStdString())) << "build the korvatmail target";
    env = QProcessEnvironment::systemEnvironment();
    const QString home = QString::fromStdString(this->home.path().string());
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (GetParam().bus) {
      ASSERT_EQ(bus.Start(), "");
      env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.Address());
    }
    startIn = GetParam().perUser ? this->home.path() : workspace.path();
    folder = GetParam().perUser ? (this->home / "data" / "korvatmail") : workspace.path();
  }

  void TearDown() override {
    for (auto& process : started) {
      process->kill();
      process->waitForFinished(5000);
    }
  }

  QProcess& Start(const QString& startupId = {}) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment own = env;
    if (!startupId.isEmpty()) own.insert(QStringLiteral("DESKTOP_STARTUP_ID"), startupId);
    process->setProcessEnvironment(own);
    process->setWorkingDirectory(QString::fromStdString(startIn.string()));
    process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process->start(program, {});
    started.push_back(std::move(process));
    return *started.back();
  }

  std::vector<XScreen::Window> Dialogs() {
    std::vector<XScreen::Window> dialogs;
    for (const XScreen::Window& window : screen.Windows())
      if (window.title == kTitle) dialogs.push_back(window);
    return dialogs;
  }

  // The mapped dialog of the process, once it is there.
  std::optional<XScreen::Window> DialogOf(const QProcess& process) {
    std::optional<XScreen::Window> found;
    (void)QTest::qWaitFor(
        [&] {
          for (const XScreen::Window& window : Dialogs())
            if (window.pid == unsigned(process.processId())) found = window;
          return found.has_value() || process.state() == QProcess::NotRunning;
        },
        30000);
    return found;
  }

  static XScreen* screen_;
  XScreen& screen = *screen_;
  testsupport::ScratchDir workspace;
  testsupport::ScratchDir home;
  SessionBus bus;
  QString program;
  QProcessEnvironment env;
  fs::path startIn, folder;
  std::vector<std::unique_ptr<QProcess>> started;
};

// The first start shows its window; something else is put in front of it
// and takes the focus; the second start, as a launcher makes it, ends at once
// with status 0, showing nothing, and tells the launcher so; the first window
// is in front again with the focus. A window
// that ended without letting go of the folder (killed) does not keep a new
// start from working there.
TEST_P(TwoStartsTest, SecondStartBringsTheFirstWindowForwardAndEnds) {
  QProcess& first = Start();
  const std::optional<XScreen::Window> window = DialogOf(first);
  ASSERT_TRUE(window) << "the first start shows no window: "
                      << first.readAllStandardError().toStdString();
  ASSERT_TRUE(fs::exists(folder / "dasel.bmp")) << folder;  // it works where the case says

  const xcb_window_t cover = screen.Cover(window->place.adjusted(-10, -10, 10, 10));
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.Focus() == cover; }, 5000));
  ASSERT_EQ(screen.Windows().back().id, cover);

  // Started as a launcher starts it, with a startup identifier that carries
  // the time of the user's click.
  const QString startupId = QStringLiteral("korvatmail-test_TIME%1").arg(screen.Now());
  screen.StartupMessages();
  QElapsedTimer took;
  took.start();
  QProcess& second = Start(startupId);
  ASSERT_TRUE(second.waitForFinished(kQuickMs + 5000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  EXPECT_LT(took.elapsed(), kQuickMs);
  std::printf("the second start ended after %lld ms\n", static_cast<long long>(took.elapsed()));

  // One window, the first's, in front and with the focus.
  EXPECT_TRUE(QTest::qWaitFor([&] { return screen.Windows().back().id == window->id; }, 5000))
      << "the first window was not raised";
  EXPECT_TRUE(QTest::qWaitFor([&] { return screen.Focus() == window->id; }, 5000))
      << "the first window did not take the focus";
  QTest::qWait(500);
  const std::vector<XScreen::Window> dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].id, window->id);
  EXPECT_EQ(first.state(), QProcess::Running);
  // The launcher is told that the start is over.
  std::vector<QByteArray> messages = screen.StartupMessages();
  const QByteArray remove = "remove: ID=\"" + startupId.toUtf8() + "\"";
  EXPECT_NE(std::find(messages.begin(), messages.end(), remove), messages.end())
      << "no startup notification ended " << startupId.toStdString() << " (" << messages.size()
      << " messages)";

  // Killed, the first leaves its lock behind; a new start takes the folder.
  first.kill();
  ASSERT_TRUE(first.waitForFinished(5000));
  QProcess& third = Start();
  EXPECT_TRUE(DialogOf(third)) << "a start after a killed window shows no window: "
                               << third.readAllStandardError().toStdString();
}

XScreen* TwoStartsTest::screen_ = nullptr;

INSTANTIATE_TEST_SUITE_P(Starts, TwoStartsTest,
                         testing::Values(StartCase{"WorkspaceOnTheSessionBus", true, false},
                                         StartCase{"WorkspaceWithoutABus", false, false},
                                         StartCase{"PerUserFolderOnTheSessionBus", true, true}),
                         [](const testing::TestParamInfo<StartCase>& info) {
                           return std::string(info.param.name);
                         });

// The names that tie a window to its folder: one per folder, valid on the
// bus, the same on every start.
TEST(SingleWindowNamesTest, EachFolderHasItsOwnValidNames) {
  const std::string a = "/home/user/clips", b = "/home/user/clips2";
  EXPECT_EQ(SingleWindow::BusName(a), SingleWindow::BusName(a));
  EXPECT_NE(SingleWindow::BusName(a), SingleWindow::BusName(b));
  EXPECT_NE(SingleWindow::SocketName(a), SingleWindow::SocketName(b));
  // A name that is not text makes names all the same.
  const std::string bytes = "/home/user/\xff\xfe";
  for (const std::string& folder : {a, bytes}) {
    const QString name = SingleWindow::BusName(folder);
    EXPECT_TRUE(name.startsWith(QStringLiteral("io.github.daselvideo.korvatmail.")));
    EXPECT_LE(name.size(), 255);
    for (const QString& element : name.split(QLatin1Char('.'))) {
      ASSERT_FALSE(element.isEmpty());
      EXPECT_FALSE(element[0].isDigit()) << name.toStdString();
      for (QChar c : element)
        EXPECT_TRUE(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-'));
    }
    EXPECT_TRUE(SingleWindow::ObjectPath(folder).startsWith(QLatin1Char('/')));
  }
}

}  // namespace
