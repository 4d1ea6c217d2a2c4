// The real korvatmail in a KDE Plasma session on Wayland (headless KWin with
// plasmashell's panel, started by kwin_session.sh, its CTest entries),
// natively and through XWayland, as KWin itself reports the windows through
// a script of its own: the dialog's frame, where KWin placed it, lies inside
// KWin's usable area; and a second start from a launcher brings the first
// window forward and makes it active, with the activation id the launcher
// got from KWin, whichever variable carries it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>

#include "dialog_test_support.h"

namespace {

namespace fs = std::filesystem;

// A window as KWin knows it.
struct KWinWindow {
  // KWinWindows() fills the fields from one line of its script's output each, in the order they
  // stand here except that the class comes last.
  qint64 pid = 0;
  bool active = false;
  bool inputMethod = false;
  // KWinWindowOf() passes over windows that are not normal ones, so another kind of window of the
  // same process is not taken for the dialog.
  bool normal = false;
  QRect frame;
  QRect area;  // KWin's usable area for it: the output less the panel
  QString resourceClass;
};

// KWin's windows, read through a script that KWin runs; KWin 5's and 6's
// names both.
std::vector<KWinWindow> KWinWindows() {
  // Each call needs a tag of its own, such as korvatmail-windows-4711-3 for the third call of
  // process 4711: the log is read from its start each time and still holds the lines of earlier
  // calls. The tag also names the script file and the script loaded in KWin.
  static int serial = 0;
  const QString tag = QStringLiteral("korvatmail-windows-%1-%2").arg(::getpid()).arg(++serial);
  // The script prints one line per window and then the end line, which tells the reader below that
  // the list is whole. Coordinates are rounded because the expression that parses them takes whole
  // numbers only.
  const QString script = QStringLiteral(R"(
(function() {
  const tag = "%1";
  const windows = workspace.windowList ? workspace.windowList() : workspace.clientList();
  const active = workspace.activeWindow !== undefined ? workspace.activeWindow
                                                      : workspace.activeClient;
  const r = g => [g.x, g.y, g.width, g.height].map(Math.round).join(" ");
  for (let i = 0; i < windows.length; ++i) {
    const w = windows[i];
    const isActive = !!active && String(active.internalId) === String(w.internalId);
    print(tag + " window " + w.pid + " " + (isActive ? 1 : 0) + " " +
          (w.inputMethod ? 1 : 0) + " " + (w.normalWindow ? 1 : 0) + " " +
          r(w.frameGeometry) + " " + r(workspace.clientArea(KWin.MaximizeArea, w)) +
          " " + String(w.resourceClass));
  }
  print(tag + " end");
})();
)")
                             .arg(tag);
  const fs::path file =
      fs::path(qPrintable(qEnvironmentVariable("XDG_RUNTIME_DIR"))) / (tag.toStdString() + ".js");
  {
    // The block closes the stream, so the script is written out in full before KWin is asked to
    // load it.
    std::ofstream out(file);
    out << script.toStdString();
  }
  QDBusInterface scripting(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                           QStringLiteral("org.kde.kwin.Scripting"));
  // Loading gives a script number, a negative one meaning failure. The tag is passed as the
  // script's name so that unloadScript can name it later.
  const QDBusReply<int> loaded =
      scripting.call(QStringLiteral("loadScript"), QString::fromStdString(file.string()), tag);
  std::vector<KWinWindow> windows;
  if (!loaded.isValid() || loaded.value() < 0) {
    ADD_FAILURE() << "KWin did not load its script: " << loaded.error().message().toStdString();
    return windows;
  }
  // A loaded script does nothing until it is started.
  scripting.call(QStringLiteral("start"));
  QFile log(qEnvironmentVariable("KORVAT_KWIN_LOG"));
  QString lines;
  const bool ended = QTest::qWaitFor(
      [&] {
        // Opened on the first round that can do so and kept open; a log that cannot be opened yet
        // only means another try, until the 10 s are over.
        if (!log.isOpen() && !log.open(QIODevice::ReadOnly)) return false;
        lines = QString::fromUtf8(log.readAll());
        // Back to the start, so that the next round reads the whole log again: lines is replaced
        // each time, and a read of the new part alone would lose windows printed before it.
        log.seek(0);
        return lines.contains(tag + QStringLiteral(" end"));
      },
      10000);
  // Unloaded and removed before the result is looked at, so a script that printed nothing in time
  // is cleared away as well.
  scripting.call(QStringLiteral("unloadScript"), tag);
  fs::remove(file);
  if (!ended) {
    ADD_FAILURE() << "KWin's script printed nothing";
    return windows;
  }
  // Captures: 1 the pid, 2 to 4 the flags, 5 to 8 the frame, 9 to 12 the area, 13 the class, which
  // may be empty. "window 812 1 0 1 288 0 704 676 0 0 1280 676 korvatmail" is pid 812, active, no
  // input method, normal, a 704x676 frame at 288,0 in an area of 1280x676.
  const QRegularExpression line(tag + QStringLiteral(R"( window (-?\d+) (\d) (\d) (\d) )"
                                                     R"((-?\d+) (-?\d+) (\d+) (\d+) )"
                                                     R"((-?\d+) (-?\d+) (\d+) (\d+) (\S*))"));
  for (auto it = line.globalMatch(lines); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    KWinWindow w;
    w.pid = m.captured(1).toLongLong();
    w.active = m.captured(2) == QLatin1String("1");
    w.inputMethod = m.captured(3) == QLatin1String("1");
    w.normal = m.captured(4) == QLatin1String("1");
    w.frame = QRect(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt(),
                    m.captured(8).toInt());
    w.area = QRect(m.captured(9).toInt(), m.captured(10).toInt(), m.captured(11).toInt(),
                   m.captured(12).toInt());
    w.resourceClass = m.captured(13);
    windows.push_back(w);
  }
  return windows;
}

// The first normal window of the process, or nothing if it has none. Each call runs a new script
// in KWin, so the answer is the state at that moment.
std::optional<KWinWindow> KWinWindowOf(qint64 pid) {
  for (const KWinWindow& w : KWinWindows())
    if (w.pid == pid && w.normal) return w;
  return std::nullopt;
}

std::string Describe(const std::vector<KWinWindow>& windows) {
  std::string text;
  for (const KWinWindow& w : windows)
    text += QStringLiteral("  pid %1 %2%3 frame %4,%5 %6x%7\n")
                .arg(w.pid)
                .arg(w.resourceClass, w.active ? QStringLiteral(" (active)") : QString())
                .arg(w.frame.x())
                .arg(w.frame.y())
                .arg(w.frame.width())
                .arg(w.frame.height())
                .toStdString();
  return text;
}

// A child that dies with the test, started in folder.
void StartIn(QProcess& process, const fs::path& folder, const QString& program,
             const QStringList& arguments) {
  // The modifier runs in the child between fork and exec, so the path is made ready here and
  // captured by value.
  const std::string in = folder.string();
  process.setChildProcessModifier([in] {
    // The kernel kills the child when its parent goes, even if the test crashes before its own
    // kill(); the setting lasts through the exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // _exit rather than exit: the forked child must not run the test program's exit handlers or
    // flush its copied buffers.
    if (chdir(in.c_str()) != 0) _exit(127);
  });
  process.start(program, arguments);
}

// How the dialog reaches the compositor.
enum class Route { Native, XWayland };

// These become part of the test names, where GoogleTest takes only letters, digits and
// underscores.
const char* RouteName(Route route) {
  return route == Route::Native ? "Natively" : "ThroughXWayland";
}

class KWinTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KORVAT_KWIN_LOG"))
        << "no KWin session (its CTest entries, kwin_session.sh, start one)";
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    ASSERT_TRUE(CopyWorkspaceWithGenerator(workspace.path().string()));
    fs::copy_file(fs::path(DASEL_WORKSPACE_DIR) / "korvatmail", workspace / "korvatmail");
    env = QProcessEnvironment::systemEnvironment();
    // Nothing of the test program's own Qt platform.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // env is the common base: DialogEnvironment() adds the platform of its route, and the launcher
    // gets env with only its GDK backend added.
    env.remove(QStringLiteral("QT_IM_MODULE"));
  }

  // The environment of a dialog that reaches the compositor by route.
  QProcessEnvironment DialogEnvironment(Route route) const {
    QProcessEnvironment own = env;
    if (route == Route::Native) {
      own.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
      // Makes the Wayland library log each request on standard error, where the raise test looks
      // for the activation.
      own.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("1"));
    } else {
      own.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    return own;
  }

  // Starts the dialog and waits until KWin shows its window, placed for
  // good (the same frame twice in a row).
  std::optional<KWinWindow> StartDialog(QProcess& dialog, Route route) {
    // The caller owns the process and must keep it alive as long as it needs the window; an empty
    // result means that the dialog ended early or never settled within 30 s.
    dialog.setProcessEnvironment(DialogEnvironment(route));
    StartIn(dialog, workspace.path(), QString::fromStdString((workspace / "korvatmail").string()),
            {});
    std::optional<KWinWindow> last;
    std::optional<KWinWindow> placed;
    (void)QTest::qWaitFor(
        [&] {
          // A dialog that has ended will show no window, so the wait stops at once.
          if (dialog.state() == QProcess::NotRunning) return true;
          const std::optional<KWinWindow> now = KWinWindowOf(dialog.processId());
          // Frames read as A, B, B settle on the third read. A read without a window empties last,
          // so two equal ones must follow each other directly.
          if (now && last && now->frame == last->frame) placed = now;
          last = now;
          if (!placed) QTest::qWait(200);
          return placed.has_value();
        },
        30000);
    return placed;
  }

  testsupport::ScratchDir workspace;
  QProcessEnvironment env;
};

class KWinFitTest : public KWinTest, public testing::WithParamInterface<Route> {};

// The frame, title bar included, lies inside the output less the panel,
// where KWin placed it.
TEST_P(KWinFitTest, FrameLiesInsideTheUsableArea) {
  QProcess dialog;
  const std::optional<KWinWindow> window = StartDialog(dialog, GetParam());
  // The message takes only the end of standard error, since the protocol log of a native dialog
  // can be long.
  ASSERT_TRUE(window) << "KWin shows no window of the dialog:\n"
                      << Describe(KWinWindows())
                      << dialog.readAllStandardError().right(3000).toStdString();
  std::printf("at %s: the frame %d,%d %dx%d in the usable area %d,%d %dx%d\n",
              qPrintable(qEnvironmentVariable("KORVAT_KWIN_OUTPUT")), window->frame.x(),
              window->frame.y(), window->frame.width(), window->frame.height(), window->area.x(),
              window->area.y(), window->area.width(), window->area.height());
  // Shared edges count as inside: in an area of 1280x676 at 0,0 a frame of 704x676 at 288,0
  // passes, and one pixel lower it fails.
  EXPECT_TRUE(window->area.contains(window->frame)) << "the frame is not inside the usable area";
  EXPECT_EQ(dialog.state(), QProcess::Running);
  dialog.kill();
  dialog.waitForFinished(5000);
}

INSTANTIATE_TEST_SUITE_P(Routes, KWinFitTest, testing::Values(Route::Native, Route::XWayland),
                         [](const testing::TestParamInfo<Route>& info) {
                           return std::string(RouteName(info.param));
                         });

struct LaunchCase {
  const char* name;
  const char* carrier;  // gtk_launcher.py's: gio, or the one variable
  Route route;
};

// Found by GoogleTest through the argument's type; without it a failing case would be shown as raw
// bytes.
void PrintTo(const LaunchCase& c, std::ostream* out) {
  *out << c.name;
}

class KWinRaiseTest : public KWinTest, public testing::WithParamInterface<LaunchCase> {};

// With the launcher's window active, a second start from it ends at once,
// and KWin makes the first window active; natively, with the id the
// launcher got.
TEST_P(KWinRaiseTest, SecondStartFromALauncherMakesTheFirstWindowActive) {
  const LaunchCase& c = GetParam();
  QProcess first;
  ASSERT_TRUE(StartDialog(first, c.route))
      << "KWin shows no window of the dialog:\n"
      << Describe(KWinWindows()) << first.readAllStandardError().right(3000).toStdString();

  QProcess launcher;
  QProcessEnvironment own = env;
  // The launcher is a Wayland client in every case; the route concerns the first dialog only.
  own.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
  launcher.setProcessEnvironment(own);
  StartIn(launcher, workspace.path(), QStringLiteral("/usr/bin/python3"),
          {QStringLiteral(GTK_LAUNCHER), QString::fromLatin1(c.carrier),
           QString::fromStdString(workspace.path().string()),
           QString::fromStdString((workspace / "korvatmail").string())});
  QString said;
  const QRegularExpression ended(QStringLiteral(R"(exit (-?\d+))"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Each read returns only what is new, so the output is gathered: a line may arrive in
        // pieces.
        said += QString::fromUtf8(launcher.readAllStandardOutput());
        return ended.match(said).hasMatch() || launcher.state() == QProcess::NotRunning;
      },
      30000))
      << "the launcher did not start the second korvatmail in time";
  // Takes what came between the last read and the launcher's end, if that is what ended the wait.
  said += QString::fromUtf8(launcher.readAllStandardOutput());
  const QRegularExpressionMatch token =
      QRegularExpression(QStringLiteral(R"(token (\S*))")).match(said);
  ASSERT_TRUE(token.hasMatch()) << said.toStdString()
                                << launcher.readAllStandardError().toStdString();
  std::printf("the launcher's id: %s\n", qPrintable(token.captured(1)));
  // KWin grants an id to the active window's client only; one it refuses
  // would prove nothing.
  ASSERT_FALSE(token.captured(1).isEmpty());
  ASSERT_FALSE(token.captured(1).startsWith(QLatin1String("not-granted")))
      << "KWin refused the launcher an activation id";
  // Without an exit line the capture is empty, which fails here too.
  EXPECT_EQ(ended.match(said).captured(1), QStringLiteral("0"))
      << "the second start did not end well: " << launcher.readAllStandardError().toStdString();

  // Kept outside the wait so that a failure describes the last state read.
  std::vector<KWinWindow> windows;
  const bool active = QTest::qWaitFor(
      [&] {
        windows = KWinWindows();
        // The window must belong to the first process; one opened by the second start would not
        // count.
        for (const KWinWindow& w : windows)
          if (w.pid == first.processId() && w.normal && w.active) return true;
        QTest::qWait(200);
        return false;
      },
      10000);
  EXPECT_TRUE(active) << "the first window is not active:\n" << Describe(windows);
  if (c.route == Route::Native) {
    // Holds the log from the dialog's start: the read in the assertion above is evaluated only
    // when that fails. Through XWayland the dialog is an X client and logs no such request.
    const QString log = QString::fromUtf8(first.readAllStandardError());
    // The id is escaped because it may hold characters with a meaning in an expression.
    const QString activate =
        QStringLiteral(R"(xdg_activation_v1[@#]\d+\.activate\("%1", wl_surface)")
            .arg(QRegularExpression::escape(token.captured(1)));
    EXPECT_TRUE(QRegularExpression(activate).match(log).hasMatch())
        << "the first window did not hand the launcher's id to KWin";
  }
  EXPECT_EQ(first.state(), QProcess::Running);
  launcher.kill();
  launcher.waitForFinished(5000);
  first.kill();
  first.waitForFinished(5000);
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, KWinRaiseTest,
    testing::Values(LaunchCase{"GtkLaunchNatively", "gio", Route::Native},
                    LaunchCase{"ActivationTokenNatively", "XDG_ACTIVATION_TOKEN", Route::Native},
                    LaunchCase{"StartupIdOnlyNatively", "DESKTOP_STARTUP_ID", Route::Native},
                    LaunchCase{"GtkLaunchThroughXWayland", "gio", Route::XWayland},
                    LaunchCase{"StartupIdOnlyThroughXWayland", "DESKTOP_STARTUP_ID",
                               Route::XWayland}),
    [](const testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

}  // namespace
