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
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "dialog_test_support.h"
#include "x_screen.h"

namespace {

namespace fs = std::filesystem;

const QString kTitle = QStringLiteral("Dasel Video Maker");
// A session bus address that names no bus and that libdbus never replaces
// with one it starts itself.
constexpr const char* kNoBus = "disabled:";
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

// Starts of the real program on the test's X server, in folders of the
// test's own.
class ProgramStarts : public testing::Test {
 protected:
  // One connection for every case of every suite, kept to the end: the X
  // server starts afresh whenever its last client leaves, and would refuse
  // the next case's for a moment.
  static void SetUpTestSuite() {
    if (!screen_) screen_ = new XScreen();
  }

  // The program in a copy of the workspace, with a home of its own and a
  // session bus of the test's own or none.
  void Prepare(bool withBus) {
    ASSERT_TRUE(screen.Connected()) << "no X server (DISPLAY): its CTest entry starts one";
    ASSERT_TRUE(CopyWorkspaceWithGenerator(workspace.path().string()));
    program = QString::fromStdString((fs::path(DASEL_WORKSPACE_DIR) / "korvatmail").string());
    ASSERT_TRUE(fs::exists(program.toStdString())) << "build the korvatmail target";
    // Only what the case means, nothing of the caller's own desktop: the
    // test's X server, a home of its own, one locale, and a bus only when
    // the case has one.
    env = QProcessEnvironment();
    const QProcessEnvironment caller = QProcessEnvironment::systemEnvironment();
    for (const char* kept :
         {"PATH", "DISPLAY", "XAUTHORITY", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const QString name = QString::fromLatin1(kept);
      if (caller.contains(name)) env.insert(name, caller.value(name));
    }
    const QString home = QString::fromStdString(this->home.path().string());
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (withBus) {
      ASSERT_EQ(bus.Start(), "");
      env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.Address());
    } else {
      // No bus by any route: with the address unset, libdbus would start
      // one for the X display (autolaunch, package dbus-x11), and both
      // starts would meet there rather than through the lock and socket.
      env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(kNoBus));
    }
    startIn = workspace.path();
  }

  // The program, for a start as another user: a copy of it and of its
  // workspace in a folder everyone may enter. The build's own may lie in a
  // home only its owner may enter (a checkout run through sudo).
  void ProgramOthersCanRun() {
    fs::permissions(shelf.path(), fs::perms(0755));
    ASSERT_TRUE(CopyWorkspaceWithGenerator(shelf.path().string()));
    const fs::path copy = shelf / "korvatmail";
    fs::copy_file(program.toStdString(), copy);
    program = QString::fromStdString(copy.string());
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
    // By its name's bytes, which need not be UTF-8.
    const std::string in = startIn.string();
    process->setChildProcessModifier([in] {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (chdir(in.c_str()) != 0) _exit(127);
    });
    if (runAs.isEmpty())
      process->start(program, {});
    else
      process->start(QStringLiteral("setpriv"), runAs + QStringList{QStringLiteral("--"), program});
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
  testsupport::ScratchDir shelf;  // the program others run, when they do
  SessionBus bus;
  QString program;
  QProcessEnvironment env;
  fs::path startIn;
  QStringList runAs;  // setpriv's options to start as another user, or none
  std::vector<std::unique_ptr<QProcess>> started;
};

XScreen* ProgramStarts::screen_ = nullptr;

class TwoStartsTest : public ProgramStarts, public testing::WithParamInterface<StartCase> {
 protected:
  void SetUp() override {
    Prepare(GetParam().bus);
    if (HasFatalFailure()) return;
    startIn = GetParam().perUser ? this->home.path() : workspace.path();
    folder = GetParam().perUser ? (this->home / "data" / "korvatmail") : workspace.path();
  }
  fs::path folder;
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
  // The first window has done what it does for the second start: it is in
  // front with the focus, and the second has ended. The launcher is told
  // that the start is over; then the windows are counted.
  std::vector<QByteArray> messages;
  const QByteArray remove = "remove: ID=\"" + startupId.toUtf8() + "\"";
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        for (QByteArray& message : screen.StartupMessages()) messages.push_back(std::move(message));
        return std::find(messages.begin(), messages.end(), remove) != messages.end();
      },
      5000))
      << "no startup notification ended " << startupId.toStdString() << " (" << messages.size()
      << " messages)";
  const std::vector<XScreen::Window> dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].id, window->id);
  EXPECT_EQ(first.state(), QProcess::Running);

  // Killed, the first leaves its lock behind; a new start takes the folder.
  first.kill();
  ASSERT_TRUE(first.waitForFinished(5000));
  QProcess& third = Start();
  EXPECT_TRUE(DialogOf(third)) << "a start after a killed window shows no window: "
                               << third.readAllStandardError().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Starts, TwoStartsTest,
                         testing::Values(StartCase{"WorkspaceOnTheSessionBus", true, false},
                                         StartCase{"WorkspaceWithoutABus", false, false},
                                         StartCase{"PerUserFolderOnTheSessionBus", true, true}),
                         [](const testing::TestParamInfo<StartCase>& info) {
                           return std::string(info.param.name);
                         });

// A second local user for the tests that need one: a uid with no account,
// taken through setpriv, which only root may do (CI runs the tests as root).
constexpr unsigned kOtherUid = 4343;
constexpr unsigned kReaderUid = 4242;

QStringList AsUser(unsigned uid) {
  const QString id = QString::number(uid);
  return {QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
          QStringLiteral("--clear-groups")};
}

// Why this test cannot be another user, or empty when it can.
std::string CannotBeAnotherUser() {
  if (::geteuid() != 0) return "starting a program as a second user (setpriv) needs root";
  if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
    return "setpriv is not installed (package util-linux)";
  return {};
}

// Gives path and everything under it to uid.
void GiveTo(const fs::path& path, unsigned uid) {
  ASSERT_EQ(::chown(path.c_str(), uid, uid), 0) << path;
  for (const auto& entry : fs::recursive_directory_iterator(path))
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
}

// The standard error of process once it holds a line, and how long that
// took.
QString FirstWords(QProcess& process, qint64& ms) {
  QElapsedTimer took;
  took.start();
  process.setReadChannel(QProcess::StandardError);
  (void)QTest::qWaitFor(
      [&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, kQuickMs);
  ms = took.elapsed();
  return QString::fromLocal8Bit(process.readAllStandardError());
}

class FolderStartTest : public ProgramStarts {
 protected:
  void SetUp() override { Prepare(false); }
};

// Started in a workspace it may not write in (an installed data folder, a
// read-only medium), the dialog says so at once and works in its per-user
// folder: no lock is tried there, and no false "another window".
TEST_F(FolderStartTest, ReadOnlyStartFolderIsPassedOverWithAClearWord) {
  // Root writes in any folder: the program runs as another user then.
  if (::geteuid() == 0) {
    const std::string why = CannotBeAnotherUser();
    ASSERT_EQ(why, "");
    runAs = AsUser(kReaderUid);
    ASSERT_NO_FATAL_FAILURE(ProgramOthersCanRun());
    const QByteArray authority = qgetenv("XAUTHORITY");
    if (!authority.isEmpty()) {
      fs::copy_file(authority.toStdString(), home / ".Xauthority");
      env.insert(QStringLiteral("XAUTHORITY"),
                 QString::fromStdString((home / ".Xauthority").string()));
    }
    GiveTo(home.path(), kReaderUid);
  }
  fs::permissions(workspace.path(), fs::perms(0555));
  QProcess& start = Start();
  qint64 ms = 0;
  const QString said = FirstWords(start, ms);
  std::printf("the read-only folder was named after %lld ms\n", static_cast<long long>(ms));
  EXPECT_TRUE(said.contains(QString::fromStdString(workspace.path().string())))
      << said.toStdString();
  EXPECT_FALSE(said.contains(QStringLiteral("another"))) << said.toStdString();
  EXPECT_LT(ms, kQuickMs);
  EXPECT_TRUE(DialogOf(start)) << "no window: " << start.readAllStandardError().toStdString();
  EXPECT_TRUE(fs::exists(home / "data" / "korvatmail" / "dasel.bmp"));
  EXPECT_FALSE(fs::exists(workspace / ".korvatmail.lock"));
  fs::permissions(workspace.path(), fs::perms(0755));
}

// A folder whose name is not UTF-8 is one window's like any other: the lock
// is made there, and a second start brings the first window forward.
TEST_F(FolderStartTest, FolderNamedWithBytesThatAreNotUtf8HasOneWindow) {
  startIn = workspace / "\xff\xfe clips";
  fs::create_directory(startIn);
  ASSERT_TRUE(CopyWorkspaceWithGenerator(startIn.string()));
  QProcess& first = Start();
  ASSERT_TRUE(DialogOf(first)) << first.readAllStandardError().toStdString();
  EXPECT_TRUE(fs::exists(startIn / ".korvatmail.lock"));
  QElapsedTimer took;
  took.start();
  QProcess& second = Start();
  ASSERT_TRUE(second.waitForFinished(kQuickMs + 5000));
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  EXPECT_LT(took.elapsed(), kQuickMs);
  EXPECT_EQ(Dialogs().size(), 1u);
}

// A listener of another user's that records who connects and what they send.
constexpr const char* kSquatter = R"(
import os, socket, sys
servers = []
for path in sys.argv[1:]:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    os.chmod(path, 0o777)
    s.listen(8)
    servers.append(s)
print("ready", flush=True)
import select
while True:
    ready, _, _ = select.select(servers, [], [])
    for s in ready:
        c, _ = s.accept()
        c.settimeout(1)
        try:
            data = c.recv(4096)
        except OSError:
            data = b""
        print("connected", data, flush=True)
        c.close()
)";

struct SquatCase {
  const char* name;
  bool bus;
};

void PrintTo(const SquatCase& c, std::ostream* out) {
  *out << c.name;
}

class SquattedSocketTest : public ProgramStarts, public testing::WithParamInterface<SquatCase> {
 protected:
  void SetUp() override { Prepare(GetParam().bus); }
};

// Without a private runtime folder (none set, and the temporary folder's
// runtime-<user> made by someone else), another user who binds every name
// the socket could have first hears nothing: with a bus the first window
// still comes forward on a second start; without one the second start says
// at once why it cannot ask.
TEST_P(SquattedSocketTest, AnotherUsersListenerHearsNothing) {
  const std::string why = CannotBeAnotherUser();
  ASSERT_EQ(why, "");
  testsupport::ScratchDir shared;
  fs::permissions(shared.path(), fs::perms(01777));
  const fs::path runtime = shared / "runtime-root";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms(0777));
  ASSERT_EQ(::chown(runtime.c_str(), kOtherUid, kOtherUid), 0);
  env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(shared.path().string()));

  // The folder's own part of every name, as the bus name ends with it.
  const QString key =
      SingleWindow::BusName(workspace.path().string()).section(QLatin1Char('.'), -1);
  const QString socketName = QStringLiteral("korvatmail-") + key;
  QProcess squatter;
  squatter.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
  // Where the other user may be: not in the build's folder.
  squatter.setWorkingDirectory(QString::fromStdString(shared.path().string()));
  squatter.start(
      QStringLiteral("setpriv"),
      AsUser(kOtherUid) +
          QStringList{QStringLiteral("--"), QStringLiteral("/usr/bin/python3"),
                      QStringLiteral("-c"), QString::fromUtf8(kSquatter),
                      QString::fromStdString((shared / socketName.toStdString()).string()),
                      QString::fromStdString((runtime / socketName.toStdString()).string())});
  ASSERT_TRUE(QTest::qWaitFor([&] { return squatter.canReadLine(); }, 10000))
      << "the other user's listener did not start: "
      << squatter.readAllStandardError().toStdString();
  ASSERT_EQ(squatter.readLine().trimmed(), "ready");

  QProcess& first = Start();
  const std::optional<XScreen::Window> window = DialogOf(first);
  ASSERT_TRUE(window) << first.readAllStandardError().toStdString();
  const xcb_window_t cover = screen.Cover(window->place.adjusted(-10, -10, 10, 10));
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.Windows().back().id == cover; }, 5000));

  QElapsedTimer took;
  took.start();
  QProcess& second = Start(QStringLiteral("korvatmail-test_TIME%1").arg(screen.Now()));
  ASSERT_TRUE(second.waitForFinished(kQuickMs + 5000));
  const QString said = QString::fromLocal8Bit(second.readAllStandardError());
  std::printf("the second start ended after %lld ms: %s\n", static_cast<long long>(took.elapsed()),
              said.toLocal8Bit().constData());
  if (GetParam().bus) {
    EXPECT_EQ(second.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.Windows().back().id == window->id; }, 5000))
        << "the first window was not raised";
  } else {
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(said.contains(QStringLiteral("XDG_RUNTIME_DIR"))) << said.toStdString();
    EXPECT_LT(took.elapsed(), kQuickMs);
  }
  EXPECT_EQ(first.state(), QProcess::Running);
  EXPECT_EQ(Dialogs().size(), 1u);

  // A connection of the test's own as the sentinel: it is heard, and it is
  // the only one.
  QLocalSocket sentinel;
  sentinel.connectToServer(QString::fromStdString((shared / socketName.toStdString()).string()));
  ASSERT_TRUE(sentinel.waitForConnected(5000));
  sentinel.write("sentinel\n");
  sentinel.waitForBytesWritten(5000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return squatter.canReadLine(); }, 10000));
  const QByteArray heard = squatter.readAll();
  EXPECT_EQ(heard.count("connected"), 1) << heard.toStdString();
  EXPECT_TRUE(heard.contains("sentinel")) << heard.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Starts, SquattedSocketTest,
                         testing::Values(SquatCase{"OnTheSessionBus", true},
                                         SquatCase{"WithoutABus", false}),
                         [](const testing::TestParamInfo<SquatCase>& info) {
                           return std::string(info.param.name);
                         });

// A lock file found in the folder, planted as what another start left: the
// folder in a folder of the test's own as the working directory, with a
// private runtime folder and no bus.
class LockLeftInFolder : public testing::Test {
 protected:
  LockLeftInFolder() : inFolder(folder.path()) {}

  // The lock file with content, written ageSeconds ago.
  void Plant(const std::string& content, int ageSeconds) {
    testsupport::WriteFile(lockFile, std::vector<std::uint8_t>(content.begin(), content.end()));
    fs::last_write_time(lockFile,
                        fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
  }

  // A lock as a live korvatmail of this machine writes it: this process
  // stands in for it, so that the lock is not one of a program that ended.
  static std::string LiveLock(const QString& host) {
    const std::string program = fs::read_symlink("/proc/self/exe").filename().string();
    return std::to_string(::getpid()) + "\n" + program + "\n" + host.toStdString() + "\n";
  }

  testsupport::ScratchDir folder, runtime;
  testsupport::WorkingDir inFolder;
  ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path().string())};
  ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", kNoBus};
  const fs::path lockFile = folder / ".korvatmail.lock";
};

struct LockCase {
  const char* name;
  std::string content;  // what the lock file holds; empty: nothing yet
  int ageSeconds;       // how long ago it was written
  bool taken;           // whether this start takes the folder
  const char* said;     // in the reason, when it does not
  int waitsMs;          // the least time it waits before it is done
};

void PrintTo(const LockCase& c, std::ostream* out) {
  *out << c.name;
}

class LockClaimTest : public LockLeftInFolder, public testing::WithParamInterface<LockCase> {};

// A lock of another machine is never taken (a home shared over the network:
// its window may still run there), and the user is told how to free the
// folder; one left half written is taken over once it is 5 s old, and not
// sooner, since it may be being written this moment.
TEST_P(LockClaimTest, LockLeftInTheFolder) {
  const LockCase& c = GetParam();
  Plant(c.content, c.ageSeconds);
  QElapsedTimer took;
  took.start();
  SingleWindow start(folder.path().string(), {});
  const SingleWindow::Claim claim = start.Take();
  const qint64 ms = took.elapsed();
  std::printf("claimed after %lld ms: %s\n", static_cast<long long>(ms), start.Reason().c_str());
  EXPECT_GE(ms, c.waitsMs);
  if (c.taken) {
    EXPECT_EQ(claim, SingleWindow::Claim::kOwner) << start.Reason();
    // The lock is this start's now.
    EXPECT_TRUE(testsupport::ReadText(lockFile).starts_with(std::to_string(::getpid()) + "\n"))
        << testsupport::ReadText(lockFile);
  } else {
    EXPECT_EQ(claim, SingleWindow::Claim::kOtherSilent);
    EXPECT_NE(start.Reason().find(c.said), std::string::npos) << start.Reason();
    EXPECT_EQ(testsupport::ReadText(lockFile), c.content);
    EXPECT_LT(ms, kQuickMs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Locks, LockClaimTest,
    testing::Values(LockCase{"AnotherMachinesLiveWindow",
                             "4711\nkorvatmail\nother-machine.example\n", 0, false,
                             "on the machine other-machine.example (process 4711); if it no longer "
                             "runs there, remove",
                             0},
                    LockCase{"HalfWrittenLongAgo", "", 60, true, "", 0},
                    LockCase{"HalfWrittenAMomentAgo", "", 2, true, "", 1900}),
    [](const testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

class AnotherUsersLockTest : public LockLeftInFolder {};

// The lock of another user's window that runs: this start leaves it alone
// and says whose it is, also when it could remove it (root).
TEST_F(AnotherUsersLockTest, IsLeftAloneAndNamed) {
  const std::string why = CannotBeAnotherUser();
  ASSERT_EQ(why, "");
  const std::string content = LiveLock(QSysInfo::machineHostName());
  Plant(content, 60);
  ASSERT_EQ(::lchown(lockFile.c_str(), kOtherUid, kOtherUid), 0);
  SingleWindow start(folder.path().string(), {});
  QElapsedTimer took;
  took.start();
  EXPECT_EQ(start.Take(), SingleWindow::Claim::kOtherSilent);
  EXPECT_LT(took.elapsed(), kQuickMs);
  EXPECT_NE(start.Reason().find("another user (uid " + std::to_string(kOtherUid) + ")"),
            std::string::npos)
      << start.Reason();
  EXPECT_EQ(testsupport::ReadText(lockFile), content);
  struct stat file {};
  ASSERT_EQ(::lstat(lockFile.c_str(), &file), 0);
  EXPECT_EQ(file.st_uid, kOtherUid);
}

// The owner's socket hears its own user's starts only as far as one short
// line: a start that sends a longer one, or nothing, is hung up on, and a
// proper one is still answered afterwards.
TEST(SingleWindowSocketTest, OverlongLinesAndIdlePeersAreDropped) {
  testsupport::ScratchDir folder, runtime;
  testsupport::WorkingDir in_folder{folder.path()};
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path().string()));
  // The lock and the socket alone: a bus that cannot be reached (an unset
  // address could start one).
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  {
    SingleWindow owner(folder.path().string(), {});
    ASSERT_EQ(owner.Take(), SingleWindow::Claim::kOwner);
    const QString name = SingleWindow::SocketName(folder.path().string());

    // More than a line may hold, without its end: dropped, while the rest
    // is still being sent.
    QLocalSocket flood;
    flood.connectToServer(name);
    ASSERT_TRUE(flood.waitForConnected(5000));
    const QByteArray chunk(64 * 1024, 'x');
    qint64 sent = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          if (flood.state() != QLocalSocket::ConnectedState) return true;
          if (flood.bytesToWrite() < chunk.size()) sent += flood.write(chunk);
          return false;
        },
        10000))
        << "a line of " << sent << " bytes was not refused";
    EXPECT_LT(sent, 64 * 1024 * 1024);

    // Silent: dropped after the idle time.
    QLocalSocket idle;
    idle.connectToServer(name);
    ASSERT_TRUE(idle.waitForConnected(5000));
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return idle.state() != QLocalSocket::ConnectedState; },
                                SingleWindow::kIdleMs + 5000));
    EXPECT_GE(waited.elapsed(), SingleWindow::kIdleMs - 500);

    // A start as it should be is answered.
    QLocalSocket start;
    start.connectToServer(name);
    ASSERT_TRUE(start.waitForConnected(5000));
    start.write("raise\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return start.canReadLine(); }, 5000));
    EXPECT_EQ(start.readLine(), "raised\n");
  }
  if (savedRuntime.isNull())
    qunsetenv("XDG_RUNTIME_DIR");
  else
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

// The names that tie a window to its folder: one per folder, valid on the
// bus, the same on every start.
TEST(SingleWindowNamesTest, EachFolderHasItsOwnValidNames) {
  testsupport::ScratchDir runtime;  // a private folder: made by mkdtemp
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path().string()));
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
  EXPECT_TRUE(SingleWindow::SocketName(a).startsWith(QString::fromStdString(runtime.path())));
  if (saved.isNull())
    qunsetenv("XDG_RUNTIME_DIR");
  else
    qputenv("XDG_RUNTIME_DIR", saved);
}

// A later start hands the owner its launcher's identifiers whole, whatever
// they hold: the X11 startup identifier and the Wayland activation token
// (which a GTK 3 launcher on some desktops passes as the startup identifier
// only). The owner also reads the line of a start from before the keys.
TEST(SingleWindowSocketTest, LaunchersIdentifiersReachTheOwner) {
  testsupport::ScratchDir folder, runtime;
  testsupport::WorkingDir in_folder{folder.path()};
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path().string()));
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  {
    SingleWindow owner(folder.path().string(), {});
    ASSERT_EQ(owner.Take(), SingleWindow::Claim::kOwner);
    std::vector<QVariantMap> heard;
    QObject::connect(&owner, &SingleWindow::Activated,
                     [&](const QVariantMap& data) { heard.push_back(data); });

    const QString startup = QStringLiteral("desktop-startup-id");
    const QString token = QStringLiteral("activation-token");
    struct Case {
      const char* name;
      QVariantMap handed;  // the later start's, or empty when line is sent
      QByteArray line;     // sent as it is, or empty
      QVariantMap owner;   // what the owner is handed
    };
    const QVariantMap gnome{{startup, QStringLiteral("gnome-shell/Files/2345-1-host_TIME7")},
                            {token, QStringLiteral("gnome-shell/Files/2345-1-host_TIME7")}};
    const QVariantMap odd{{token, QStringLiteral("a b=c%d\n+\u65e5\u672c")}};
    const Case cases[] = {
        {"without identifiers", {}, {}, {}},
        {"a GNOME launcher's", gnome, {}, gnome},
        {"a GTK 3 launcher's under KWin", {{startup, QStringLiteral("kwin-1")}}, {}, {{startup, QStringLiteral("kwin-1")}}},
        {"spaces, signs, a line end and Japanese", odd, {}, odd},
        {"an earlier start's line", {}, "raise korvatmail-test_TIME5\n",
         {{startup, QStringLiteral("korvatmail-test_TIME5")}}},
        {"an unknown key", {}, "raise colour=blue activation-token=t1\n",
         {{token, QStringLiteral("t1")}}},
    };
    for (const Case& c : cases) {
      heard.clear();
      if (c.line.isEmpty()) {
        // The later start asks from a thread of its own, as the owner
        // answers from its event loop here.
        std::atomic<bool> done = false;
        SingleWindow::Claim claim = SingleWindow::Claim::kRefused;
        std::thread later([&] {
          SingleWindow start(folder.path().string(), c.handed);
          claim = start.Take();
          done = true;
        });
        const bool ended = QTest::qWaitFor([&] { return done.load(); }, 15000);
        later.join();
        ASSERT_TRUE(ended) << c.name;
        EXPECT_EQ(claim, SingleWindow::Claim::kRaisedOther) << c.name;
      } else {
        QLocalSocket start;
        start.connectToServer(SingleWindow::SocketName(folder.path().string()));
        ASSERT_TRUE(start.waitForConnected(5000)) << c.name;
        start.write(c.line);
        EXPECT_TRUE(QTest::qWaitFor([&] { return start.canReadLine(); }, 5000)) << c.name;
        EXPECT_EQ(start.readLine(), "raised\n") << c.name;
      }
      ASSERT_EQ(heard.size(), 1u) << c.name;
      EXPECT_EQ(heard[0], c.owner) << c.name;
    }
  }
  if (savedRuntime.isNull())
    qunsetenv("XDG_RUNTIME_DIR");
  else
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

struct RouteCase {
  const char* name;
  bool bus;          // the first window has a session bus, else only its socket
  bool secondStart;  // asked by a second start, else by the route itself
};

void PrintTo(const RouteCase& c, std::ostream* out) {
  *out << c.name;
}

class RaiseWithoutX11Test : public ProgramStarts, public testing::WithParamInterface<RouteCase> {
 protected:
  void SetUp() override {
    Prepare(GetParam().bus);
    if (HasFatalFailure()) return;
    // A platform without X11, whose native interface may still claim it.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  }
};

// On a platform without an X server (offscreen here; Wayland alike), a
// window asked to come forward, with a launcher's identifiers, by each
// route there is, stays alive: a second start ends with status 0, the
// desktop's Activate and the socket's line are answered, twice over.
TEST_P(RaiseWithoutX11Test, FirstWindowLivesThroughEveryRaise) {
  const RouteCase& c = GetParam();
  QProcess& first = Start();
  const std::string folder = workspace.path().string();
  const QString busName = SingleWindow::BusName(folder);
  const QString socket = QDir(QString::fromStdString(home.path().string()))
                             .filePath(QStringLiteral("korvatmail-") +
                                       busName.section(QLatin1Char('.'), -1));
  // A connection of its own to this case's bus (a name is one connection).
  QDBusConnection connection = QDBusConnection::connectToBus(bus.Address(), bus.Address());
  // The first window answers once it has taken the folder.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        if (first.state() == QProcess::NotRunning) return true;
        return c.bus ? connection.interface()->isServiceRegistered(busName).value()
                     : fs::exists(socket.toStdString());
      },
      30000));
  ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

  for (int round = 0; round < 2; ++round) {
    if (c.secondStart) {
      env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("test-token-%1").arg(round));
      QProcess& second = Start(QStringLiteral("korvatmail-test_TIME%1").arg(round + 1));
      ASSERT_TRUE(second.waitForFinished(kQuickMs + 5000)) << c.name;
      EXPECT_EQ(second.exitStatus(), QProcess::NormalExit) << c.name;
      EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    } else if (c.bus) {
      QDBusMessage call = QDBusMessage::createMethodCall(
          busName, SingleWindow::ObjectPath(folder), QStringLiteral("org.freedesktop.Application"),
          QStringLiteral("Activate"));
      call << QVariantMap{{QStringLiteral("activation-token"), QStringLiteral("test-token")},
                          {QStringLiteral("desktop-startup-id"),
                           QStringLiteral("korvatmail-test_TIME%1").arg(round + 1)}};
      const QDBusMessage reply = connection.call(call, QDBus::Block, kQuickMs);
      EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    } else {
      QLocalSocket raise;
      raise.connectToServer(socket);
      ASSERT_TRUE(raise.waitForConnected(5000));
      raise.write("raise desktop-startup-id=korvatmail-test_TIME1 activation-token=test-token\n");
      EXPECT_TRUE(QTest::qWaitFor([&] { return raise.canReadLine(); }, kQuickMs));
      EXPECT_EQ(raise.readLine(), "raised\n");
    }
    EXPECT_EQ(first.state(), QProcess::Running)
        << "round " << round << ": " << first.readAllStandardError().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, RaiseWithoutX11Test,
                         testing::Values(RouteCase{"SecondStartOnTheSessionBus", true, true},
                                         RouteCase{"SecondStartOverTheSocket", false, true},
                                         RouteCase{"ActivateOnTheSessionBus", true, false},
                                         RouteCase{"RaiseLineOnTheSocket", false, false}),
                         [](const testing::TestParamInfo<RouteCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
