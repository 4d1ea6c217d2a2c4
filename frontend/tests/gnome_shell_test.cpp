// The real korvatmail in a real GNOME session: headless gnome-shell with its
// top bar, in the session gnome_shell_session.sh (its CTest entry) makes.
// What the user sees is read from the screen's pixels through mutter's
// screen cast (PipeWire, read with GStreamer), and keys reach the session
// through mutter's remote desktop, as they would from a keyboard. Each case
// starts a shell of its own with the output it needs; the dialog runs
// natively on Wayland and through XWayland.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <optional>

#include "dialog_test_support.h"

namespace {

namespace fs = std::filesystem;

const QString kMutter = QStringLiteral("org.gnome.Mutter");
constexpr std::uint32_t kEscape = 0xff1b;

QString RuntimeDir() {
  return qEnvironmentVariable("XDG_RUNTIME_DIR");
}

// Runs a program to its end; its standard output, or nothing when it
// failed or took longer than timeout.
std::optional<QByteArray> Run(const QString& program, const QStringList& arguments,
                              int timeout = 15000) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(timeout)) {
    process.kill();
    process.waitForFinished();
    return std::nullopt;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                 process.readAllStandardError().constData());
    return std::nullopt;
  }
  return process.readAllStandardOutput();
}

// Receives a screen-cast stream's PipeWire node.
class StreamWatcher : public QObject {
  Q_OBJECT
 public:
  std::optional<std::uint32_t> node;
 public slots:
  void Added(uint id) { node = id; }
};

// The height of the shell's top bar in pixels: the rows from the top whose
// leftmost pixel is the bar's colour. In the overview the bar is
// transparent: then the whole height.
int TopBar(const QImage& screen) {
  const QRgb bar = screen.pixel(0, 0);
  int y = 0;
  while (y < screen.height() && screen.pixel(0, y) == bar) ++y;
  return y;
}

// A headless gnome-shell with one output, on a Wayland socket of its own
// and XWayland on demand; ended with the object.
class Shell {
 public:
  Shell(QSize output, const QString& socket) : socket_(socket) {
    // The shell before this one may still hold its names on the bus.
    auto* bus = QDBusConnection::sessionBus().interface();
    (void)QTest::qWaitFor(
        [&] {
          return !bus->isServiceRegistered(QStringLiteral("org.gnome.Shell")) &&
                 !bus->isServiceRegistered(kMutter + QStringLiteral(".DisplayConfig"));
        },
        15000);
    shell_.setProcessChannelMode(QProcess::MergedChannels);
    shell_.setStandardOutputFile(RuntimeDir() + QStringLiteral("/shell-%1.log").arg(socket));
    shell_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    shell_.start(
        QStringLiteral("gnome-shell"),
        {QStringLiteral("--headless"), QStringLiteral("--wayland"),
         QStringLiteral("--wayland-display=") + socket, QStringLiteral("--virtual-monitor"),
         QStringLiteral("%1x%2").arg(output.width()).arg(output.height())});
  }
  ~Shell() {
    remote_.reset();
    shell_.terminate();
    if (!shell_.waitForFinished(10000)) {
      shell_.kill();
      shell_.waitForFinished();
    }
  }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Waits until the shell has started; what went wrong when it did not.
  testing::AssertionResult Started() {
    auto* bus = QDBusConnection::sessionBus().interface();
    const bool up = QTest::qWaitFor(
        [&] {
          return shell_.state() == QProcess::NotRunning ||
                 (bus->isServiceRegistered(QStringLiteral("org.gnome.Shell")) &&
                  bus->isServiceRegistered(kMutter + QStringLiteral(".RemoteDesktop")) &&
                  QFile::exists(RuntimeDir() + QLatin1Char('/') + socket_));
        },
        60000);
    if (up && shell_.state() == QProcess::Running) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "gnome-shell did not start: " << Log().right(3000).toStdString();
  }
  QByteArray Log() const {
    QFile file(RuntimeDir() + QStringLiteral("/shell-%1.log").arg(socket_));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // The output's connector and its one mode, from mutter's display
  // settings; then the output set to scale.
  testing::AssertionResult SetScale(double scale) {
    const auto state =
        Run(QStringLiteral("gdbus"),
            {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("-d"),
             kMutter + QStringLiteral(".DisplayConfig"), QStringLiteral("-o"),
             QStringLiteral("/org/gnome/Mutter/DisplayConfig"), QStringLiteral("-m"),
             kMutter + QStringLiteral(".DisplayConfig.GetCurrentState")});
    if (!state) return testing::AssertionFailure() << "no display state";
    const QRegularExpression form(
        QStringLiteral(R"(^\(uint32 (\d+), \[\(\('([^']+)'.*?\[\('([^']+)')"));
    const auto match = form.match(QString::fromUtf8(*state));
    if (!match.hasMatch()) return testing::AssertionFailure() << "display state: " << state->data();
    const QString monitors =
        QStringLiteral("[(0, 0, %1, uint32 0, true, [('%2', '%3', @a{sv} {})])]")
            .arg(scale, 0, 'f', 1)
            .arg(match.captured(2), match.captured(3));
    const auto applied =
        Run(QStringLiteral("gdbus"),
            {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("-d"),
             kMutter + QStringLiteral(".DisplayConfig"), QStringLiteral("-o"),
             QStringLiteral("/org/gnome/Mutter/DisplayConfig"), QStringLiteral("-m"),
             kMutter + QStringLiteral(".DisplayConfig.ApplyMonitorsConfig"), match.captured(1),
             QStringLiteral("1"), monitors, QStringLiteral("{}")});
    if (!applied) return testing::AssertionFailure() << "the scale was not taken";
    return testing::AssertionSuccess();
  }

  // A remote-desktop session with a screen cast of the output: keys in,
  // pixels out.
  testing::AssertionResult Connect() {
    remote_ = std::make_unique<Remote>();
    return remote_->Open();
  }

  // One frame of the screen as the user sees it.
  QImage Frame() {
    const QString file = RuntimeDir() + QStringLiteral("/frame-%1.png").arg(socket_);
    QFile::remove(file);
    // A still screen sends no new frames: the first one the stream gives a
    // new reader is the screen as it is.
    const auto read =
        Run(QStringLiteral("gst-launch-1.0"),
            {QStringLiteral("-q"), QStringLiteral("pipewiresrc"),
             QStringLiteral("path=%1").arg(*remote_->watcher.node), QStringLiteral("num-buffers=1"),
             QStringLiteral("always-copy=true"), QStringLiteral("!"),
             QStringLiteral("videoconvert"), QStringLiteral("!"), QStringLiteral("pngenc"),
             QStringLiteral("!"), QStringLiteral("filesink"), QStringLiteral("location=") + file},
            10000);
    if (!read) return {};
    return QImage(file).convertToFormat(QImage::Format_RGB32);
  }

  // The screen once it has stopped changing (animations ended).
  QImage StillFrame() {
    QImage last = Frame();
    for (int i = 0; i < 20; ++i) {
      QTest::qWait(300);
      QImage next = Frame();
      if (!next.isNull() && next == last) return next;
      last = std::move(next);
    }
    return last;
  }

  // The desktop as the user finds it: the shell starts in its overview,
  // which Escape leaves (a first key may be lost); a null picture when it
  // stays there.
  QImage Desktop() {
    for (int i = 0; i < 10; ++i) {
      Key(kEscape);
      QTest::qWait(500);
      QImage screen = StillFrame();
      if (!screen.isNull() && TopBar(screen) < screen.height() / 8) return screen;
    }
    return {};
  }

  void Press(std::uint32_t keysym, bool down) {
    remote_->session->call(QStringLiteral("NotifyKeyboardKeysym"), keysym, down);
    QTest::qWait(50);
  }

  void Key(std::uint32_t keysym) {
    for (bool down : {true, false})
      remote_->session->call(QStringLiteral("NotifyKeyboardKeysym"), keysym, down);
    QTest::qWait(50);
  }

 private:
  struct Remote {
    std::unique_ptr<QDBusInterface> session;
    std::unique_ptr<QDBusInterface> cast;
    StreamWatcher watcher;
    testing::AssertionResult Open() {
      auto bus = QDBusConnection::sessionBus();
      QDBusInterface desktop(kMutter + QStringLiteral(".RemoteDesktop"),
                             QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                             kMutter + QStringLiteral(".RemoteDesktop"), bus);
      const QDBusReply<QDBusObjectPath> path = desktop.call(QStringLiteral("CreateSession"));
      if (!path.isValid())
        return testing::AssertionFailure()
               << "no remote desktop: " << path.error().message().toStdString();
      session = std::make_unique<QDBusInterface>(
          kMutter + QStringLiteral(".RemoteDesktop"), path.value().path(),
          kMutter + QStringLiteral(".RemoteDesktop.Session"), bus);
      const QString id = session->property("SessionId").toString();
      QDBusInterface screenCast(kMutter + QStringLiteral(".ScreenCast"),
                                QStringLiteral("/org/gnome/Mutter/ScreenCast"),
                                kMutter + QStringLiteral(".ScreenCast"), bus);
      const QDBusReply<QDBusObjectPath> castPath =
          screenCast.call(QStringLiteral("CreateSession"),
                          QVariantMap{{QStringLiteral("remote-desktop-session-id"), id}});
      if (!castPath.isValid())
        return testing::AssertionFailure()
               << "no screen cast: " << castPath.error().message().toStdString();
      cast = std::make_unique<QDBusInterface>(kMutter + QStringLiteral(".ScreenCast"),
                                              castPath.value().path(),
                                              kMutter + QStringLiteral(".ScreenCast.Session"), bus);
      const QDBusReply<QDBusObjectPath> stream =
          cast->call(QStringLiteral("RecordMonitor"), QString(), QVariantMap());
      if (!stream.isValid())
        return testing::AssertionFailure()
               << "no stream: " << stream.error().message().toStdString();
      bus.connect(kMutter + QStringLiteral(".ScreenCast"), stream.value().path(),
                  kMutter + QStringLiteral(".ScreenCast.Stream"),
                  QStringLiteral("PipeWireStreamAdded"), &watcher, SLOT(Added(uint)));
      const QDBusMessage started = session->call(QStringLiteral("Start"));
      if (started.type() == QDBusMessage::ErrorMessage)
        return testing::AssertionFailure()
               << "remote desktop not started: " << started.errorMessage().toStdString();
      if (!QTest::qWaitFor([&] { return watcher.node.has_value(); }, 10000))
        return testing::AssertionFailure() << "the screen cast gave no PipeWire stream";
      return testing::AssertionSuccess();
    }
    ~Remote() {
      if (session) session->call(QStringLiteral("Stop"));
    }
  };

  QString socket_;
  QProcess shell_;
  std::unique_ptr<Remote> remote_;
};

// The rows and columns where two frames differ.
QRect Changed(const QImage& before, const QImage& after, int fromRow) {
  int left = after.width(), right = -1, top = after.height(), bottom = -1;
  for (int y = fromRow; y < after.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
    for (int x = 0; x < after.width(); ++x) {
      const int d =
          std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                    std::abs(qBlue(a[x]) - qBlue(b[x]))});
      if (d < 16) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {};
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// A korvatmail started in folder, ended with the object.
class Program {
 public:
  Program(const fs::path& folder, const QProcessEnvironment& env) {
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    const std::string in = folder.string();
    process_.setChildProcessModifier([in] {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (chdir(in.c_str()) != 0) _exit(127);
    });
    process_.start(QString::fromStdString((folder / "korvatmail").string()), {});
  }
  ~Program() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  QProcess& Process() { return process_; }
  // What it wrote so far (with WAYLAND_DEBUG, its protocol log).
  const QByteArray& Output() {
    output_ += process_.readAll();
    return output_;
  }

 private:
  QProcess process_;
  QByteArray output_;
};

enum class Platform { kWayland, kXWayland };

struct FitCase {
  const char* name;
  QSize output;
  double scale;        // the output's
  const char* factor;  // QT_SCALE_FACTOR, or empty
  Platform platform;
};

void PrintTo(const FitCase& c, std::ostream* out) {
  *out << c.name;
}

class GnomeShellTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(RuntimeDir().isEmpty()) << "no session (gnome_shell_session.sh makes one)";
    ASSERT_TRUE(CopyWorkspaceWithGenerator(workspace.path().string()));
    fs::copy_file(fs::path(DASEL_WORKSPACE_DIR) / "korvatmail", workspace / "korvatmail");
    env = QProcessEnvironment::systemEnvironment();
    const QString home = QString::fromStdString(this->home.path().string());
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("ja_JP.UTF-8"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("QT_IM_MODULE"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("XAUTHORITY"));
  }

  // The environment of a program on the shell's socket, natively or
  // through the shell's XWayland.
  testing::AssertionResult On(Platform platform, const QString& socket, const Shell& shell) {
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    if (platform == Platform::kWayland) {
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
      return testing::AssertionSuccess();
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // XWayland's display, as the shell names it, and its newest cookie.
    const auto display = QRegularExpression(QStringLiteral(R"(Using public X11 display (:\d+))"))
                             .match(QString::fromUtf8(shell.Log()));
    const QFileInfoList cookies = QDir(RuntimeDir())
                                      .entryInfoList({QStringLiteral(".mutter-Xwaylandauth.*")},
                                                     QDir::Hidden | QDir::Files, QDir::Time);
    if (!display.hasMatch() || cookies.isEmpty())
      return testing::AssertionFailure()
             << "the shell runs no XWayland: " << shell.Log().right(3000).toStdString();
    env.insert(QStringLiteral("DISPLAY"), display.captured(1));
    env.insert(QStringLiteral("XAUTHORITY"), cookies.first().filePath());
    return testing::AssertionSuccess();
  }

  testsupport::ScratchDir workspace;
  testsupport::ScratchDir home;
  QProcessEnvironment env;
};

class GnomeShellFitTest : public GnomeShellTest, public testing::WithParamInterface<FitCase> {
 protected:
  // Where the window ends in the screen's pixels, from the compositor: on
  // Wayland the size it last gave the window (its frame included), from
  // the top seen on the screen; through XWayland the window's place and
  // size on the X screen.
  std::optional<int> CompositorBottom(const FitCase& c, Program& program, int top) {
    if (c.platform == Platform::kWayland) {
      const QRegularExpression configure(
          QStringLiteral(R"(xdg_toplevel[@#]\d+\.configure\(([1-9]\d*), ([1-9]\d*),)"));
      std::optional<int> height;
      for (auto it = configure.globalMatch(QString::fromUtf8(program.Output())); it.hasNext();)
        height = it.next().captured(2).toInt();
      if (!height) return std::nullopt;
      return top + int(*height * c.scale);
    }
    const auto x = [&](const QStringList& arguments) {
      QProcess info;
      info.setProcessEnvironment(env);
      info.start(QStringLiteral("xwininfo"), arguments);
      info.waitForFinished(10000);
      return QString::fromUtf8(info.readAllStandardOutput());
    };
    const auto root =
        QRegularExpression(QStringLiteral(R"(Height: (\d+))")).match(x({QStringLiteral("-root")}));
    const auto window =
        QRegularExpression(
            QStringLiteral(
                R"(\("korvatmail" "[^"]*"\) +\d+x(\d+)\+-?\d+\+-?\d+ +\+-?\d+\+(-?\d+))"))
            .match(x({QStringLiteral("-root"), QStringLiteral("-tree")}));
    if (!root.hasMatch() || !window.hasMatch()) return std::nullopt;
    const double ratio = double(c.output.height()) / root.captured(1).toInt();
    return int((window.captured(2).toInt() + window.captured(1).toInt()) * ratio);
  }
};

// Where the shell places the dialog, as the screen shows it: wholly on the
// output, below the top bar; so every control can be seen and reached.
TEST_P(GnomeShellFitTest, WholeDialogOnScreenBelowTheTopBar) {
  const FitCase& c = GetParam();
  const QString socket = QStringLiteral("wayland-fit-%1").arg(c.name);
  Shell shell(c.output, socket);
  ASSERT_TRUE(shell.Started());
  if (c.scale != 1) {
    ASSERT_TRUE(shell.SetScale(c.scale));
  }
  ASSERT_TRUE(shell.Connect());
  const QImage desktop = shell.Desktop();
  ASSERT_FALSE(desktop.isNull()) << "the shell stays in its overview";
  ASSERT_EQ(desktop.size(), c.output);
  const int bar = TopBar(desktop);
  std::printf("the top bar: %d px\n", bar);

  ASSERT_TRUE(On(c.platform, socket, shell));
  if (*c.factor) env.insert(QStringLiteral("QT_SCALE_FACTOR"), c.factor);
  if (c.platform == Platform::kWayland)
    env.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("1"));
  Program program(workspace.path(), env);
  QRect dialog;
  QImage shown;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        shown = shell.StillFrame();
        dialog = Changed(desktop, shown, bar);
        return dialog.height() > 100 || program.Process().state() == QProcess::NotRunning;
      },
      30000))
      << "no dialog on the screen: " << program.Output().right(2000).toStdString();
  std::printf("the dialog on the screen: %dx%d at %d,%d\n", dialog.width(), dialog.height(),
              dialog.x(), dialog.y());
  EXPECT_GE(dialog.top(), bar) << "the dialog is not below the top bar";
  // A window that ends above the screen's edge shows background below it.
  // One that reaches the edge fills the space below the bar, or is cut off:
  // then the compositor's own size for it tells which.
  if (dialog.bottom() < c.output.height() - 1) return;
  const std::optional<int> bottom = CompositorBottom(c, program, dialog.top());
  ASSERT_TRUE(bottom) << "no size of the window from the compositor: "
                      << program.Output().right(2000).toStdString();
  std::printf("the window ends at %d, as the compositor sized it\n", *bottom);
  EXPECT_LE(*bottom, c.output.height()) << "the dialog's bottom is off the screen";
  EXPECT_EQ(program.Process().state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, GnomeShellFitTest,
    testing::Values(
        FitCase{"WaylandAt1280x720", {1280, 720}, 1, "", Platform::kWayland},
        FitCase{"WaylandAt2560x1440ScaleTwo", {2560, 1440}, 2, "", Platform::kWayland},
        FitCase{"WaylandWithQtScaleFactorTwo", {1280, 720}, 1, "2", Platform::kWayland},
        FitCase{"XWaylandAt1280x720", {1280, 720}, 1, "", Platform::kXWayland},
        FitCase{"XWaylandAt2560x1440ScaleTwo", {2560, 1440}, 2, "", Platform::kXWayland},
        FitCase{"XWaylandWithQtScaleFactorTwo", {1280, 720}, 1, "2", Platform::kXWayland}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// The share of the pixels in area that are the same in two pictures.
double Same(const QImage& a, const QImage& b, const QRect& area) {
  int same = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) same += a.pixel(x, y) == b.pixel(x, y);
  return area.isEmpty() ? 0 : double(same) / (area.width() * area.height());
}

struct LaunchCase {
  const char* name;
  Platform platform;
  const char* qpa;
};

void PrintTo(const LaunchCase& c, std::ostream* out) {
  *out << c.name;
}

class GnomeShellLaunchTest : public GnomeShellTest,
                             public testing::WithParamInterface<LaunchCase> {};

// The user starts the application again from the shell's overview while
// another window is in front: the shell's launch gives the second start its
// token, and the first window comes forward, active: the next key moves the
// focus in it, and the other window stays as it was.
TEST_P(GnomeShellLaunchTest, SecondStartFromTheShellBringsTheFirstWindowForwardActive) {
  const LaunchCase& c = GetParam();
  const QString socket = QStringLiteral("wayland-launch-%1").arg(c.name);
  // The overview's search takes the letters as typed.
  ASSERT_TRUE(::Run(QStringLiteral("gsettings"),
                    {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.input-sources"),
                     QStringLiteral("sources"), QStringLiteral("[('xkb', 'us')]")}));
  // The application's entry, its command the workspace's program, in the
  // folder it works in.
  const QString data = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
  QDir().mkpath(data);
  QFile entry(data + QStringLiteral("/io.github.daselvideo.korvatmail.desktop"));
  ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
  const QString folder = QString::fromStdString(workspace.path().string());
  const QString home = env.value(QStringLiteral("HOME"));
  entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Dasel Video Mail\n"
                             "Exec=env HOME=%1 XDG_CONFIG_HOME=%1/config XDG_DATA_HOME=%1/data "
                             "QT_QPA_PLATFORM=%2 %3/korvatmail\nPath=%3\nStartupNotify=true\n")
                  .arg(home, QString::fromLatin1(c.qpa), folder)
                  .toUtf8());
  entry.close();

  Shell shell({1280, 720}, socket);
  ASSERT_TRUE(shell.Started());
  ASSERT_TRUE(shell.Connect());
  const QImage desktop = shell.Desktop();
  ASSERT_FALSE(desktop.isNull()) << "the shell stays in its overview";
  const int bar = TopBar(desktop);
  ASSERT_TRUE(On(c.platform, socket, shell));

  Program first(workspace.path(), env);
  QImage alone;
  QRect firstArea;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        alone = shell.StillFrame();
        firstArea = Changed(desktop, alone, bar);
        return firstArea.height() > 100;
      },
      30000))
      << "no first window";
  // Another window of the application, for another folder, comes in front.
  testsupport::ScratchDir otherFolder;
  ASSERT_TRUE(CopyWorkspaceWithGenerator(otherFolder.path().string()));
  fs::copy_file(fs::path(DASEL_WORKSPACE_DIR) / "korvatmail", otherFolder / "korvatmail");
  // Drawn larger, so that it differs from the first where they overlap.
  QProcessEnvironment otherEnv = env;
  otherEnv.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.25"));
  Program other(otherFolder.path(), otherEnv);
  QImage covered;
  QRect otherArea;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        covered = shell.StillFrame();
        otherArea = Changed(alone, covered, bar);
        return otherArea.height() > 100;
      },
      30000))
      << "no other window";
  const QRect overlap = firstArea & otherArea;
  ASSERT_GT(overlap.width() * overlap.height(), 10000)
      << "the other window does not cover the first";

  // Super, the application's name, Return: the overview's search starts it.
  // (A lost key shows no overview: Super again.)
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        shell.Key(0xffeb);
        QTest::qWait(1000);
        const QImage screen = shell.StillFrame();
        return !screen.isNull() && TopBar(screen) == screen.height();
      },
      20000))
      << "no overview";
  for (const char letter : std::string("dasel video")) shell.Key(std::uint32_t(letter));
  // The search's results are there once the screen has settled for a
  // second.
  QImage searched = shell.StillFrame();
  (void)QTest::qWaitFor(
      [&] {
        QTest::qWait(1000);
        QImage next = shell.StillFrame();
        const bool settled = next == searched;
        searched = std::move(next);
        return settled;
      },
      15000);
  // Return alone would bring the application's latest window forward, the
  // other one: Ctrl+Return starts it anew.
  shell.Press(0xffe3, true);
  shell.Key(0xff0d);
  shell.Press(0xffe3, false);
  QImage raised;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        raised = shell.StillFrame();
        return Same(raised, alone, overlap) > 0.9;
      },
      30000))
      << "the first window did not come forward";
  // The next key goes to the first window: its focus moves; the other
  // window's visible part stays as it was.
  // (A first key after the window came forward can be lost: Tab again.)
  QImage typed;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        shell.Key(0xff09);
        typed = shell.StillFrame();
        return Same(typed, raised, firstArea) < 1;
      },
      15000))
      << "the key did not reach the first window";
  QRect otherVisible = otherArea;
  if (otherArea.left() < firstArea.left())
    otherVisible.setRight(firstArea.left() - 1);
  else
    otherVisible.setLeft(firstArea.right() + 1);
  if (otherVisible.width() > 0) {
    EXPECT_GT(Same(typed, raised, otherVisible), 0.999);
  }
  EXPECT_EQ(first.Process().state(), QProcess::Running);
  EXPECT_EQ(other.Process().state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(Platforms, GnomeShellLaunchTest,
                         testing::Values(LaunchCase{"Wayland", Platform::kWayland, "wayland"}),
                         [](const testing::TestParamInfo<LaunchCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

#include "gnome_shell_test.moc"
