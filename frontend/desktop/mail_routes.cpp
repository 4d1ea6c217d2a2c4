#include "mail_routes.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "desktop_portal.h"
#include "file_names.h"
#include "process_runner.h"

namespace {

const QString kEmailInterface = QStringLiteral("org.freedesktop.portal.Email");
const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kEmailBackend = QStringLiteral("org.freedesktop.impl.portal.Email");
// The backend that gives the mail program the file itself.
const QString kAttachingBackend = QStringLiteral("org.freedesktop.impl.portal.desktop.kde");

// A service that the bus starts on demand may take a while to answer.
constexpr int kCallTimeoutMs = 25000;
// The bus itself answers at once.
constexpr int kBusCallTimeoutMs = 2000;

// The keys of one group of a desktop entry or portal description; with no
// group, the keys before the first group's header.
std::map<QString, QString> ReadGroup(const QString& file, const QString& group) {
  // A file that cannot be opened gives the same empty map as a group that is not there: callers
  // see missing keys, not an error.
  std::map<QString, QString> keys;
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return keys;
  bool inGroup = group.isEmpty();
  const QString header = QLatin1Char('[') + group + QLatin1Char(']');
  while (!in.atEnd()) {
    const QString line = QString::fromUtf8(in.readLine()).trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      // The whole line is compared, so "[Desktop Action compose]" ends "[Desktop Entry]" and the
      // action's own Name and Exec are not taken for the entry's.
      inGroup = line == header;
      continue;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // equals is -1 for a line without '=' and 0 for one with an empty key; both are dropped.
    if (!inGroup || line.startsWith(QLatin1Char('#')) || equals <= 0) continue;
    // The first '=' alone splits, so "Exec=app --app-id=x" gives the key "Exec" and the value "app
    // --app-id=x". emplace keeps the first value when a key is repeated, and a translated
    // "Name[ja]" stays a key of its own.
    keys.emplace(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
  }
  return keys;
}

QStringList ListValue(const std::map<QString, QString>& keys, const QString& key) {
  const auto found = keys.find(key);
  if (found == keys.end()) return {};
  // A closing semicolon adds no entry: "a;b;" gives "a" and "b". An empty value gives an empty
  // list, as a missing key does.
  return found->second.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

QString Value(const std::map<QString, QString>& keys, const QString& key) {
  const auto found = keys.find(key);
  return found == keys.end() ? QString() : found->second;
}

// A variable that is set but empty counts as unset and takes the fallback. With an empty fallback
// too, the list is empty.
std::vector<std::string> SplitDirs(const char* value, const char* fallback) {
  const QString list = QString::fromLocal8Bit(value != nullptr && *value ? value : fallback);
  std::vector<std::string> dirs;
  for (const QString& dir : list.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    dirs.push_back(NameBytes(dir));
  return dirs;
}

// The portal's identifier of the window the request belongs to.
QString ParentWindow() {
  return PortalParentWindow(QApplication::activeWindow());
}

}  // namespace

MailDesktop MailDesktop::Current() {
  MailDesktop desktop;
  const char* snap = std::getenv("SNAP");
  // Flatpak places this file at the root of its sandboxes, and snapd sets SNAP for the programs it
  // runs.
  desktop.sandboxed = QFile::exists(QStringLiteral("/.flatpak-info")) || (snap != nullptr && *snap);
  desktop.desktops =
      qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
  desktop.path = ProgramSearchPath();
  const char* home = std::getenv("HOME");
  // Without HOME the fallback is empty, so SplitDirs adds no user folder unless XDG_DATA_HOME
  // names one.
  const std::string dataHome = home != nullptr ? std::string(home) + "/.local/share" : "";
  desktop.dataDirs = SplitDirs(std::getenv("XDG_DATA_HOME"), dataHome.c_str());
  // The system's folders go after the user's, because ReadMailHandler and ReadXfceMailReader stop
  // at the first folder that has the entry: a user's own copy overrides the installed one.
  for (std::string& dir : SplitDirs(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share"))
    desktop.dataDirs.push_back(std::move(dir));
  const std::string configHome = home != nullptr ? std::string(home) + "/.config" : "";
  desktop.configDirs = SplitDirs(std::getenv("XDG_CONFIG_HOME"), configHome.c_str());
  for (std::string& dir : SplitDirs(std::getenv("XDG_CONFIG_DIRS"), "/etc/xdg"))
    desktop.configDirs.push_back(std::move(dir));
  const char* portals = std::getenv("XDG_DESKTOP_PORTAL_DIR");
  desktop.portalsFolder =
      portals != nullptr && *portals ? portals : "/usr/share/xdg-desktop-portal/portals";
  return desktop;
}

std::optional<MailHandler> ReadMailHandler(const std::string& desktopId,
                                           const std::vector<std::string>& dataDirs) {
  // The id becomes part of a path below, so it must be a bare file name. An empty id would name
  // the applications folder itself.
  if (desktopId.empty() || desktopId.find('/') != std::string::npos) return std::nullopt;
  // An id "vendor-name.desktop" may also be the file vendor/name.desktop.
  std::vector<std::string> names{desktopId};
  // Dashes turn into slashes from the left, one more in each pass: "a-b-c.desktop" also tries
  // "a/b-c.desktop" and "a/b/c.desktop". Each pass removes a dash, which ends the loop.
  for (std::string name = desktopId; name.find('-') != std::string::npos;) {
    name[name.find('-')] = '/';
    names.push_back(name);
  }
  for (const std::string& dir : dataDirs) {
    for (const std::string& name : names) {
      const QString file = DisplayName(dir + "/applications/" + name);
      // The first file that exists decides, whatever keys it holds. All spellings of the id are
      // tried in one folder before the next folder is looked at.
      if (!QFile::exists(file)) continue;
      const auto keys = ReadGroup(file, QStringLiteral("Desktop Entry"));
      MailHandler handler;
      handler.name = Value(keys, QStringLiteral("Name"));
      const QStringList types = ListValue(keys, QStringLiteral("MimeType"));
      const QString exec = Value(keys, QStringLiteral("Exec"));
      QString command = exec.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
      // The size check keeps a lone quote, which both starts and ends with one, from being cut to
      // a negative length.
      if (command.size() > 1 && command.startsWith(QLatin1Char('"')) &&
          command.endsWith(QLatin1Char('"')))
        command = command.mid(1, command.size() - 2);
      // Only the file name is kept, for ComposeArguments to compare and FindInPath to look up,
      // which refuses names with a slash: "/usr/bin/sylpheed" becomes "sylpheed".
      handler.binary = NameBytes(command.section(QLatin1Char('/'), -1));
      handler.terminal =
          Value(keys, QStringLiteral("Terminal")).compare(QStringLiteral("true")) == 0;
      // The category alone would miss web applications: their entries may start a browser with a
      // page's address, or with the --app-id= or --app= switch of Chromium browsers.
      handler.webBrowser =
          ListValue(keys, QStringLiteral("Categories")).contains(QStringLiteral("WebBrowser")) ||
          types.contains(QStringLiteral("x-scheme-handler/http")) ||
          types.contains(QStringLiteral("x-scheme-handler/https")) ||
          exec.contains(QStringLiteral("http://")) || exec.contains(QStringLiteral("https://")) ||
          exec.contains(QStringLiteral("--app-id=")) || exec.contains(QStringLiteral("--app="));
      return handler;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> ComposeArguments(const std::string& binary,
                                                         const std::string& file,
                                                         const QString& subject) {
  // The name must match exactly. Percent-encoding keeps the subject in one piece within the link:
  // "a b&c" becomes "a%20b%26c", where a bare '&' would begin another field.
  if (binary == "sylpheed") {
    // The subject in the link; the file after --attach.
    return std::vector<std::string>{
        "--compose", "mailto:?subject=" + QUrl::toPercentEncoding(subject).toStdString(),
        "--attach", file};
  }
  // -a takes the words after it as files up to "--", so the marker has to stand between the file
  // and the empty recipient.
  if (binary == "mutt" || binary == "neomutt") {
    // No recipient yet: it asks for one.
    return std::vector<std::string>{"-s", subject.toUtf8().toStdString(), "-a", file, "--", ""};
  }
  return std::nullopt;
}

MailHandler ReadXfceMailReader(const std::vector<std::string>& configDirs,
                               const std::vector<std::string>& dataDirs, const std::string& path) {
  QString id;
  for (const std::string& dir : configDirs) {
    id = Value(ReadGroup(DisplayName(dir + "/xfce4/helpers.rc"), QString()),
               QStringLiteral("MailReader"));
    if (!id.isEmpty()) break;
  }
  MailHandler reader;
  if (id.isEmpty() || id.contains(QLatin1Char('/'))) return reader;
  for (const std::string& dir : dataDirs) {
    const QString file = DisplayName(dir + "/xfce4/helpers/") + id + QStringLiteral(".desktop");
    if (!QFile::exists(file)) continue;
    const auto keys = ReadGroup(file, QStringLiteral("Desktop Entry"));
    for (const QString& binary : ListValue(keys, QStringLiteral("X-XFCE-Binaries"))) {
      if (FindInPath(NameBytes(binary.trimmed()), path)) {
        reader.name = Value(keys, QStringLiteral("Name"));
        reader.binary = NameBytes(binary.trimmed());
        break;
      }
    }
    break;
  }
  return reader;
}

bool OpensMailThroughXfce(const QStringList& desktops) {
  return desktops.contains(QStringLiteral("XFCE"));
}

bool PortalEmailAttaches(const QStringList& desktops, const std::string& portalsFolder) {
  QDir folder(DisplayName(portalsFolder));
  // Sorted by name, so that which description comes first does not depend on the order the file
  // system lists them in.
  const QStringList files = folder.entryList({QStringLiteral("*.portal")}, QDir::Files, QDir::Name);
  for (const QString& name : files) {
    const auto keys = ReadGroup(folder.filePath(name), QStringLiteral("portal"));
    if (!ListValue(keys, QStringLiteral("Interfaces")).contains(kEmailBackend)) continue;
    bool used = false;
    for (const QString& desktop : ListValue(keys, QStringLiteral("UseIn")))
      used = used || desktops.contains(desktop, Qt::CaseInsensitive);
    // The first description that has Email and is used in one of these desktops gives the answer,
    // even when it is no; a later one that attaches is not considered.
    if (used) return Value(keys, QStringLiteral("DBusName")) == kAttachingBackend;
  }
  return false;
}

// One hand-over, from the choice of its route to done. Goes once done is
// called.
class MailJob : public QObject {
  Q_OBJECT
 public:
  // The application object is the parent, so a job still waiting when the program ends is
  // destroyed with it, and done is then not called.
  MailJob(MailDesktop desktop, std::string file, QString subject,
          std::function<bool(const std::string&)> openFolder,
          std::function<void(const MailHandOver&)> done)
      : QObject(QCoreApplication::instance()),
        desktop_(std::move(desktop)),
        file_(std::move(file)),
        subject_(std::move(subject)),
        openFolder_(std::move(openFolder)),
        done_(std::move(done)) {}

  void Start() {
    if (desktop_.sandboxed) {
      // The portal is the sandbox's only way out.
      AskPortal([this] { ShowFile(QString::fromUtf8(kComposerNotOpened)); });
      return;
    }
    const std::optional<std::string> mime = FindInPath("xdg-mime", desktop_.path);
    if (!mime) {
      AttachingPortalOrShowFile();
      return;
    }
    if (OpensMailThroughXfce(desktop_.desktops)) {
      // Its helper gives the program the file the way it takes one.
      Route(ReadXfceMailReader(desktop_.configDirs, desktop_.dataDirs, desktop_.path), false);
      return;
    }
    QPointer<MailJob> self(this);
    const bool started = StartProcess(
        *mime, {*mime, "query", "default", "x-scheme-handler/mailto"}, {}, ChildOutput::kCollect,
        [self](const ProcessResult& result) {
          if (!self) return;
          const std::string id = QString::fromUtf8(result.output).trimmed().toStdString();
          self->Route(result.exitCode == 0 ? ReadMailHandler(id, self->desktop_.dataDirs)
                                           : std::nullopt);
        });
    if (!started) AttachingPortalOrShowFile();
  }

 public Q_SLOTS:
  void Respond(uint code, const QVariantMap&) { Answered(code); }
  void NameOwnerChanged(const QString&, const QString&, const QString& owner) {
    if (!owner.isEmpty() && watchBus_ && owner != watchBus_->baseService()) ++busNames_;
  }

 private:
  // ownCommand: the program may get the file on its own command line.
  void Route(const std::optional<MailHandler>& handler, bool ownCommand = true) {
    if (!handler) {
      AttachingPortalOrShowFile();
    } else if (handler->webBrowser) {
      ThroughBrowser(handler->name);
    } else if (const std::optional<std::vector<std::string>> command =
                   ownCommand ? OwnCommand(*handler) : std::nullopt) {
      ThroughCommand(*command, *handler, false);
    } else {
      ThroughXdgEmail(*handler);
    }
  }

  // The mail program's own command line that attaches the file, where it
  // takes one and is there (with a terminal, for one that runs in a
  // terminal).
  std::optional<std::vector<std::string>> OwnCommand(const MailHandler& handler) const {
    const std::optional<std::vector<std::string>> args =
        ComposeArguments(handler.binary, file_, subject_);
    if (!args) return std::nullopt;
    const std::optional<std::string> program = FindInPath(handler.binary, desktop_.path);
    if (!program) return std::nullopt;
    std::vector<std::string> command;
    // For a terminal program the result reads like {"/usr/bin/x-terminal-emulator", "-e",
    // "/usr/bin/mutt", "-s", ...}. Without a terminal there is no command at all, and Route turns
    // to xdg-email.
    if (handler.terminal) {
      const std::optional<std::string> terminal = FindInPath("x-terminal-emulator", desktop_.path);
      if (!terminal) return std::nullopt;
      command = {*terminal, "-e"};
    }
    command.push_back(*program);
    command.insert(command.end(), args->begin(), args->end());
    return command;
  }

  // Timers and callbacks of one job may each arrive here. An empty done_ marks a job that has
  // already reported, and later calls do nothing.
  void Finish(MailHandOver handOver) {
    if (!done_) return;
    // done_ is emptied and the deletion queued before the report, because done is the caller's
    // code and may start another hand-over or run an event loop. deleteLater leaves the object
    // alive for the callback that is still running in it.
    auto done = std::move(done_);
    done_ = nullptr;
    deleteLater();
    done(handOver);
  }

  // xdg-email from PATH, from an argument list (no shell).
  void ThroughXdgEmail(const MailHandler& handler) {
    const std::optional<std::string> email = FindInPath("xdg-email", desktop_.path);
    if (!email) {
      AttachingPortalOrShowFile();
      return;
    }
    // --utf8 first: the subject that follows is UTF-8 whatever the locale.
    ThroughCommand(
        {*email, "--utf8", "--attach", file_, "--subject", subject_.toUtf8().toStdString()},
        handler, true);
  }

  // Runs command, which hands the file to the mail program: the mail
  // program itself, or a launcher (xdg-email). Its end with status 0 means
  // the mail program has the request when it is the program, or when what
  // the launcher left running runs on (or passed the request on and ended
  // well), or, where it left nothing, when the handler's program was run
  // meanwhile (in the foreground, passing the request on to its copy that
  // runs already), or when something came onto the session bus meanwhile:
  // the launcher or a program it ran asked a running mail program, or the
  // bus started one. Otherwise nothing took it, and the
  // file is shown as when there is no mail program. The hand-over is over
  // then, but not before settleMs. Still running after handOverMs, command
  // holds a mail program that it started and that is on its way (or is
  // it); it is left to run on.
  void ThroughCommand(const std::vector<std::string>& command, const MailHandler& handler,
                      bool launcher) {
    started_.start();
    if (!launcher) {
      Launch(command, handler.name, {}, false);
      return;
    }
    std::vector<std::string> programs;
    if (const std::optional<std::string> program = FindInPath(handler.binary, desktop_.path))
      programs.push_back(*program);
    WatchBus(
        [this, command, name = handler.name, programs] { Launch(command, name, programs, true); });
  }

  void Launch(const std::vector<std::string>& command, const QString& program,
              const std::vector<std::string>& programs, bool launcher) {
    const MailHandOver called{MailRoute::kXdgEmail, program, {}};
    QPointer<MailJob> self(this);
    const bool started =
        StartLauncher(command.front(), command, std::chrono::milliseconds(desktop_.launchGraceMs),
                      std::chrono::milliseconds(desktop_.handOverMs), programs,
                      [self, called, launcher](const LaunchResult& result) {
                        if (self) self->Launched(result, called, launcher);
                      });
    if (!started) AttachingPortalOrShowFile();
  }

  void Launched(const LaunchResult& result, const MailHandOver& called, bool launcher) {
    if (result.runsOn) {
      Finish(called);
      return;
    }
    if (result.launcher.exitCode != 0) {
      AttachingPortalOrShowFile();
      return;
    }
    switch (result.left) {
      case LeftRunning::kRunning:
      case LeftRunning::kEndedWell:
        Settled(called);
        return;
      case LeftRunning::kDied:
        AttachingPortalOrShowFile(QString::fromUtf8(kMailProgramEnded));
        return;
      case LeftRunning::kNothing:
        break;
    }
    if (!launcher || result.programRan) {
      Settled(called);
      return;
    }
    QPointer<MailJob> self(this);
    AfterBus([self, called] {
      if (!self) return;
      if (self->busNames_ > 0)
        self->Settled(called);
      else
        self->AttachingPortalOrShowFile(QString::fromUtf8(kNoMailProgram));
    });
  }

  // Over once settleMs have passed since the start.
  void Settled(const MailHandOver& called) {
    const qint64 left = desktop_.settleMs - started_.elapsed();
    if (left <= 0) {
      Finish(called);
      return;
    }
    QPointer<MailJob> self(this);
    QTimer::singleShot(int(left), this, [self, called] {
      if (self) self->Finish(called);
    });
  }

  // Counts the names that come onto the session bus from now on (a program
  // that connects to it, a service the bus starts); then() once the bus has
  // the match, or at once without a bus.
  void WatchBus(std::function<void()> then) {
    watchBus_ = std::make_unique<QDBusConnection>(SessionBus(QStringLiteral("mail")));
    if (!watchBus_->isConnected()) {
      watchBus_.reset();
      then();
      return;
    }
    watchBus_->connect(kBusService, kBusPath, kBusService, QStringLiteral("NameOwnerChanged"), this,
                       SLOT(NameOwnerChanged(QString, QString, QString)));
    AfterBus(std::move(then));
  }

  // then() once the bus has answered a call made now: every name that came
  // onto it before has been told by then.
  void AfterBus(std::function<void()> then) {
    if (!watchBus_) {
      then();
      return;
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("GetId"));
    auto* watcher =
        new QDBusPendingCallWatcher(watchBus_->asyncCall(call, kBusCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, then] {
      watcher->deleteLater();
      then();
    });
  }

  // A mailto: link cannot carry a file: the browser gets the compose page
  // with the subject, and the file is shown to be dragged into it.
  void ThroughBrowser(const QString& program) {
    if (const std::optional<std::string> open = FindInPath("xdg-open", desktop_.path)) {
      const std::string link = "mailto:?subject=" + QUrl::toPercentEncoding(subject_).toStdString();
      // How the opener ends is not waited for: the hand-over lasts as long as Show below takes.
      StartProcess(*open, {*open, link}, {}, ChildOutput::kDiscard, [](const ProcessResult&) {});
    }
    Show([this, program](MailRoute) { Finish({MailRoute::kBrowser, program, {}}); });
  }

  void AttachingPortalOrShowFile(const QString& problem = QString::fromUtf8(kComposerNotOpened)) {
    if (PortalEmailAttaches(desktop_.desktops, desktop_.portalsFolder))
      AskPortal([this, problem] { ShowFile(problem); });
    else
      ShowFile(problem);
  }

  // Showing the file is second best, so the problem text goes along with the route and tells the
  // user why no composer came up. With kNone a text that covers the folder too takes its place.
  void ShowFile(const QString& problem) {
    Show([this, problem](MailRoute route) {
      if (route == MailRoute::kNone)
        Finish({MailRoute::kNone,
                {},
                QStringLiteral("メールの作成画面もフォルダーも開けませんでした。")});
      else
        Finish({route, {}, problem});
    });
  }

  // The file shown in the file manager (kFileManager), else its folder
  // opened (kFolder), else kNone.
  void Show(std::function<void(MailRoute)> then) {
    const auto openFolder = [this, then] {
      then(openFolder_ && openFolder_(std::filesystem::path(file_).parent_path().string())
               ? MailRoute::kFolder
               : MailRoute::kNone);
    };
    QDBusConnection bus = SessionBus(QStringLiteral("mail"));
    if (!bus.isConnected() || !ServiceAvailable(bus, kFileManagerService)) {
      openFolder();
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        kFileManagerService, kFileManagerPath, kFileManagerService, QStringLiteral("ShowItems"));
    call << QStringList{QString::fromLatin1(QUrl::fromLocalFile(DisplayName(file_)).toEncoded())}
         << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [watcher, then, openFolder](QDBusPendingCallWatcher*) {
              watcher->deleteLater();
              if (watcher->isError())
                openFolder();
              else
                then(MailRoute::kFileManager);
            });
  }

  // ComposeEmail with the file as a descriptor; otherwise() when the portal
  // is not there or fails.
  void AskPortal(std::function<void()> otherwise) {
    portalFailed_ = std::move(otherwise);
    bus_ = std::make_unique<QDBusConnection>(SessionBus(QStringLiteral("mail")));
    if (!bus_->isConnected() ||
        !(bus_->connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing) ||
        !ServiceAvailable(*bus_, kPortalService)) {
      PortalFailed();
      return;
    }
    const int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      PortalFailed();
      return;
    }
    const QDBusUnixFileDescriptor attachment(fd);  // holds a copy of its own
    close(fd);
    static const QMetaType registered = qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
    (void)registered;

    // The request's object is known before the call, so its answer cannot
    // come before it is listened for.
    const QString token =
        QStringLiteral("korvatmail%1").arg(QRandomGenerator::global()->generate());
    Listen(PortalRequestPath(*bus_, token));

    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("subject"), subject_);
    options.insert(QStringLiteral("attachment_fds"),
                   QVariant::fromValue(QList<QDBusUnixFileDescriptor>{attachment}));
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kEmailInterface,
                                                       QStringLiteral("ComposeEmail"));
    call << ParentWindow() << options;
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
      watcher->deleteLater();
      if (watcher->isError()) {
        PortalFailed();
        return;
      }
      // A portal of an older version names its request object itself.
      const QString given = watcher->reply().arguments().value(0).value<QDBusObjectPath>().path();
      if (!given.isEmpty() && given != handle_) Listen(given);
      // No answer by then: the composer is on its way.
      QTimer::singleShot(desktop_.handOverMs, this, [this] { Answered(0); });
    });
  }

  // Listens on one request object at a time, dropping the previous one first. bus_ must be set,
  // which AskPortal does before it calls this.
  void Listen(const QString& handle) {
    const QString signal = QStringLiteral("Response");
    if (!handle_.isEmpty())
      bus_->disconnect(QString(), handle_, kRequestInterface, signal, this,
                       SLOT(Respond(uint, QVariantMap)));
    handle_ = handle;
    bus_->connect(QString(), handle_, kRequestInterface, signal, this,
                  SLOT(Respond(uint, QVariantMap)));
  }

  // Reached from the Response signal and from the timer in AskPortal, which passes 0 when the
  // portal stays silent. A cancel ends the job without a fallback, as the user asked for no
  // message; other codes run the fallback.
  void Answered(uint code) {
    if (!portalFailed_) return;  // answered already
    auto failed = std::move(portalFailed_);
    portalFailed_ = nullptr;
    // 0: the composer is open; 1: the user cancelled; 2: it failed.
    if (code == 0)
      Finish({MailRoute::kPortal, {}, {}});
    else if (code == 1)
      Finish({MailRoute::kNone, {}, QStringLiteral("メールの作成を取り消しました。")});
    else
      failed();
  }

  // The fallback is moved out before it runs, so a signal or timer that comes while the file is
  // being shown is ignored.
  void PortalFailed() {
    auto failed = std::move(portalFailed_);
    portalFailed_ = nullptr;
    if (failed) failed();
  }

  MailDesktop desktop_;
  std::string file_;
  QString subject_;
  std::function<bool(const std::string&)> openFolder_;
  std::function<void(const MailHandOver&)> done_;
  std::unique_ptr<QDBusConnection> bus_;
  std::unique_ptr<QDBusConnection> watchBus_;  // watched while xdg-email hands the file over
  int busNames_ = 0;                           // the names that came onto it meanwhile
  QElapsedTimer started_;                      // xdg-email's start
  QString handle_;
  std::function<void()> portalFailed_;
};

void ComposeMailThrough(const MailDesktop& desktop, const std::string& file, const QString& subject,
                        std::function<bool(const std::string&)> openFolder,
                        std::function<void(const MailHandOver&)> done) {
  // Nobody here keeps the job: Finish deletes it, or the application object does at the end. It
  // holds copies of desktop, file and subject, so the caller's may go as soon as this returns. The
  // application object must exist by now.
  auto* job = new MailJob(desktop, file, subject, std::move(openFolder), std::move(done));
  // Started from the event loop: done never comes before this returns.
  QTimer::singleShot(0, job, &MailJob::Start);
}

#include "mail_routes.moc"
