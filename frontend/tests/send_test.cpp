// メールで送る, drag and copy: the clip's MP4 export in the per-user cache;
// the choice of the mail route against stand-ins of the desktop (the mail
// portal and the file manager on a private session bus, xdg-mime, xdg-email
// and xdg-open as scripts, desktop entries and portal descriptions in
// folders of the test's own); the drag and the clipboard.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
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
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "clip_share.h"
#include "clipfile/clip_format.h"
#include "dialog_controls.h"
#include "dialog_template.h"
#include "dialog_test_support.h"
#include "export_test_support.h"
#include "file_names.h"
#include "hint_text.h"
#include "korvatmail_app.h"
#include "korvatmail_dlg.h"
#include "mail_routes.h"

namespace fs = std::filesystem;
using daselexport::ExportFormat;
using daselexport::ExportStatus;

namespace {

// ---- names and the cache ----------------------------------------------------

struct NameCase {
  // Ends up as the suffix of the test's name through the lambda of the instantiation, so it has to
  // be unique in the list and made of ASCII letters, digits or underscores.
  const char* name;
  const char* word;  // UTF-8
  const char* file;  // the export's name without .mp4
};
// gtest finds this overload by argument-dependent lookup and prints the case's name in a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

class ShareNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(ShareNameTest, IsASafeFileName) {
  // Both sides are decoded from UTF-8 first, so a failure prints readable text and not a row of
  // escaped bytes.
  EXPECT_EQ(ShareBaseName(QString::fromUtf8(GetParam().word)), QString::fromUtf8(GetParam().file));
}

// Refused characters become an underscore one for one, while leading dots and trailing dots and
// spaces are cut: "まる. ." loses its dot, space and dot and leaves "まる". Where nothing is left, as
// with "" or "..", the fixed name steps in. The control character case is written as two literals
// because a "c" right after \x7f would be read as a further hex digit of the escape.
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

// The ages lie on both sides of the limit of 7 days (168 hours): 8 days is 192 hours and goes, 6
// days is 144 hours and stays. Folder a holds nothing but a stale file and goes with it, while b
// loses one file and stays for the other.
TEST(ShareCacheTest, StartRemovesExportsOlderThanAWeekAndTheFoldersTheyLeaveEmpty) {
  testsupport::ScratchDir cache;
  // Taken once, so that the ages of the four files are measured from the same moment.
  const auto now = fs::file_time_type::clock::now();
  const auto make = [&](const std::string& name, std::chrono::hours age) {
    fs::create_directories((cache / name).parent_path());
    testsupport::WriteText(cache / name, "mp4");
    // Has to come after the write, which sets the time of change to the present.
    fs::last_write_time(cache / name, now - age);
  };
  make("a/ありがとう.mp4", std::chrono::hours(24 * 8));
  make("b/old.mp4", std::chrono::hours(24 * 8));
  make("b/new.mp4", std::chrono::hours(24 * 6));
  make("c/new.mp4", std::chrono::hours(1));
  RemoveStaleShares(QString::fromStdString(cache.path().string()));
  // Asks for the folder and not the file, since the folder left empty has to go too.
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
  // Writes a configuration, starts the daemon on it and reads back the address it chose. gtest's
  // ASSERT macros can't be used in a constructor, so a failure is added by hand and address_ stays
  // empty; Running() then tells the test to stop.
  explicit PrivateBus(const fs::path& dir) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) {
      ADD_FAILURE() << "dbus-daemon is missing (Debian package dbus-daemon)";
      return;
    }
    // The daemon makes its socket in dir as well, so dir has to exist before the bus and outlive
    // it. Its path must also be short enough for a Unix socket name.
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
    // With --nofork the daemon stays the direct child of this process, so that terminate() in the
    // destructor reaches it. The configuration gives just a folder to listen in, hence the full
    // address has to be learnt from standard output (descriptor 1).
    daemon_.start(program, {QStringLiteral("--config-file=") + QString::fromStdString(config),
                            QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                            QStringLiteral("--print-address=1")});
    // Being started is not enough: the address line has to have arrived before it can be read
    // below.
    if (!daemon_.waitForStarted(10000) || !daemon_.waitForReadyRead(10000)) {
      ADD_FAILURE() << "dbus-daemon did not start: "
                    << daemon_.readAllStandardError().toStdString();
      return;
    }
    address_ = daemon_.readLine().trimmed();
    env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  // Undoes the set-up in reverse: the variable goes first, so nothing new is pointed at a dying
  // bus, then the services while their bus is still there, and the daemon last. Each process gets
  // up to 5 seconds to end by itself; the QProcess destructor kills one that does not.
  ~PrivateBus() {
    env_.reset();
    for (auto& service : services_) {
      service->terminate();
      service->waitForFinished(5000);
    }
    daemon_.terminate();
    daemon_.waitForFinished(5000);
  }
  // To be asserted before Serve() is used: without a daemon a service could not reach the bus and
  // would only run into its time limit.
  bool Running() const { return !address_.isEmpty(); }

  // Starts the stand-in service (--portal or --file-manager) recording into
  // record; waits until it is on the bus.
  void Serve(const char* which, const fs::path& record, int response = 0) {
    // Kept in a local until it has reported ready. If an ASSERT below fails, it leaves Serve()
    // alone and not the calling test, and the local's destructor ends the process.
    auto service = std::make_unique<QProcess>();
    // Errors of the service appear in the test's own output, while its standard output stays a
    // pipe, which the "ready" line is read from.
    service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The response is passed for both kinds of service; it means something to the portal, and the
    // file manager is started with the default 0.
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
  // Held by pointer because a QProcess can be neither copied nor moved, which a vector of values
  // would need.
  std::vector<std::unique_ptr<QProcess>> services_;
};

// What a stand-in xdg-email that ends well has started.
enum class Leaves {
  kLivingProgram,           // a mail program that runs on (its process id in mail-program.pid)
  kNothing,                 // nothing: its fallback found no mail program
  kCrashingProgram,         // a mail program that dies by SIGSEGV a moment after its start
  kProgramPassingItOn,      // one that passes the request on to a running one and ends well
  kDaemon,                  // one that forks its own process and ends (that one's id recorded)
  kBusClient,               // nothing of its own, but it asks over the session bus
  kProgramInTheForeground,  // runs the mail program (bin/kmail), which passes it on and ends
};

// A stand-in xdg-email: records its arguments (NUL after each), whether the
// attached file was there and its process id, starts what leaves says, then
// exits with status, or with -1 runs on for a minute. Only shell built-ins
// and programs by their full name, since PATH holds nothing else.
void InstallXdgEmail(const fs::path& bin, const fs::path& record, int status,
                     Leaves leaves = Leaves::kLivingProgram) {
  const std::string pidFile = (record / "mail-program.pid").string();
  std::string started;
  switch (leaves) {
    case Leaves::kLivingProgram:
      started = "/bin/sleep 60 &\necho $! > '" + pidFile + "'\n";
      break;
    case Leaves::kNothing:
      break;
    case Leaves::kCrashingProgram:
      started = "/bin/sh -c 'ulimit -c 0; /bin/sleep 0.2; kill -SEGV $$' &\n";
      break;
    case Leaves::kProgramPassingItOn:
      started = "/bin/sh -c '/bin/sleep 0.2' &\n";
      break;
    case Leaves::kDaemon:
      started = "/bin/sh -c '/bin/sleep 60 & echo $! > \"$0\"' '" + pidFile + "' &\n";
      break;
    case Leaves::kBusClient:
      started =
          "/usr/bin/dbus-send --session --print-reply --dest=org.freedesktop.DBus "
          "/org/freedesktop/DBus org.freedesktop.DBus.GetId > /dev/null || exit 9\n";
      break;
    case Leaves::kProgramInTheForeground:
      started = "\"${0%/*}/kmail\" \"mailto:?attach=$3\" || exit 9\n";
      break;
  }
  const fs::path script = bin / "xdg-email";
  testsupport::WriteText(script,
                         "#!/bin/sh\n"
                         "echo $$ > '" +
                             (record / "xdg-email.pid").string() +
                             "'\n"
                             "printf '%s\\0' \"$@\" > '" +
                             (record / "xdg-email-args.bin").string() +
                             "'\n"
                             "[ -f \"$3\" ] && echo yes > '" +
                             (record / "attached-file-there").string() + "'\n" +
                             (status < 0 ? "exec /bin/sleep 60\n"
                                         : started + "exit " + std::to_string(status) + "\n"));
  chmod(script.c_str(), 0755);
}

// Ends the mail program a stand-in xdg-email left running in record, if it
// did, and waits until it is gone: reaped, not a zombie.
void EndMailProgram(const fs::path& record) {
  const fs::path file = record / "mail-program.pid";
  if (!fs::exists(file)) return;
  const pid_t pid = std::stoi(testsupport::ReadText(file));
  kill(pid, SIGTERM);
  EXPECT_TRUE(QTest::qWaitFor([&] { return kill(pid, 0) != 0 && errno == ESRCH; }, 5000))
      << "the mail program " << pid << " was not reaped";
  fs::remove(file);
}

// A stand-in xdg-mime that names desktopId as the mailto handler (nothing:
// there is none), and an xdg-open that records its arguments.
void InstallXdgMime(const fs::path& bin, const std::string& desktopId) {
  const fs::path script = bin / "xdg-mime";
  // Any other question ends with status 2 and no output, so a caller that words the query
  // differently gets no handler and the route expected is missed. An empty desktopId prints a
  // blank line.
  testsupport::WriteText(script,
                         "#!/bin/sh\n"
                         "[ \"$*\" = 'query default x-scheme-handler/mailto' ] || exit 2\n"
                         "echo '" +
                             desktopId + "'\n");
  chmod(script.c_str(), 0755);
}
void InstallXdgOpen(const fs::path& bin, const fs::path& record) {
  const fs::path script = bin / "xdg-open";
  // Appends, one argument to a line, so that a second call would show up as extra lines when the
  // test compares the whole text.
  testsupport::WriteText(
      script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (record / "xdg-open.txt").string() + "'\n");
  chmod(script.c_str(), 0755);
}

// Cuts the record at its NUL bytes: "--\0\0" gives "--" and "", so an empty argument survives, as
// the mutt case needs. Bytes after the last NUL are dropped. The shell's printf writes one NUL
// even without arguments, so a program run with none reads as having had a single empty one.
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
  // The forms that take an error code are used for the start and for each step, so a folder that
  // does not exist gives an empty list and no exception. The order of the files is whatever the
  // file system yields; callers compare lists of one file or count them.
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    if (it->is_regular_file()) files.push_back(it->path());
  return files;
}

// The encoded form is pure ASCII, with characters such as あ as %E3%81%82, so reading it as Latin-1
// loses nothing.
QString FileUri(const fs::path& path) {
  return QString::fromLatin1(
      QUrl::fromLocalFile(QString::fromStdString(path.string())).toEncoded());
}

// ---- the choice of the route ---------------------------------------------------

// The desktop entries and portal descriptions the route tests choose from.
void WriteDesktop(const fs::path& data, const fs::path& portals) {
  const fs::path apps = data / "applications";
  // The subfolder gives its entry a prefixed id: applications/kde/kmail.desktop is known as
  // kde-kmail.desktop, which the route cases use as a handler.
  fs::create_directories(apps / "kde");
  // The second group has a Name and an Exec of its own, so a reader that ignored the groups could
  // end with "Write" in place of the expected "Thunderbird".
  testsupport::WriteText(apps / "thunderbird.desktop",
                         "[Desktop Entry]\nName=Thunderbird\nExec=/usr/bin/thunderbird %u\n"
                         "Categories=Network;Email;\n"
                         "MimeType=message/rfc822;x-scheme-handler/mailto;\n"
                         "[Desktop Action ComposeMessage]\nName=Write\n"
                         "Exec=/usr/bin/thunderbird -compose\n");
  // The route case expects "KMail", the plain Name, and not the Japanese one beside it.
  testsupport::WriteText(apps / "kde" / "kmail.desktop",
                         "[Desktop Entry]\nName=KMail\nName[ja]=KMail メール\nExec=kmail %u\n"
                         "Categories=Qt;KDE;Office;Email;\nMimeType=x-scheme-handler/mailto;\n");
  // Has no mailto in its MimeType, yet a case lets xdg-mime name it as the mailto handler.
  // WebBrowser among its categories is what tells it from a mail program.
  testsupport::WriteText(apps / "firefox-esr.desktop",
                         "[Desktop Entry]\nName=Firefox ESR\n"
                         "Exec=/usr/lib/firefox-esr/firefox-esr %u\n"
                         "Categories=Network;WebBrowser;\n"
                         "MimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;\n");
  // A web application: its categories do not mention a browser, so the command line is what gives
  // it away, a browser given an --app page. It is expected to take the browser route all the same.
  testsupport::WriteText(apps / "webmail.desktop",
                         "[Desktop Entry]\nName=Webmail\n"
                         "Exec=/usr/bin/chromium --app=https://mail.example.invalid/compose?to=%u\n"
                         "Categories=Network;\nMimeType=x-scheme-handler/mailto;\n");
  // Xfce's helpers for its mail reader setting, and the system's choice.
  const fs::path helpers = data / "xfce4" / "helpers";
  fs::create_directories(helpers);
  // Two programs are listed for one reader; the reader tests count it as installed also when just
  // the second, mozilla-thunderbird, is on PATH.
  testsupport::WriteText(helpers / "thunderbird.desktop",
                         "[Desktop Entry]\nType=X-XFCE-Helper\nName=Mozilla Thunderbird\n"
                         "Name[ja]=Mozilla Thunderbird メール\n"
                         "X-XFCE-Binaries=thunderbird;mozilla-thunderbird;\n"
                         "X-XFCE-Category=MailReader\n");
  testsupport::WriteText(helpers / "kmail.desktop",
                         "[Desktop Entry]\nType=X-XFCE-Helper\nName=KMail\n"
                         "X-XFCE-Binaries=kmail;\nX-XFCE-Category=MailReader\n");
  fs::create_directories(data / "xdg" / "xfce4");
  // The key wanted comes after a comment and another setting, so it has to be looked up by name
  // and not taken from the first line.
  testsupport::WriteText(data / "xdg" / "xfce4" / "helpers.rc",
                         "# Xfce's defaults\nWebBrowser=firefox\nMailReader=thunderbird\n");
  fs::create_directories(portals);
  // Declares the Email interface just as the KDE one does, so the interface alone does not decide:
  // the cases expect this backend to be passed over on GNOME outside a sandbox, and the KDE one to
  // be used on KDE.
  testsupport::WriteText(portals / "gtk.portal",
                         "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gtk\n"
                         "Interfaces=org.freedesktop.impl.portal.FileChooser;"
                         "org.freedesktop.impl.portal.Email;\nUseIn=gnome\n");
  testsupport::WriteText(portals / "kde.portal",
                         "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.kde\n"
                         "Interfaces=org.freedesktop.impl.portal.Email;\nUseIn=KDE\n");
}

// Negative, so that it can't be an exit status, which runs from 0 to 255. It must not reach
// InstallXdgEmail(), which takes any negative status as "run on"; the test checks for it first.
constexpr int kNoProgram = -2;  // xdg-email: not there
constexpr int kRunsOn = -1;     // xdg-email: still running with the mail program
// The same number as kRunsOn, but it belongs to the portal field, where real responses start at 0.
constexpr int kNoPortal = -1;

// The fields down to folderOpens set the scene, those from route on say what has to come of it.
// The rows are filled by position, so a field added or moved means changing them all.
struct RouteCase {
  const char* name;
  bool sandboxed;
  const char* desktop;  // XDG_CURRENT_DESKTOP
  // An empty string is a third state: xdg-mime is there but names no handler.
  const char* handler;  // what xdg-mime names as the mailto handler; nullptr: no xdg-mime
  int xdgEmail;         // its exit status, kRunsOn or kNoProgram
  int portal;           // the stand-in portal's response, or kNoPortal
  bool fileManager;     // a file manager on the bus
  bool folderOpens;     // whether opening the folder works
  MailRoute route;
  // The program's name as the hand-over reports it, empty for routes where no program is named.
  const char* program;
  bool xdgEmailRun;
  bool portalAsked;
  // Whether the folder was tried at all, which is also true in the case where opening it then
  // fails.
  bool folderAsked;
};
void PrintTo(const RouteCase& c, std::ostream* out) {
  *out << c.name;
}

class MailRouteTest : public testing::TestWithParam<RouteCase> {
 protected:
  void TearDown() override { EndMailProgram(record.path()); }

  testsupport::ScratchDir record;
  testsupport::ScratchDir bin;
  testsupport::ScratchDir data;
  testsupport::ScratchDir files;
  testsupport::ScratchDir busDir;
  PrivateBus bus{busDir.path()};
};

TEST_P(MailRouteTest, HandsTheFileOnByTheRouteThatAttachesItOrSaysItDidNot) {
  const RouteCase& c = GetParam();
  ASSERT_TRUE(bus.Running());
  WriteDesktop(data.path(), data / "portals");
  if (c.portal != kNoPortal) bus.Serve("--portal", record.path(), c.portal);
  if (c.fileManager) bus.Serve("--file-manager", record.path());
  if (c.handler != nullptr) InstallXdgMime(bin.path(), c.handler);
  if (c.xdgEmail != kNoProgram) InstallXdgEmail(bin.path(), record.path(), c.xdgEmail);
  InstallXdgOpen(bin.path(), record.path());
  testsupport::WriteText(bin / "thunderbird", "#!/bin/sh\n");
  chmod((bin / "thunderbird").c_str(), 0755);
  const fs::path file = files / "ありがとう.mp4";
  testsupport::WriteText(file, "mp4 bytes");

  MailDesktop desktop;
  desktop.sandboxed = c.sandboxed;
  desktop.desktops = QStringList{QString::fromLatin1(c.desktop)};
  desktop.path = bin.path().string();
  desktop.dataDirs = {data.path().string()};
  desktop.configDirs = {(data / "xdg").string()};
  desktop.portalsFolder = (data / "portals").string();
  desktop.handOverMs = 3000;
  desktop.settleMs = 1000;
  desktop.launchGraceMs = 300;
  std::vector<std::string> opened;
  std::vector<MailHandOver> got;
  bool returned = false;
  QElapsedTimer took;
  took.start();
  ComposeMailThrough(
      desktop, file.string(), QStringLiteral("ありがとう"),
      [&](const std::string& folder) {
        opened.push_back(folder);
        return c.folderOpens;
      },
      [&](const MailHandOver& handOver) {
        EXPECT_TRUE(returned) << "done came before ComposeMail returned";
        got.push_back(handOver);
      });
  returned = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !got.empty(); }, 10000)) << "done never came";
  // When the route has answered, not at the bound; only an xdg-email that
  // runs on is waited for that long, and one that ended, for settleMs.
  // (A coarse timer may fire up to 5 % early.)
  if (c.xdgEmail == kRunsOn && c.xdgEmailRun) {
    EXPECT_GE(took.elapsed(), desktop.handOverMs * 9 / 10);
  } else {
    EXPECT_LT(took.elapsed(), desktop.handOverMs);
  }
  // A mail program that has the request is given the time to show it
  // before a second click could ask again.
  if (c.route == MailRoute::kXdgEmail) {
    EXPECT_GE(took.elapsed(), desktop.settleMs * 9 / 10);
  }
  QTest::qWait(100);
  ASSERT_EQ(got.size(), 1u) << "done is called once";
  EXPECT_EQ(got[0].route, c.route);
  EXPECT_EQ(got[0].program, QString::fromUtf8(c.program));
  EXPECT_EQ(got[0].route == MailRoute::kNone || got[0].route == MailRoute::kFileManager ||
                got[0].route == MailRoute::kFolder,
            !got[0].problem.isEmpty());

  ASSERT_EQ(fs::exists(record / "xdg-email-args.bin"), c.xdgEmailRun);
  if (c.xdgEmailRun) {
    EXPECT_EQ(
        Arguments(record / "xdg-email-args.bin"),
        (std::vector<std::string>{"--utf8", "--attach", file.string(), "--subject", "ありがとう"}));
    EXPECT_EQ(testsupport::ReadText(record / "attached-file-there"), "yes\n");
  }
  if (c.xdgEmail == kRunsOn && c.xdgEmailRun) {
    // Left to run on with its mail program.
    const pid_t pid = std::stoi(testsupport::ReadText(record / "xdg-email.pid"));
    EXPECT_EQ(kill(pid, 0), 0) << "xdg-email was ended";
    kill(pid, SIGTERM);
  }
  ASSERT_EQ(fs::exists(record / "attachments.txt"), c.portalAsked);
  if (c.portalAsked) {
    EXPECT_EQ(testsupport::ReadText(record / "attachments.txt"), "1");
    EXPECT_EQ(testsupport::ReadText(record / "attachment0.bin"), "mp4 bytes");
    EXPECT_EQ(QString::fromUtf8(testsupport::ReadText(record / "subject.txt")),
              QStringLiteral("ありがとう"));
  }
  const bool shown =
      c.fileManager && (c.route == MailRoute::kFileManager || c.route == MailRoute::kBrowser);
  EXPECT_EQ(QString::fromUtf8(testsupport::ReadText(record / "shown.txt")),
            shown ? FileUri(file) + '\n' : QString());
  EXPECT_EQ(opened, c.folderAsked ? std::vector<std::string>{files.path().string()}
                                  : std::vector<std::string>{});
  // A browser gets the compose page with the subject; a mailto: link never
  // carries the file.
  EXPECT_EQ(testsupport::ReadText(record / "xdg-open.txt"),
            c.route == MailRoute::kBrowser
                ? "mailto:?subject=%E3%81%82%E3%82%8A%E3%81%8C%E3%81%A8%E3%81%86\n"
                : "");
}

using R = MailRoute;
// The portal's responses drive the sandbox rows: 0 is success, 2 a failure after which the file is
// shown, and 1 a cancel by the user, after which nothing more happens. Outside a sandbox the order
// can be read from what is taken away: a mail program gets xdg-email although a portal answers;
// without xdg-email a portal that attaches is asked; after that come the file manager, the folder
// and at last kNone. In the Xfce row xdg-mime names KMail, but the reader set in helpers.rc wins.
INSTANTIATE_TEST_SUITE_P(
    Desktops, MailRouteTest,
    testing::Values(
        // name, sandboxed, desktop, handler, xdg-email, portal, file manager, folder opens;
        // route, program; xdg-email run, portal asked, folder asked
        RouteCase{"SandboxUsesThePortal", true, "GNOME", "thunderbird.desktop", 0, 0, true, true,
                  R::kPortal, "", false, true, false},
        RouteCase{"SandboxPortalFailsTheFileIsShown", true, "GNOME", "thunderbird.desktop", 0, 2,
                  true, true, R::kFileManager, "", false, true, false},
        RouteCase{"SandboxPortalCancelledNothingMore", true, "GNOME", "thunderbird.desktop", 0, 1,
                  true, true, R::kNone, "", false, true, false},
        RouteCase{"MailProgramGetsXdgEmailNotTheGtkPortal", false, "GNOME", "thunderbird.desktop",
                  0, 0, true, true, R::kXdgEmail, "Thunderbird", true, false, false},
        RouteCase{"XdgEmailStillRunningIsAHandOver", false, "MATE", "thunderbird.desktop", kRunsOn,
                  kNoPortal, true, true, R::kXdgEmail, "Thunderbird", true, false, false},
        RouteCase{"VendorPrefixedEntry", false, "KDE", "kde-kmail.desktop", 0, 0, false, true,
                  R::kXdgEmail, "KMail", true, false, false},
        RouteCase{"BrowserGetsAComposePageAndTheFileIsShown", false, "GNOME", "firefox-esr.desktop",
                  0, 0, true, true, R::kBrowser, "Firefox ESR", false, false, false},
        RouteCase{"WebApplicationIsABrowser", false, "MATE", "webmail.desktop", 0, kNoPortal, false,
                  true, R::kBrowser, "Webmail", false, false, true},
        RouteCase{"NoHandlerTheFileIsShown", false, "GNOME", "", 0, 0, true, true, R::kFileManager,
                  "", false, false, false},
        RouteCase{"HandlerWithoutAnEntryTheFileIsShown", false, "MATE", "gone.desktop", 0,
                  kNoPortal, true, true, R::kFileManager, "", false, false, false},
        RouteCase{"XdgEmailFailsTheFileIsShown", false, "MATE", "thunderbird.desktop", 3, kNoPortal,
                  true, true, R::kFileManager, "", true, false, false},
        RouteCase{"NoXdgEmailTheAttachingPortal", false, "KDE", "thunderbird.desktop", kNoProgram,
                  0, true, true, R::kPortal, "", false, true, false},
        RouteCase{"NoXdgUtilsTheGtkPortalIsPassedOver", false, "GNOME", nullptr, kNoProgram, 0,
                  true, true, R::kFileManager, "", false, false, false},
        RouteCase{"XfceGivesItToItsOwnMailReaderWhateverTheHandler", false, "XFCE",
                  "kde-kmail.desktop", 0, kNoPortal, true, true, R::kXdgEmail,
                  "Mozilla Thunderbird", true, false, false},
        RouteCase{"NoFileManagerTheFolderIsOpened", false, "MATE", "", 0, kNoPortal, false, true,
                  R::kFolder, "", false, false, true},
        RouteCase{"NothingOpensNothingIsClaimed", false, "MATE", "", 0, kNoPortal, false, false,
                  R::kNone, "", false, false, true}),
    [](const testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// Stand-ins in bin for the programs named in list (';' after each): each
// records its arguments (NUL after each) as NAME-args.bin in record, or,
// with no record folder, does nothing.
void InstallPrograms(const fs::path& bin, const std::string& list, const fs::path& record = {}) {
  // Takes what stands before each semicolon: "mutt;x-terminal-emulator;" gives two programs and ""
  // none. A last name without its semicolon would be left out.
  for (size_t start = 0, end; (end = list.find(';', start)) != std::string::npos; start = end + 1) {
    const std::string name = list.substr(start, end - start);
    // Writes the same NUL-separated form that Arguments() reads. Each program has a record of its
    // own, so the test can tell which one ran.
    testsupport::WriteText(bin / name, record.empty()
                                           ? std::string("#!/bin/sh\n")
                                           : "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" +
                                                 (record / (name + "-args.bin")).string() + "'\n");
    chmod((bin / name).c_str(), 0755);
  }
}

// What xdg-email left when it ended well decides whether the mail program
// has the request: a program of its own that runs on or passes it on, or a
// request over the session bus; nothing at all, or a program that dies at
// once, is no mail program, and the file is shown as when none is set.
struct LaunchCase {
  const char* name;
  Leaves leaves;
  MailRoute route;
  const char* problem;  // what the hint says of it; nullptr: handed over
};
void PrintTo(const LaunchCase& c, std::ostream* out) {
  *out << c.name;
}

class LaunchedProgramTest : public testing::TestWithParam<LaunchCase> {
 protected:
  void TearDown() override { EndMailProgram(record.path()); }

  testsupport::ScratchDir record;
  testsupport::ScratchDir bin;
  testsupport::ScratchDir data;
  testsupport::ScratchDir files;
  testsupport::ScratchDir busDir;
  PrivateBus bus{busDir.path()};
};

TEST_P(LaunchedProgramTest, HandedOverOnlyWhenSomethingTookTheRequest) {
  const LaunchCase& c = GetParam();
  ASSERT_TRUE(bus.Running());
  ASSERT_TRUE(fs::exists("/usr/bin/dbus-send")) << "dbus-send is missing (Debian package dbus-bin)";
  bus.Serve("--file-manager", record.path());
  WriteDesktop(data.path(), data / "portals");
  InstallXdgMime(bin.path(), "kde-kmail.desktop");
  InstallXdgEmail(bin.path(), record.path(), 0, c.leaves);
  InstallPrograms(bin.path(), "kmail;");  // the handler's program: run by one case only
  const fs::path file = files / "ありがとう.mp4";
  testsupport::WriteText(file, "mp4 bytes");

  MailDesktop desktop;
  desktop.desktops = QStringList{QStringLiteral("MATE")};
  desktop.path = bin.path().string();
  desktop.dataDirs = {data.path().string()};
  desktop.portalsFolder = (data / "portals").string();
  desktop.handOverMs = 5000;
  desktop.settleMs = 1500;
  desktop.launchGraceMs = 1000;  // the crash comes 0.2 s after the start
  std::optional<MailHandOver> got;
  QElapsedTimer took;
  took.start();
  ComposeMailThrough(
      desktop, file.string(), QStringLiteral("ありがとう"),
      [](const std::string&) { return false; },
      [&](const MailHandOver& handOver) { got = handOver; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 10000)) << "done never came";
  ASSERT_TRUE(fs::exists(record / "xdg-email-args.bin")) << "xdg-email was not run";
  EXPECT_EQ(got->route, c.route);
  // The orphans of what runs from now on are not the dialog's any more.
  int reaper = -1;
  ASSERT_EQ(prctl(PR_GET_CHILD_SUBREAPER, &reaper), 0);
  EXPECT_EQ(reaper, 0);
  const QString hint = HandOverNotice(file.string(), *got).text;
  if (c.problem == nullptr) {
    EXPECT_EQ(got->program, QStringLiteral("KMail"));
    EXPECT_TRUE(hint.contains(QStringLiteral("KMailに渡しました"))) << hint.toStdString();
    EXPECT_EQ(testsupport::ReadText(record / "shown.txt"), "");
  } else {
    // Said at once, not after the time a compose window is given.
    EXPECT_LT(took.elapsed(), desktop.settleMs);
    EXPECT_TRUE(hint.startsWith(QString::fromUtf8(c.problem))) << hint.toStdString();
    EXPECT_FALSE(hint.contains(QStringLiteral("渡しました"))) << hint.toStdString();
    EXPECT_EQ(QString::fromUtf8(testsupport::ReadText(record / "shown.txt")), FileUri(file) + '\n');
  }
}

INSTANTIATE_TEST_SUITE_P(
    Launches, LaunchedProgramTest,
    testing::Values(
        LaunchCase{"ProgramThatRunsOn", Leaves::kLivingProgram, MailRoute::kXdgEmail, nullptr},
        LaunchCase{"ProgramThatForksAndEnds", Leaves::kDaemon, MailRoute::kXdgEmail, nullptr},
        LaunchCase{"ProgramThatPassesItToARunningOne", Leaves::kProgramPassingItOn,
                   MailRoute::kXdgEmail, nullptr},
        LaunchCase{"RequestOverTheSessionBus", Leaves::kBusClient, MailRoute::kXdgEmail, nullptr},
        LaunchCase{"HandlersProgramRunInTheForeground", Leaves::kProgramInTheForeground,
                   MailRoute::kXdgEmail, nullptr},
        LaunchCase{"NothingStarted", Leaves::kNothing, MailRoute::kFileManager, kNoMailProgram},
        LaunchCase{"ProgramCrashesAtOnce", Leaves::kCrashingProgram, MailRoute::kFileManager,
                   kMailProgramEnded}),
    [](const testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

// Mail programs that drop a mailto: link's file get it on their own command
// line: the program (in a terminal where its entry says so) is run in place
// of xdg-email.
struct OwnCommandCase {
  const char* name;
  const char* handler;            // the mailto handler's entry
  // What is missing here matters as much as what is present: an absent terminal or mail program is
  // what sends a case back to xdg-email.
  const char* programs;           // the stand-ins on PATH, ';' after each
  // Also picks the record to read, NAME-args.bin.
  const char* ran;                // the stand-in that was run
  std::vector<std::string> args;  // its arguments; "FILE" and "BIN" stand for those paths
  const char* program;            // the name the hint gives
};
void PrintTo(const OwnCommandCase& c, std::ostream* out) {
  *out << c.name;
}

class OwnCommandTest : public testing::TestWithParam<OwnCommandCase> {};

TEST_P(OwnCommandTest, AttachesTheFileTheWayTheProgramTakesIt) {
  const OwnCommandCase& c = GetParam();
  testsupport::ScratchDir record;
  testsupport::ScratchDir bin;
  testsupport::ScratchDir data;
  testsupport::ScratchDir files;
  const fs::path apps = data / "applications";
  fs::create_directories(apps);
  testsupport::WriteText(apps / "sylpheed.desktop",
                         "[Desktop Entry]\nName=Sylpheed\nExec=sylpheed --compose %u\n"
                         "Terminal=false\nMimeType=x-scheme-handler/mailto;\n");
  testsupport::WriteText(apps / "mutt.desktop",
                         "[Desktop Entry]\nName=Mutt\nExec=\"/usr/bin/mutt\" %u\n"
                         "Terminal=true\nMimeType=x-scheme-handler/mailto;\n");
  InstallXdgMime(bin.path(), c.handler);
  InstallXdgEmail(bin.path(), record.path(), 0);
  InstallPrograms(bin.path(), c.programs, record.path());
  const fs::path file = files / "ありがとう.mp4";
  testsupport::WriteText(file, "mp4 bytes");

  MailDesktop desktop;
  desktop.desktops = QStringList{QStringLiteral("GNOME")};
  desktop.path = bin.path().string();
  desktop.dataDirs = {data.path().string()};
  desktop.settleMs = 0;
  desktop.launchGraceMs = 300;
  std::optional<MailHandOver> got;
  ComposeMailThrough(
      desktop, file.string(), QStringLiteral("ありがとう"),
      [](const std::string&) { return false; },
      [&](const MailHandOver& handOver) { got = handOver; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 10000)) << "done never came";
  EXPECT_EQ(got->route, MailRoute::kXdgEmail);
  EXPECT_EQ(got->program, QString::fromUtf8(c.program));
  std::vector<std::string> expected = c.args;
  for (std::string& arg : expected) {
    if (arg == "FILE") arg = file.string();
    if (arg.rfind("BIN/", 0) == 0) arg = (bin / arg.substr(4)).string();
  }
  EXPECT_EQ(Arguments(record / (std::string(c.ran) + "-args.bin")), expected);
  if (std::string(c.ran) != "xdg-email") {
    EXPECT_FALSE(fs::exists(record / "xdg-email-args.bin"));
  }
  EndMailProgram(record.path());
}

// In the terminal case "--" closes mutt's list of attachments, and the empty argument after it
// stands where a recipient would. The last two cases get the same xdg-email call for different
// reasons: mutt has no terminal to run in, and sylpheed is not on PATH. The hint still names the
// program from the entry.
INSTANTIATE_TEST_SUITE_P(
    Programs, OwnCommandTest,
    testing::Values(OwnCommandCase{"SylpheedTakesItAfterAttach",
                                   "sylpheed.desktop",
                                   "sylpheed;",
                                   "sylpheed",
                                   {"--compose",
                                    "mailto:?subject=%E3%81%82%E3%82%8A%E3%81%8C%E3%81%A8%E3%81%86",
                                    "--attach", "FILE"},
                                   "Sylpheed"},
                    OwnCommandCase{"MuttInATerminal",
                                   "mutt.desktop",
                                   "mutt;x-terminal-emulator;",
                                   "x-terminal-emulator",
                                   {"-e", "BIN/mutt", "-s", "ありがとう", "-a", "FILE", "--", ""},
                                   "Mutt"},
                    OwnCommandCase{"MuttWithoutATerminalGetsTheLink",
                                   "mutt.desktop",
                                   "mutt;",
                                   "xdg-email",
                                   {"--utf8", "--attach", "FILE", "--subject", "ありがとう"},
                                   "Mutt"},
                    OwnCommandCase{"ProgramNotThereGetsTheLink",
                                   "sylpheed.desktop",
                                   "",
                                   "xdg-email",
                                   {"--utf8", "--attach", "FILE", "--subject", "ありがとう"},
                                   "Sylpheed"}),
    [](const testing::TestParamInfo<OwnCommandCase>& info) {
      return std::string(info.param.name);
    });

// Xfce's own mail reader setting, which its opener follows.
struct XfceReaderCase {
  const char* name;
  // No file and a file without the key are separate cases, and both must lead on to the system's
  // setting.
  const char* userRc;    // the user's xfce4/helpers.rc; nullptr: none
  const char* systemRc;  // the system's; nullptr: none
  const char* programs;  // the programs on PATH, ';' after each
  const char* reader;    // the name the hint gives it; empty: unknown
};
void PrintTo(const XfceReaderCase& c, std::ostream* out) {
  *out << c.name;
}

class XfceMailReaderTest : public testing::TestWithParam<XfceReaderCase> {};

// The user's folder is listed before the system's, and the first file with a MailReader key
// decides for good. If that choice can't be used, the name stays empty rather than falling back to
// the system's reader.
TEST_P(XfceMailReaderTest, NamesTheReaderItsOpenerStarts) {
  const XfceReaderCase& c = GetParam();
  testsupport::ScratchDir data;
  testsupport::ScratchDir bin;
  // Wanted for its helper descriptions. The helpers.rc it writes under data/xdg plays no part, as
  // that folder is not among those passed below.
  WriteDesktop(data.path(), data / "portals");
  const fs::path user = data / "user";
  const fs::path system = data / "system";
  // Both folders are made even where a file is missing, so a null setting means an absent file
  // inside an existing folder.
  for (const auto& [dir, rc] : {std::pair{user, c.userRc}, std::pair{system, c.systemRc}}) {
    fs::create_directories(dir / "xfce4");
    if (rc != nullptr) testsupport::WriteText(dir / "xfce4" / "helpers.rc", rc);
  }
  // Without a record folder the programs do nothing; here it matters just that they are found.
  InstallPrograms(bin.path(), c.programs);
  const MailHandler reader = ReadXfceMailReader({user.string(), system.string()},
                                                {data.path().string()}, bin.path().string());
  EXPECT_EQ(reader.name, QString::fromUtf8(c.reader));
  EXPECT_FALSE(reader.webBrowser);
}

// In "ChosenReaderNotInstalled" the user's kmail is missing, and the system's thunderbird, though
// installed, is not taken for it. In "ChosenReaderWithoutAHelper" sylpheed is installed, but no
// helper file describes it, so there is no name to give. A MailReader line below a group header
// such as [Other] does not count as the choice.
INSTANTIATE_TEST_SUITE_P(
    Settings, XfceMailReaderTest,
    testing::Values(XfceReaderCase{"SystemDefault", nullptr, "MailReader=thunderbird\n",
                                   "thunderbird;", "Mozilla Thunderbird"},
                    XfceReaderCase{"UsersChoiceOverTheSystems", "MailReader=kmail\n",
                                   "MailReader=thunderbird\n", "thunderbird;kmail;", "KMail"},
                    XfceReaderCase{"UserFileWithoutAMailReaderFallsThrough", "WebBrowser=firefox\n",
                                   "MailReader=thunderbird\n", "mozilla-thunderbird;",
                                   "Mozilla Thunderbird"},
                    XfceReaderCase{"ChosenReaderNotInstalled", "MailReader=kmail\n",
                                   "MailReader=thunderbird\n", "thunderbird;", ""},
                    XfceReaderCase{"ChosenReaderWithoutAHelper", "MailReader=sylpheed\n", nullptr,
                                   "sylpheed;", ""},
                    XfceReaderCase{"NothingChosen", nullptr, "# nothing\n", "thunderbird;", ""},
                    XfceReaderCase{"KeyOfAGroupIsNotTheChoice", "[Other]\nMailReader=kmail\n",
                                   nullptr, "kmail;", ""}),
    [](const testing::TestParamInfo<XfceReaderCase>& info) {
      return std::string(info.param.name);
    });

// ---- the dialog ------------------------------------------------------------------

class SendTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Running());
    CopyWorkspaceWithGenerator(work.path().string());
    ASSERT_TRUE(RealGeneratorWorks()) << "the built daselvideo makes no clip";
    platform.exportResult = std::nullopt;  // the real export, with its progress dialog
    WriteDesktop(data.path(), data / "portals");
  }
  void TearDown() override { EndMailProgram(record.path()); }

  // Message mode, message typed, 作成.
  void Create(CKorvatmailDlg& dlg, const QString& message) {
    dlg.Item<QRadioButton>(IDC_RADIO_TEXT)->click();
    dlg.Item<QLineEdit>(IDC_EDIT_TEXT)->setText(message);
    dlg.OnButtonCreate();
    // The text of boxes[0] is read only when the assertion fails, which is when there is a box to
    // read.
    ASSERT_TRUE(platform.boxes.empty()) << platform.boxes[0].text.toStdString();
    // An enabled Send button is taken as the sign that a clip was made. Like the assertion above,
    // a failure leaves just this helper and the test goes on.
    ASSERT_TRUE(dlg.GetDlgItem(IDC_BUTTON_SEND)->isEnabled());
  }

  // The hint line once it names file, within seconds.
  static QString HintNaming(CKorvatmailDlg& dlg, const QString& file, int seconds = 20) {
    auto* hint = dlg.Item<QLabel>(IDC_STATIC_HINT);
    // Not fatal, so that the caller gets the text as it stands after a timeout and its own checks
    // can show what is wrong with it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return hint->text().contains(file); }, seconds * 1000))
        << hint->text().toStdString();
    return hint->text();
  }

  // The exports in the cache.
  std::vector<fs::path> Exports() const { return FilesUnder(NameBytes(ShareFolder())); }

  testsupport::ScratchDir work;
  // Follows work, whose path it needs. The order of the members matters throughout: folders come
  // before what points into them, and destruction runs the other way.
  testsupport::WorkingDir in_work{work.path()};
  testsupport::ScratchDir cache;
  // Sends the cache to a folder of the test's own, so Exports() counts this test's files alone and
  // the user's cache is left as it is.
  ScopedEnv cacheHome{"XDG_CACHE_HOME", QByteArray::fromStdString(cache.path().string())};
  testsupport::ScratchDir data;
  // Home and system data folders both point at the test's entries, so that desktop entries
  // installed on the machine can't change the choice of route.
  ScopedEnv dataHome{"XDG_DATA_HOME", QByteArray::fromStdString(data.path().string())};
  ScopedEnv dataDirs{"XDG_DATA_DIRS", QByteArray::fromStdString(data.path().string())};
  ScopedEnv portals{"XDG_DESKTOP_PORTAL_DIR",
                    QByteArray::fromStdString((data / "portals").string())};
  // The desktop whose portal description in WriteDesktop() is the GTK one; a portal is therefore
  // used in these tests only where a sandbox leaves no other way.
  ScopedEnv desktopName{"XDG_CURRENT_DESKTOP", "GNOME"};
  testsupport::ScratchDir record;
  testsupport::ScratchDir bin;
  testsupport::ScratchDir busDir;
  PrivateBus bus{busDir.path()};
  FakePlatform platform;
};

// Both a mail program and a working xdg-email are offered, so it is the sandbox alone that leads
// to the portal. The test then follows the file through: the one export in the cache, the bytes
// the portal read from its descriptor, and the picture compared with the clip.
TEST_F(SendTest, InASandboxThePortalGetsTheClipsMp4AsOneDescriptorWithTheSubject) {
  // The variable snapd sets for its programs, which marks this process as sandboxed; it has to be
  // in place before the mail is sent.
  const ScopedEnv snap("SNAP", "/snap/korvatmail/1");
  bus.Serve("--portal", record.path());
  InstallXdgMime(bin.path(), "thunderbird.desktop");
  InstallXdgEmail(bin.path(), record.path(), 0);
  platform.realMail = true;
  QString hint;
  {
    CKorvatmailDlg dlg(platform);
    Create(dlg, QStringLiteral("ありがとう"));
    // Narrowed after the clip is made and for this block alone, so the generator and the probes
    // further down run with the usual PATH.
    const ScopedEnv path("PATH", QByteArray::fromStdString(bin.path().string()));
    QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_SEND), Qt::LeftButton);
    // The answer comes through the event loop some time after the click, and the hint naming the
    // file is the sign that it is there.
    hint = HintNaming(dlg, QStringLiteral("ありがとう.mp4"));
    EXPECT_FALSE(HintLink(dlg.Item<QLabel>(IDC_STATIC_HINT))->isHidden());  // フォルダーを開く
  }
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_FALSE(fs::exists(record / "xdg-email-args.bin")) << "the portal was there";
  ASSERT_EQ(testsupport::ReadText(record / "attachments.txt"), "1");
  EXPECT_EQ(QString::fromUtf8(testsupport::ReadText(record / "subject.txt")),
            QStringLiteral("ありがとう"));

  const fs::path sent = testsupport::ReadText(record / "attachment0.name");
  EXPECT_EQ(sent.filename().string(), "ありがとう.mp4");
  // The portal saw the cached export itself, and no second copy lies beside it.
  EXPECT_EQ(Exports(), std::vector<fs::path>{sent});
  const fs::path bytes = record / "attachment0.bin";
  EXPECT_EQ(testsupport::ReadText(bytes), testsupport::ReadText(sent));
  EXPECT_EQ(exporttest::Probe(bytes, "v")["codec_name"], "h264");
  EXPECT_EQ(exporttest::Probe(bytes, "a")["codec_name"], "aac");
  const auto clip = exporttest::LumaFrames(work / "temp.avi", FrameWidth, FrameHeight);
  const auto mp4 = exporttest::LumaFrames(bytes, FrameWidth, FrameHeight);
  // Fatal, since the loop below uses one index for both lists.
  ASSERT_EQ(mp4.size(), clip.size());
  double sum = 0;
  // The signal-to-noise ratio of two equal frames has no upper limit, so it is capped at 100 dB;
  // one perfect frame could otherwise hide many poor ones in the mean.
  for (size_t i = 0; i < clip.size(); ++i)
    sum += std::min(exporttest::Psnr(clip[i], mp4[i]), 100.0);
  // A mean of 40 dB or more is asked for. Should there be no frames at all, 0.0 divided by 0.0
  // gives NaN, which fails the comparison, so an empty clip can't pass.
  EXPECT_GE(sum / double(clip.size()), 40.0);
}

TEST_F(SendTest, MailProgramGetsTheMp4ThroughXdgEmailAndTheHintNamesBoth) {
  bus.Serve("--portal", record.path());  // the GTK backend's desktop: passed over
  InstallXdgMime(bin.path(), "thunderbird.desktop");
  InstallXdgEmail(bin.path(), record.path(), 0);
  platform.realMail = true;
  QString hint;
  {
    CKorvatmailDlg dlg(platform);
    Create(dlg, QStringLiteral("ありがとう"));
    const ScopedEnv path("PATH", QByteArray::fromStdString(bin.path().string()));
    QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_SEND), Qt::LeftButton);
    hint = HintNaming(dlg, QStringLiteral("ありがとう.mp4"));
    // Closes the dialog after the hand-over and lets pending events run, so that the checks below
    // also hold once the dialog is done.
    dlg.OnButtonClose();
    QApplication::processEvents();
  }
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_TRUE(hint.contains(QStringLiteral("Thunderbird"))) << hint.toStdString();
  EXPECT_FALSE(fs::exists(record / "attachments.txt")) << "the GTK portal was asked";
  const std::vector<std::string> args = Arguments(record / "xdg-email-args.bin");
  // Fatal, because the positions 2 (the file) and 4 (the subject) are read below.
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[4], "ありがとう");
  EXPECT_EQ(testsupport::ReadText(record / "attached-file-there"), "yes\n");
  EXPECT_EQ(fs::path(args[2]).filename().string(), "ありがとう.mp4");
  EXPECT_EQ(Exports(), std::vector<fs::path>{args[2]});
  EXPECT_EQ(exporttest::Probe(args[2], "v")["codec_name"], "h264");
}

// The real xdg-email on a desktop that calls itself KDE without saying
// which release: it finds no kmailservice, goes through xdg-open, whose
// kfmclient is not there, starts nothing and ends well. No mail program was
// found: the folder is offered, and the next click tries again.
TEST_F(SendTest, RealXdgEmailThatStartsNothingIsNoHandOverAndTheNextClickTriesAgain) {
  const std::string path = "/usr/bin:/bin";
  ASSERT_TRUE(FindInPath("xdg-email", path)) << "xdg-email is missing (Debian package xdg-utils)";
  for (const char* program : {"kmailservice", "kfmclient"})
    ASSERT_FALSE(FindInPath(program, path))
        << program << " is installed: xdg-email does not take the fallback this test is about";
  testsupport::ScratchDir home;
  testsupport::ScratchDir config;
  testsupport::WriteText(config / "mimeapps.list",
                         "[Default Applications]\nx-scheme-handler/mailto=kde-kmail.desktop\n");
  // The handler's entry is the test's own, whether or not KMail is
  // installed: only the entry is read, and its program is never there to
  // start.
  testsupport::ScratchDir data;
  fs::create_directories(data / "applications");
  testsupport::WriteText(data / "applications/kde-kmail.desktop",
                         "[Desktop Entry]\nType=Application\nName=KMail\n"
                         "Exec=kmail-not-installed %u\nMimeType=x-scheme-handler/mailto;\n");
  const ScopedEnv homeEnv("HOME", QByteArray::fromStdString(home.path().string()));
  const ScopedEnv configHome("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
  const ScopedEnv configDirs("XDG_CONFIG_DIRS", QByteArray::fromStdString(config.path().string()));
  const ScopedEnv dataHome("XDG_DATA_HOME", QByteArray::fromStdString(data.path().string()));
  const ScopedEnv dataDirs("XDG_DATA_DIRS", QByteArray::fromStdString(data.path().string()));
  const ScopedEnv kde("XDG_CURRENT_DESKTOP", "KDE");
  const std::optional<QByteArray> release = qEnvironmentVariableIsSet("KDE_SESSION_VERSION")
                                                ? std::optional(qgetenv("KDE_SESSION_VERSION"))
                                                : std::nullopt;
  qunsetenv("KDE_SESSION_VERSION");
  platform.realMail = true;
  {
    CKorvatmailDlg dlg(platform);
    Create(dlg, QStringLiteral("ありがとう"));
    const ScopedEnv pathEnv("PATH", QByteArray::fromStdString(path));
    auto* hint = dlg.Item<QLabel>(IDC_STATIC_HINT);
    for (size_t click = 1; click <= 2; ++click) {
      hint->clear();
      QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_SEND), Qt::LeftButton);
      ASSERT_EQ(platform.mails.size(), click) << "click " << click << " did not try again";
      const QString text = HintNaming(dlg, QStringLiteral("ありがとう.mp4"));
      EXPECT_TRUE(text.startsWith(QString::fromUtf8(kNoMailProgram))) << text.toStdString();
      EXPECT_FALSE(text.contains(QStringLiteral("渡しました"))) << text.toStdString();
      EXPECT_FALSE(HintLink(hint)->isHidden());  // フォルダーを開く
      // No file manager on the bus: its folder is opened.
      ASSERT_EQ(platform.openedFolders.size(), click);
      EXPECT_EQ(platform.openedFolders.back(), fs::path(platform.mails.back().file).parent_path());
    }
    EXPECT_TRUE(platform.questions.empty()) << platform.questions[0].toStdString();
    dlg.OnButtonClose();
    QApplication::processEvents();
  }
  if (release) qputenv("KDE_SESSION_VERSION", *release);
}

// A hand-over that found no mail program is no compose window to ask about:
// after one, the same clip goes again without the question, even where an
// earlier hand-over had opened one.
TEST_F(SendTest, FailedHandOverOfTheSameClipAsksNothingNextTime) {
  CKorvatmailDlg dlg(platform);
  Create(dlg, QStringLiteral("ありがとう"));
  QWidget* send = dlg.GetDlgItem(IDC_BUTTON_SEND);
  const auto click = [&](const MailHandOver& answer) {
    platform.mailAnswer = answer;
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::overrideCursor() == nullptr; }, 5000));
  };
  click({MailRoute::kXdgEmail, QStringLiteral("KMail"), {}});
  platform.confirmAnswer = true;
  click({MailRoute::kFileManager, {}, QString::fromUtf8(kNoMailProgram)});
  EXPECT_EQ(platform.questions.size(), 1u) << "the second click asks: KMail has the clip";
  const QString hint = dlg.Item<QLabel>(IDC_STATIC_HINT)->text();
  EXPECT_TRUE(hint.startsWith(QString::fromUtf8(kNoMailProgram))) << hint.toStdString();
  click({MailRoute::kXdgEmail, QStringLiteral("KMail"), {}});
  EXPECT_EQ(platform.questions.size(), 1u) << "asked again after a hand-over that found nothing";
  EXPECT_EQ(platform.mails.size(), 3u);
}

// While the mail program is being asked, Send is busy and takes no second
// click; the rest of the dialog goes on.
TEST_F(SendTest, SendIsBusyUntilTheHandOverIsDoneAndTakesNoSecondClick) {
  // Makes the platform keep the done callback in heldMail, which freezes the hand-over half way
  // until the test calls it.
  platform.holdMail = true;
  CKorvatmailDlg dlg(platform);
  Create(dlg, QStringLiteral("ありがとう"));
  QWidget* send = dlg.GetDlgItem(IDC_BUTTON_SEND);
  QTest::mouseClick(send, Qt::LeftButton);
  // True as soon as the click returns: the export has run to its end within it, and just the mail
  // program's answer is still awaited.
  ASSERT_EQ(platform.mails.size(), 1u);
  EXPECT_EQ(platform.mails[0].subject, QStringLiteral("ありがとう"));
  EXPECT_EQ(fs::path(platform.mails[0].file).filename().string(), "ありがとう.mp4");
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
  QTest::mouseClick(send, Qt::LeftButton);
  // Gives a second request that was merely queued the time to appear.
  QTest::qWait(50);
  EXPECT_EQ(platform.mails.size(), 1u) << "a second click asked again";
  // Input is not held: the message edit still takes keys.
  QTest::keyClick(dlg.Item<QLineEdit>(IDC_EDIT_TEXT), Qt::Key_A);
  EXPECT_EQ(dlg.Item<QLineEdit>(IDC_EDIT_TEXT)->text(), QStringLiteral("ありがとうa"));

  ASSERT_TRUE(platform.heldMail);
  // Plays the mail route's answer, here a browser that can't take the file, with no problem
  // reported.
  platform.heldMail({MailRoute::kBrowser, QStringLiteral("Firefox ESR"), {}});
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  const QString hint = dlg.Item<QLabel>(IDC_STATIC_HINT)->text();
  EXPECT_TRUE(hint.contains(QStringLiteral("ありがとう.mp4"))) << hint.toStdString();
  EXPECT_TRUE(hint.contains(QStringLiteral("ドラッグ"))) << hint.toStdString();
  // A browser was given no file, so the hint must not claim a hand-over; it has to point to
  // dragging the file instead.
  EXPECT_FALSE(hint.contains(QStringLiteral("渡しました"))) << hint.toStdString();
  QTest::mouseClick(send, Qt::LeftButton);
  EXPECT_EQ(platform.mails.size(), 2u) << "the next click after the hand-over";
}

// A cancelled or failed export says so and leaves nothing in the cache, and
// no mail program is called.
TEST_F(SendTest, CancelledOrFailedExportIsReportedAndLeavesNothing) {
  CKorvatmailDlg dlg(platform);
  Create(dlg, QStringLiteral("ありがとう"));
  // Held at its first step until it is stopped, so Cancel comes while it runs.
  platform.exporter = [](const fs::path& in, const fs::path& out, ExportFormat format,
                         const daselexport::ProgressCallback& progress, std::stop_token stop) {
    return daselexport::ExportClip(
        in, out, format,
        [&](double fraction) {
          // The real progress is passed on first, then the export's thread waits for the stop. The
          // wait ends after 2000 rounds of 5 ms, about 10 seconds, so a Cancel that never comes
          // slows the test down but does not hang it.
          progress(fraction);
          for (int i = 0; i < 2000 && !stop.stop_requested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        stop);
  };
  // Has to be arranged before OnButtonSend(), which does not return while the progress dialog is
  // up. The button it clicks is the dialog's Cancel.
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
  // The reason is given beside the plain message, which a cancel has no need of.
  EXPECT_FALSE(platform.boxes[1].detail.isEmpty());
  EXPECT_TRUE(Exports().empty());
  std::error_code error;
  // Exports() looks for files, so this also catches an empty subfolder left behind. If the share
  // folder itself were missing, is_empty() would return false and the check would fail.
  EXPECT_TRUE(fs::is_empty(NameBytes(ShareFolder()), error));
  EXPECT_TRUE(platform.mails.empty());
}

// ---- drag and copy -------------------------------------------------------------

// The file a clipboard's or a drag's data hands on, in both forms.
struct HandedOn {
  QList<QUrl> urls;
  QByteArray gnome;
};
// Null data gives an empty result, so that the tests can compare without asking first whether the
// clipboard holds anything.
HandedOn Of(const QMimeData* data) {
  if (data == nullptr) return {};
  return {data->urls(), data->data(QStringLiteral("x-special/gnome-copied-files"))};
}

class DragCopyTest : public SendTest {
 protected:
  // Delivers the event at once and on this thread, so what it sets off has happened when the call
  // returns. button is the one that changed, none for a move, and buttons are those held down
  // afterwards.
  void Press(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
             Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  }
  // The first move, of 2 and 1 pixels, stays under Qt's usual drag distance of 10; the second, of
  // 40 each way, goes well past it. With one drag counted at the end, the small move has started
  // none of its own.
  void DragFrom(QWidget* preview) {
    Press(preview, QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton);
    Press(preview, QEvent::MouseMove, {22, 21}, Qt::NoButton, Qt::LeftButton);
    Press(preview, QEvent::MouseMove, {60, 60}, Qt::NoButton, Qt::LeftButton);
    Press(preview, QEvent::MouseButtonRelease, {60, 60}, Qt::LeftButton, Qt::NoButton);
  }
  // Sending the context menu event does not return until the menu has closed, so the choice has to
  // be scheduled beforehand. A timer looks for the open popup and then picks the first action.
  void MenuCopy(QWidget* preview) {
    QString chosen;
    QTimer::singleShot(0, [&] {
      QTimer* poll = new QTimer;
      // poll is captured by value, since it is a local of the outer lambda, which has returned
      // long before the timer fires. What is captured by reference belongs to MenuCopy(), which is
      // still waiting then.
      QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        // The timer has done its work once a menu is found, and it must not pick a second time.
        poll->deleteLater();
        QAction* copy = menu->actions().value(0);
        // Read before the choice is made, as the menu and its actions may be gone afterwards.
        chosen = copy->text();
        // Chosen from the keyboard, as a user may: under Qt 6.8's offscreen
        // platform a click that QTest makes on the popup chooses nothing
        // (the menu closes and exec() returns no action).
        menu->setActiveAction(copy);
        QTest::keyClick(menu, Qt::Key_Return);
      });
      poll->start(10);
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, {30, 30},
                            preview->mapToGlobal(QPoint(30, 30)));
    QApplication::sendEvent(preview, &event);
    // Also fails if no menu was ever handled, since the text is then still empty.
    EXPECT_EQ(chosen, QStringLiteral("コピー"));
  }
};

// Four ways of handing the clip on, the drag, Ctrl+C, the menu and the mail button, have to share
// one export. The second half then shows that a new clip ends the sharing.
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
  // The GNOME form is the word "copy", a line break and the URI, with no line break at the end.
  EXPECT_EQ(dragged.gnome, "copy\n" + url.toEncoded());
  // A prefix is enough here, because a text/uri-list closes its lines with CR LF.
  EXPECT_TRUE(platform.drags[0]->data(QStringLiteral("text/uri-list")).startsWith(url.toEncoded()));

  // Emptied before each copy, so that data left by the step before can't pass for a new one.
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
  dlg.OnButtonSend();
  ASSERT_EQ(platform.mails.size(), 1u);
  EXPECT_EQ(platform.mails[0].file, exports[0].string());
  EXPECT_EQ(platform.exports.size(), 1u) << "made once, used four times";
  // The hand-over is still settling when OnButtonSend() returns; the next clip is made once the
  // session is free again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Session().Busy(); }, 5000));

  // A new clip is exported anew, under its own name; the old file stays.
  Create(dlg, QStringLiteral("またね"));
  QTest::keyClick(preview, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(platform.exports.size(), 2u);
  const QList<QUrl> next = Of(QGuiApplication::clipboard()->mimeData()).urls;
  ASSERT_EQ(next.size(), 1);
  EXPECT_EQ(fs::path(next[0].toLocalFile().toStdString()).filename().string(), "またね.mp4");
  // A program that was given the first file, or a clipboard that still names it, may yet read it,
  // so a new clip must not take it away.
  EXPECT_TRUE(fs::exists(exports[0]));
}

// A drop target that never finishes the drop keeps the drag going: closing
// the window gives the drag up, and the program is told of the close before
// the drag has unwound, so that it lets go of its folder at once.
TEST_F(DragCopyTest, ClosingTheWindowGivesUpADragThatNeverEnds) {
  // Keeps a drag open until something ends it, like a target that never answers.
  platform.holdDrags = true;
  QElapsedTimer took;
  // Registered before InitInstance(), which shows the dialog modally and blocks; everything up to
  // the close therefore happens inside that call.
  WhenModal<CKorvatmailDlg>([&](CKorvatmailDlg* dlg) {
    Create(*dlg, QStringLiteral("ありがとう"));
    auto* closer = new QTimer(dlg);
    QObject::connect(closer, &QTimer::timeout, dlg, [this, closer, dlg] {
      // Waits until the drag is really under way. Closing any earlier would test an ordinary
      // close.
      if (!platform.inDrag) return;
      closer->stop();
      dlg->close();
    });
    closer->start(10);
    took.start();
    // Does not return until the drag has ended, so the timer above, running in the drag's own
    // event loop, is what gets things moving again.
    DragFrom(PreviewOf(*dlg));
  });
  // Should the close not end the drag, this does, so that the test fails
  // rather than hangs.
  QTimer rescue;
  rescue.setSingleShot(true);
  QObject::connect(&rescue, &QTimer::timeout, [this] { platform.EndDrag(); });
  // Later than the 5 seconds allowed below, so a drag that the rescue had to end always fails the
  // time check.
  rescue.start(15000);
  bool closedDuringTheDrag = false;
  // The callback notes whether the drag was still open at the moment the program was told of the
  // close.
  CKorvatmailApp app(platform, WorkPlace{work.path().string()},
                     [&] { closedDuringTheDrag = platform.inDrag; });
  app.InitInstance();
  EXPECT_LT(took.elapsed(), 5000);
  EXPECT_EQ(platform.drags.size(), 1u);
  // Ended exactly once: the close must give the drag up, and nothing may end it a second time.
  EXPECT_EQ(platform.dragsEnded, 1);
  EXPECT_FALSE(platform.inDrag);
  EXPECT_TRUE(closedDuringTheDrag);
}

// No clip has been made here, so the same gestures must do nothing, and quietly: no export is
// tried and no message box comes up.
TEST_F(DragCopyTest, NoClipNoDragNoCopy) {
  CKorvatmailDlg dlg(platform);
  // What an earlier test copied could still be on the clipboard and would be mistaken for a copy
  // made here.
  QGuiApplication::clipboard()->clear();
  DragFrom(PreviewOf(dlg));
  QTest::keyClick(PreviewOf(dlg), Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(platform.drags.empty());
  EXPECT_TRUE(platform.exports.empty());
  EXPECT_TRUE(Of(QGuiApplication::clipboard()->mimeData()).urls.isEmpty());
  EXPECT_TRUE(platform.boxes.empty());
}

}  // namespace
