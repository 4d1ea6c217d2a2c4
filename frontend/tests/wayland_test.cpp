// The real korvatmail natively on a real Wayland compositor (headless
// mutter, started by wayland_session.sh, its CTest entry), read from the
// requests it makes and the events it gets (WAYLAND_DEBUG): the size the
// compositor gives the window leaves room for a panel on a 1280x720 output,
// also at twice the scale; and a second start hands the launcher's
// activation token to the compositor for the first window.
// libwayland names objects interface@id in its log, and interface#id from
// 1.22 on (Debian 13); the patterns take both.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>

#include "dialog_test_support.h"

namespace {

namespace fs = std::filesystem;

// The largest panel the dialog leaves room for: Plasma's, 44 pixels high
// (GNOME's top bar is 32).
constexpr int kPanel = 44;

// A korvatmail on the compositor, with what it said and heard.
class WaylandProgram {
 public:
  WaylandProgram(const fs::path& folder, const QProcessEnvironment& env) {
    process_.setProcessEnvironment(env);
    const std::string in = folder.string();
    process_.setChildProcessModifier([in] {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (chdir(in.c_str()) != 0) _exit(127);
    });
    process_.start(QString::fromStdString((folder / "korvatmail").string()), {});
  }
  ~WaylandProgram() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  QProcess& Process() { return process_; }

  // The protocol log so far.
  const QByteArray& Log() {
    log_ += process_.readAllStandardError();
    return log_;
  }
  // The last match of pattern's numbers in the log, once there is one.
  std::optional<QRegularExpressionMatch> Last(const QString& pattern) {
    const QRegularExpression expression(pattern);
    std::optional<QRegularExpressionMatch> last;
    for (auto it = expression.globalMatch(QString::fromUtf8(Log())); it.hasNext();)
      last = it.next();
    return last;
  }
  // Waits until the compositor has given the window a size; then the
  // window's geometry as Qt last set it (Qt sets it again only where the
  // size changed).
  std::optional<QSize> Configured() {
    const QString configure =
        QStringLiteral(R"(xdg_toplevel[@#]\d+\.configure\(([1-9]\d*), (\d+),)");
    (void)QTest::qWaitFor(
        [&] { return Last(configure).has_value() || process_.state() == QProcess::NotRunning; },
        30000);
    const auto geometry = Last(QStringLiteral(R"(set_window_geometry\(\d+, \d+, (\d+), (\d+)\))"));
    if (!Last(configure) || !geometry) return std::nullopt;
    return QSize(geometry->captured(1).toInt(), geometry->captured(2).toInt());
  }

 private:
  QProcess process_;
  QByteArray log_;
};

class WaylandTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        << "no Wayland compositor (its CTest entry, wayland_session.sh, starts one)";
    ASSERT_EQ(qEnvironmentVariable("KORVAT_WAYLAND_OUTPUT"), QStringLiteral("1280x720"));
    ASSERT_TRUE(CopyWorkspaceWithGenerator(workspace.path().string()));
    fs::copy_file(fs::path(DASEL_WORKSPACE_DIR) / "korvatmail", workspace / "korvatmail");
    env = QProcessEnvironment::systemEnvironment();
    const QString home = QString::fromStdString(this->home.path().string());
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("1"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("DISPLAY"));
  }

  testsupport::ScratchDir workspace;
  testsupport::ScratchDir home;
  QProcessEnvironment env;
};

struct ScaleCase {
  const char* name;
  const char* factor;  // QT_SCALE_FACTOR, or empty
};

void PrintTo(const ScaleCase& c, std::ostream* out) {
  *out << c.name;
}

class WaylandFitTest : public WaylandTest, public testing::WithParamInterface<ScaleCase> {};

// The window the compositor sizes, frame included (Qt draws its own on
// mutter), is as the window asked and leaves room for a panel; the user may
// make it smaller.
TEST_P(WaylandFitTest, WindowLeavesRoomForAPanel) {
  if (*GetParam().factor) env.insert(QStringLiteral("QT_SCALE_FACTOR"), GetParam().factor);
  WaylandProgram program(workspace.path(), env);
  const std::optional<QSize> window = program.Configured();
  ASSERT_TRUE(window) << "no window: " << program.Log().right(2000).toStdString();
  std::printf("the window: %dx%d\n", window->width(), window->height());
  EXPECT_LE(window->width(), 1280);
  EXPECT_LE(window->height() + kPanel, 720);
  const auto configure =
      program.Last(QStringLiteral(R"(xdg_toplevel[@#]\d+\.configure\((\d+), (\d+),)"));
  ASSERT_TRUE(configure);
  EXPECT_EQ(QSize(configure->captured(1).toInt(), configure->captured(2).toInt()), *window)
      << "the compositor did not give the window the size it asked";
  const auto smallest = program.Last(QStringLiteral(R"(set_min_size\((\d+), (\d+)\))"));
  ASSERT_TRUE(smallest);
  EXPECT_LT(smallest->captured(2).toInt(), window->height());
  EXPECT_EQ(program.Process().state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(Scales, WaylandFitTest,
                         testing::Values(ScaleCase{"AtTheOutputsScale", ""},
                                         ScaleCase{"AtTwiceTheScale", "2"}),
                         [](const testing::TestParamInfo<ScaleCase>& info) {
                           return std::string(info.param.name);
                         });

struct TokenCase {
  const char* name;
  const char* variable;  // where the launcher puts its token
  bool bus;              // a session bus, else only the socket
};

void PrintTo(const TokenCase& c, std::ostream* out) {
  *out << c.name;
}

class WaylandTokenTest : public WaylandTest, public testing::WithParamInterface<TokenCase> {};

// A second start, given a token by its launcher, ends at once with status
// 0, and the first window asks the compositor to activate it with that
// token.
TEST_P(WaylandTokenTest, SecondStartHandsTheLaunchersTokenToTheCompositor) {
  const TokenCase& c = GetParam();
  if (!c.bus) env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
  WaylandProgram first(workspace.path(), env);
  ASSERT_TRUE(first.Configured()) << "no window: " << first.Log().right(2000).toStdString();

  const QString token = QStringLiteral("korvatmail-test-%1").arg(::getpid());
  QProcessEnvironment own = env;
  own.remove(QStringLiteral("WAYLAND_DEBUG"));
  own.insert(QString::fromLatin1(c.variable), token);
  QProcess second;
  second.setProcessEnvironment(own);
  const std::string in = workspace.path().string();
  second.setChildProcessModifier([in] {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (chdir(in.c_str()) != 0) _exit(127);
  });
  second.start(QString::fromStdString((workspace / "korvatmail").string()), {});
  ASSERT_TRUE(second.waitForFinished(15000));
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

  const QString activate =
      QStringLiteral(R"(xdg_activation_v1[@#]\d+\.activate\("%1", wl_surface[@#]\d+\))").arg(token);
  EXPECT_TRUE(QTest::qWaitFor([&] { return first.Last(activate).has_value(); }, 10000))
      << "the first window did not hand the token on";
  EXPECT_EQ(first.Process().state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, WaylandTokenTest,
    testing::Values(TokenCase{"ActivationTokenOnTheSessionBus", "XDG_ACTIVATION_TOKEN", true},
                    TokenCase{"ActivationTokenOverTheSocket", "XDG_ACTIVATION_TOKEN", false},
                    TokenCase{"Gtk3LauncherUnderKWinStartupIdOnly", "DESKTOP_STARTUP_ID", true}),
    [](const testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

}  // namespace
