#include "mail_send.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "clip_share.h"
#include "file_names.h"

extern char** environ;

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kEmailInterface = QStringLiteral("org.freedesktop.portal.Email");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

// A service that the bus starts on demand may take a while to answer.
constexpr int kCallTimeoutMs = 25000;
// How long the portal's answer, and xdg-email's end, are waited for. A mail
// program that is still starting by then has been called all the same, and
// one that xdg-email runs in the foreground keeps xdg-email running.
constexpr int kComposerWaitMs = 10000;
constexpr int kPollMs = 5;

// Runs the event loop, painting but without user input, until done() or
// timeoutMs have passed; true when done.
template <class Done>
bool WaitFor(Done done, int timeoutMs) {
  QElapsedTimer waited;
  waited.start();
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done() || waited.elapsed() >= timeoutMs) loop.quit();
  });
  if (done()) return true;
  poll.start(kPollMs);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  return done();
}

// The session bus named by the environment now (the default one when none is
// named), on a connection of its own.
QDBusConnection SessionBus() {
  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (address.isEmpty()) return QDBusConnection::sessionBus();
  return QDBusConnection::connectToBus(address, QStringLiteral("korvatmail mail ") + address);
}

bool ServiceAvailable(const QDBusConnection& bus, const QString& name) {
  QDBusConnectionInterface* bus_interface = bus.interface();
  if (bus_interface == nullptr) return false;
  if (bus_interface->isServiceRegistered(name)) return true;
  const QDBusReply<QStringList> activatable =
      bus_interface->call(QStringLiteral("ListActivatableNames"));
  return activatable.isValid() && activatable.value().contains(name);
}

QDBusMessage Call(QDBusConnection& bus, const QDBusMessage& call) {
  QDBusPendingCallWatcher watcher(bus.asyncCall(call, kCallTimeoutMs));
  WaitFor([&] { return watcher.isFinished(); }, kCallTimeoutMs + 1000);
  return watcher.reply();
}

// The portal's identifier of the window a dialog belongs to.
QString ParentWindow(QWidget* owner) {
  if (owner == nullptr || QGuiApplication::platformName() != QStringLiteral("xcb")) return {};
  return QStringLiteral("x11:%1").arg(owner->window()->winId(), 0, 16);
}

enum class Answer { kCalled, kCancelled, kUnavailable };

}  // namespace

// Receives the portal's Response to one request.
class PortalRequest : public QObject {
  Q_OBJECT
 public:
  std::optional<uint> response;

 public Q_SLOTS:
  void Respond(uint code, const QVariantMap&) { response = code; }
};

namespace {

Answer ComposeThroughPortal(QWidget* owner, const std::string& file, const QString& subject) {
  QDBusConnection bus = SessionBus();
  if (!bus.isConnected() ||
      !(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing) ||
      !ServiceAvailable(bus, kPortalService))
    return Answer::kUnavailable;

  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Answer::kUnavailable;
  const QDBusUnixFileDescriptor attachment(fd);  // holds a copy of its own
  close(fd);
  static const QMetaType registered = qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
  (void)registered;

  // The request's object is known before the call, so its answer cannot
  // come before it is listened for.
  const QString token = QStringLiteral("korvatmail%1").arg(QRandomGenerator::global()->generate());
  const QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
  QString handle =
      QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
  PortalRequest request;
  const auto listen = [&](const QString& path, bool on) {
    const QString signal = QStringLiteral("Response");
    if (on)
      bus.connect(QString(), path, kRequestInterface, signal, &request,
                  SLOT(Respond(uint, QVariantMap)));
    else
      bus.disconnect(QString(), path, kRequestInterface, signal, &request,
                     SLOT(Respond(uint, QVariantMap)));
  };
  listen(handle, true);

  QVariantMap options;
  options.insert(QStringLiteral("handle_token"), token);
  options.insert(QStringLiteral("subject"), subject);
  options.insert(QStringLiteral("attachment_fds"),
                 QVariant::fromValue(QList<QDBusUnixFileDescriptor>{attachment}));
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kEmailInterface,
                                                     QStringLiteral("ComposeEmail"));
  call << ParentWindow(owner) << options;
  const QDBusMessage reply = Call(bus, call);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    listen(handle, false);
    return Answer::kUnavailable;
  }
  // A portal of an older version names its request object itself.
  const QString given = reply.arguments().value(0).value<QDBusObjectPath>().path();
  if (!given.isEmpty() && given != handle) {
    listen(handle, false);
    handle = given;
    listen(handle, true);
  }
  const bool answered = WaitFor([&] { return request.response.has_value(); }, kComposerWaitMs);
  listen(handle, false);
  // 0: the composer is open; 1: the user cancelled; 2: it failed.
  if (!answered || *request.response == 0) return Answer::kCalled;
  return *request.response == 1 ? Answer::kCancelled : Answer::kUnavailable;
}

// Runs xdg-email from PATH (never the working folder): its end with status 0
// means the composer is open. Started from an argument list, no shell.
Answer ComposeThroughXdgEmail(const std::string& file, const QString& subject) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
  if (program.isEmpty()) return Answer::kUnavailable;
  // --utf8 first: the subject that follows is UTF-8 whatever the locale.
  const std::vector<std::string> argv{
      NameBytes(program), "--utf8", "--attach", file, "--subject", subject.toUtf8().toStdString()};
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return Answer::kUnavailable;

  // Reaped by a thread of its own, which outlives the wait when xdg-email
  // keeps running with the mail program.
  constexpr int kRunning = -1;
  auto status = std::make_shared<std::atomic<int>>(kRunning);
  std::thread([pid, status] {
    int raw = 0;
    pid_t done;
    while ((done = waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {
    }
    status->store(done == pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : 255);
  }).detach();
  if (!WaitFor([&] { return status->load() != kRunning; }, kComposerWaitMs)) return Answer::kCalled;
  return status->load() == 0 ? Answer::kCalled : Answer::kUnavailable;
}

bool ShowInFileManager(const std::string& file) {
  QDBusConnection bus = SessionBus();
  if (!bus.isConnected() || !ServiceAvailable(bus, kFileManagerService)) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      kFileManagerService, kFileManagerPath, kFileManagerService, QStringLiteral("ShowItems"));
  call << QStringList{QString::fromLatin1(QUrl::fromLocalFile(DisplayName(file)).toEncoded())}
       << QString();
  return Call(bus, call).type() == QDBusMessage::ReplyMessage;
}

}  // namespace

MailWay OpenMailComposer(Platform& platform, QWidget* owner, const std::string& file,
                         const QString& subject) {
  switch (ComposeThroughPortal(owner, file, subject)) {
    case Answer::kCalled:
      return MailWay::kPortal;
    case Answer::kCancelled:
      return MailWay::kCancelled;
    case Answer::kUnavailable:
      break;
  }
  if (ComposeThroughXdgEmail(file, subject) == Answer::kCalled) return MailWay::kXdgEmail;

  const QString caption = QCoreApplication::applicationName();
  const QString path = DisplayName(file);
  const QString name = DisplayName(std::filesystem::path(file).filename().string());
  if (ShowInFileManager(file)) {
    platform.MessageBox(owner,
                        QStringLiteral("メールの作成画面を開けませんでした。ファイルマネージャーに"
                                       "表示した「%1」をメールに添付してください。")
                            .arg(name),
                        caption, path);
    return MailWay::kFileManager;
  }
  const std::string folder = std::filesystem::path(file).parent_path().string();
  if (platform.OpenFolder(folder)) {
    platform.MessageBox(owner,
                        QStringLiteral("メールの作成画面を開けませんでした。開いたフォルダーの"
                                       "「%1」をメールに添付してください。")
                            .arg(name),
                        caption, path);
    return MailWay::kFolder;
  }
  platform.MessageBox(owner,
                      QStringLiteral("メールの作成画面もフォルダーも開けませんでした。"
                                     "次のファイルをメールに添付してください。"),
                      caption, path);
  return MailWay::kNone;
}

MailWay SendClipByMail(ClipShare& share, Platform& platform, QWidget* owner) {
  const SharedFile shared = share.Export();
  const QString caption = QCoreApplication::applicationName();
  switch (shared.status) {
    case daselexport::ExportStatus::Done:
      return OpenMailComposer(platform, owner, shared.path, share.Subject());
    case daselexport::ExportStatus::Cancelled:
      platform.MessageBox(owner, QStringLiteral("メールで送るのを中止しました"), caption);
      return MailWay::kCancelled;
    case daselexport::ExportStatus::Failed:
      break;
  }
  platform.MessageBox(owner, QStringLiteral("メールに添付するファイルを作れませんでした"), caption,
                      QString::fromUtf8(shared.message));
  return MailWay::kNone;
}

#include "mail_send.moc"
