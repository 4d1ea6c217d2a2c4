// 参照 and 保存 through the desktop's own file chooser: the real desktop
// portal with GTK's backend on the test's X server and session bus
// (desktop_session.sh), the chooser driven by keys (xdotool) and read over
// AT-SPI, as a GNOME user meets it; and Qt's dialog where no portal is there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "desktop_portal.h"
#include "dialog_template.h"
#include "dialog_test_support.h"
#include "korvatmail_dlg.h"
#include "portal_file_chooser.h"

namespace {

namespace fs = std::filesystem;

const char* const kPortal = "/usr/libexec/xdg-desktop-portal";
const char* const kGtkBackend = "/usr/libexec/xdg-desktop-portal-gtk";
const char* const kGtkDescription = "/usr/share/xdg-desktop-portal/portals/gtk.portal";

// The output of a shell command, and whether it succeeded.
std::pair<bool, std::string> Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {false, out};
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  return {pclose(pipe) == 0, out};
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What the chooser showed, and whether it could be driven.
struct Chooser {
  bool driven = false;
  std::string problem;
  std::string tree;      // its AT-SPI tree (atspi_tree.py's lines)
  std::string question;  // the tree once it asked before replacing, when it did
};

// On a worker thread while the dialog waits for the chooser: finds the
// chooser's window by its title, reads its tree from the backend's process,
// then types text into its name field (opening: its location field, Ctrl+L)
// and presses Enter; with replaceAsked, reads the chooser's question about
// replacing a file and answers Replace.
Chooser DriveChooser(const std::string& title, int backend, const std::string& text, bool opening,
                     bool replaceAsked, std::atomic<bool>* shown) {
  Chooser chooser;
  const auto [found, window] = Shell("timeout 30 xdotool search --sync --onlyvisible --name " +
                                     Quoted("^" + title + "$") + " 2>&1 | head -n 1");
  if (!found || window.empty()) {
    chooser.problem = "no chooser window titled " + title + " showed: " + window;
    return chooser;
  }
  const std::string id = window.substr(0, window.find('\n'));
  *shown = true;
  auto [read, tree] = Shell(std::string("/usr/bin/python3 ") + ATSPI_READER + " " +
                            std::to_string(backend) + " 20");
  chooser.tree = tree;
  if (!read) {
    chooser.problem = "the chooser's tree could not be read: " + tree;
    return chooser;
  }
  const std::string keys = "xdotool windowfocus --sync " + id + " && sleep 0.3 && xdotool " +
                           (opening ? "key ctrl+l " : "key ctrl+a ") +
                           "sleep 0.3 type --delay 30 " + Quoted(text) +
                           " && sleep 0.3 && xdotool key Return";
  *shown = false;
  const auto [typed, said] = Shell(keys + " 2>&1");
  chooser.driven = typed;
  if (!typed) chooser.problem = "the keys could not be sent: " + said;
  if (typed && replaceAsked) {
    // The chooser's question, in a window of its own: read, then answered
    // with Enter (Replace).
    const std::string pid = std::to_string(backend);
    chooser.question =
        Shell("sleep 1.5 && /usr/bin/python3 " + std::string(ATSPI_READER) + " " + pid + " 10")
            .second;
    const auto [answered, why] =
        Shell("for w in $(xdotool search --onlyvisible --pid " + pid + "); do [ \"$w\" = " + id +
              " ] || xdotool windowfocus --sync \"$w\" key Return; done 2>&1");
    if (!answered) {
      chooser.driven = false;
      chooser.problem = "the question could not be answered: " + why;
    }
  }
  return chooser;
}

// The lines of the tree with role.
std::vector<std::string> Lines(const std::string& tree, const std::string& role) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < tree.size()) {
    std::size_t end = tree.find('\n', start);
    if (end == std::string::npos) end = tree.size();
    const std::string line = tree.substr(start, end - start);
    if (line.find("\t" + role + "\t") != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool TreeHas(const std::string& tree, const std::string& role, const std::string& name) {
  for (const std::string& line : Lines(tree, role))
    if (line.find("\t" + role + "\t" + name + "\t") != std::string::npos) return true;
  return false;
}

class PortalDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QGuiApplication::platformName() == QStringLiteral("xcb"))
        << "runs on an X server with a session bus (its CTest entry starts both)";
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(address.isEmpty() || address.startsWith(QStringLiteral("disabled:")))
        << "no session bus";
    for (const char* part : {kPortal, kGtkBackend, kGtkDescription})
      ASSERT_TRUE(fs::exists(part))
          << part << " is missing (xdg-desktop-portal, xdg-desktop-portal-gtk)";
    ASSERT_TRUE(Shell("command -v xdotool").first) << "xdotool is missing";
    ASSERT_TRUE(RealGeneratorWorks());
    ASSERT_TRUE(CopyWorkspaceWithGenerator(work.path().string()));
    qunsetenv(kFileDialogVariable);
  }

  void TearDown() override {
    for (pid_t pid : {portal_, backend_})
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    qunsetenv(kFileDialogVariable);
  }

  static pid_t Start(const char* program) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl(program, program, "--replace", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }

  // The portal with GTK's backend alone (the desktop's other backends left
  // out), for GNOME, as a GNOME session has it; the FileChooser's version.
  unsigned StartPortal() {
    fs::copy_file(kGtkDescription, portals.path() / "gtk.portal");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    qputenv("XDG_DESKTOP_PORTAL_DIR", QByteArray::fromStdString(portals.path().string()));
    backend_ = Start(kGtkBackend);
    unsigned version = 0;
    QDBusConnection bus = SessionBus(QStringLiteral("test"));
    // The backend first: the portal offers a chooser only with it there.
    (void)QTest::qWaitFor(
        [&] {
          return bus.interface()->isServiceRegistered(
              QStringLiteral("org.freedesktop.impl.portal.desktop.gtk"));
        },
        20000);
    portal_ = Start(kPortal);
    // This portal, not one that the bus started meanwhile for another
    // program and that it is replacing.
    (void)QTest::qWaitFor(
        [&] {
          const QDBusReply<uint> owner = bus.interface()->servicePid(QLatin1String(kPortalService));
          version = owner.isValid() && pid_t(owner.value()) == portal_
                        ? PortalFileChooserVersion(bus)
                        : 0;
          return version > 0;
        },
        20000);
    return version;
  }

  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
  testsupport::ScratchDir portals;
  pid_t portal_ = -1;
  pid_t backend_ = -1;
};

// Presses button with the chooser driven meanwhile; what it showed. The
// dialog takes no input meanwhile: a modal window of the program's stands
// for the chooser all the while.
Chooser PressWithChooser(QWidget* button, const std::string& title, int backend,
                         const std::string& text, bool opening, bool replaceAsked = false) {
  std::atomic<bool> shown = false;
  std::shared_future<Chooser> driven = std::async(std::launch::async, DriveChooser, title, backend,
                                                  text, opening, replaceAsked, &shown);
  bool modalThroughout = true;
  int looks = 0;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    // A chooser that could not be driven is given up, and so is Qt's
    // dialog that then stands in for it: the test fails, it does not hang.
    if (driven.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
        !driven.get().driven) {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
        dialog->reject();
      return;
    }
    if (!shown) return;
    ++looks;
    modalThroughout = modalThroughout && QApplication::activeModalWidget() != nullptr;
  });
  look.start(50);
  QTest::mouseClick(button, Qt::LeftButton);
  look.stop();
  Chooser chooser = driven.get();
  if (chooser.driven && (looks == 0 || !modalThroughout)) {
    chooser.driven = false;
    chooser.problem = "the dialog was not held modal while the chooser was open";
  }
  return chooser;
}

TEST_F(PortalDialogTest, SaveAndBrowseGoThroughTheDesktopsChooserWithTheDialogsRules) {
  const unsigned version = StartPortal();
  ASSERT_GT(version, 0u) << "the portal offers no file chooser";
  std::printf("the portal's FileChooser is version %u\n", version);
  // Where the portal opens a chooser in the folder asked for, it is the
  // default; an older one (Debian 12's) only by the user's choice.
  const bool byDefault = version >= kFileChooserFolderVersion;
  EXPECT_EQ(FileDialogKindFor(QString(), version),
            byDefault ? FileDialogKind::kPortal : FileDialogKind::kQt);
  if (!byDefault) qputenv(kFileDialogVariable, "portal");

  QtPlatform platform(work.path().string());
  CKorvatmailDlg dlg(platform);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.GetDlgItem(IDC_BUTTON_SAVE)->isEnabled(); }));
  const auto clipSize = fs::file_size(work.path() / "temp.avi");

  // A bare name, typed where the chooser opened: the work folder, the name
  // offered replaced, the AVI type offered first and its extension added.
  Chooser chooser = PressWithChooser(dlg.GetDlgItem(IDC_BUTTON_SAVE), "名前を付けて保存", backend_,
                                     "mine", false);
  ASSERT_TRUE(chooser.driven) << chooser.problem;
  EXPECT_TRUE(TreeHas(chooser.tree, "combo-box", "AVIファイル(*.avi)")) << chooser.tree;
  for (const char* type : {"MP4 (メール・スマートフォン向け)", "WebM", "すべてのファイル(*.*)"})
    EXPECT_NE(chooser.tree.find(type), std::string::npos) << type << "\n" << chooser.tree;
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(work.path() / "mine.avi"); }, 10000));
  EXPECT_EQ(fs::file_size(work.path() / "mine.avi"), clipSize);
  EXPECT_EQ(fs::current_path(), work.path());

  // The same name again: the chooser asks before replacing it, and replaces
  // it when told to.
  const auto mineTime = fs::last_write_time(work.path() / "mine.avi");
  chooser = PressWithChooser(dlg.GetDlgItem(IDC_BUTTON_SAVE), "名前を付けて保存", backend_,
                             "mine.avi", false, true);
  ASSERT_TRUE(chooser.driven) << chooser.problem;
  EXPECT_FALSE(Lines(chooser.question, "alert").empty()) << chooser.question;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return fs::last_write_time(work.path() / "mine.avi") != mineTime; }, 10000));

  // The work folder's own clip, by the name that the extension makes: refused.
  const auto clipTime = fs::last_write_time(work.path() / "temp.avi");
  QString refusal;
  WhenModal<QMessageBox>([&](QMessageBox* box) {
    refusal = box->text();
    box->accept();
  });
  chooser = PressWithChooser(dlg.GetDlgItem(IDC_BUTTON_SAVE), "名前を付けて保存", backend_,
                             (work.path() / "temp").string(), false);
  ASSERT_TRUE(chooser.driven) << chooser.problem;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !refusal.isEmpty(); }, 10000));
  EXPECT_TRUE(refusal.contains(QStringLiteral("作業フォルダー"))) << refusal.toStdString();
  EXPECT_EQ(fs::last_write_time(work.path() / "temp.avi"), clipTime);
  EXPECT_FALSE(fs::exists(work.path() / "temp"));

  // 参照 opens in the work folder (where the portal takes a folder): a name
  // typed alone there is its file; the picture types offered.
  QTest::mouseClick(dlg.GetDlgItem(IDC_RADIO_BITMAP), Qt::LeftButton, {}, QPoint(8, 5));
  const fs::path face = work.path() / "face.bmp";
  chooser = PressWithChooser(dlg.GetDlgItem(IDC_BUTTON_BROWSE), "開く", backend_,
                             byDefault ? std::string("face.bmp") : face.string(), true);
  ASSERT_TRUE(chooser.driven) << chooser.problem;
  EXPECT_TRUE(TreeHas(chooser.tree, "combo-box", "画像ファイル")) << chooser.tree;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return static_cast<QLineEdit*>(dlg.GetDlgItem(IDC_EDIT_FILE))->text() ==
               QString::fromStdString(face.string());
      },
      10000))
      << static_cast<QLineEdit*>(dlg.GetDlgItem(IDC_EDIT_FILE))->text().toStdString();
  EXPECT_EQ(fs::current_path(), work.path());
}

// A session bus of its own that starts no service on demand: the portal is
// installed, but the session has none.
class BusWithoutServices {
 public:
  explicit BusWithoutServices(const fs::path& folder) : socket_(folder / "bus") {
    const fs::path config = folder / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << socket_.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                             "</busconfig>\n";
    const std::string option = "--config-file=" + config.string();
    pid_ = fork();
    if (pid_ == 0) {
      execlp("dbus-daemon", "dbus-daemon", option.c_str(), "--nofork", static_cast<char*>(nullptr));
      _exit(127);
    }
    (void)QTest::qWaitFor([&] { return fs::exists(socket_); }, 10000);
    previous_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString("unix:path=" + socket_.string()));
  }
  ~BusWithoutServices() {
    qputenv("DBUS_SESSION_BUS_ADDRESS", previous_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() const { return fs::exists(socket_); }

 private:
  fs::path socket_;
  pid_t pid_ = -1;
  QByteArray previous_;
};

TEST_F(PortalDialogTest, WithoutAPortalSaveShowsQtsDialog) {
  // The portal installed, but not on the session's bus: Qt's dialog, with
  // the name offered.
  const BusWithoutServices session(portals.path());
  ASSERT_TRUE(session.Running()) << "dbus-daemon did not start";
  QDBusConnection bus = SessionBus(QStringLiteral("test"));
  ASSERT_TRUE(bus.isConnected());
  ASSERT_EQ(PortalFileChooserVersion(bus), 0u);
  QtPlatform platform(work.path().string());
  CKorvatmailDlg dlg(platform);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.GetDlgItem(IDC_BUTTON_SAVE)->isEnabled(); }));
  QString offered;
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    offered = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
    dialog->reject();
  });
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_SAVE), Qt::LeftButton);
  EXPECT_EQ(offered, QStringLiteral("sample.avi"));
}

}  // namespace
