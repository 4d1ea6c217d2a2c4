#include "single_window.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>

#include "wayland_activation.h"
#include "x11_activation.h"

namespace {

constexpr const char* kApplicationInterface = "org.freedesktop.Application";
// How long a later start waits for the owner to answer.
constexpr int kAnswerMs = 5000;
// How long it waits before asking again an owner that did not answer.
constexpr int kRetryMs = 200;
constexpr const char* kRaiseWord = "raise";
// The lock file, named relative to the work folder, which is the working
// directory: its name need not be text.
constexpr const char* kLockName = ".korvatmail.lock";
// A lock file whose content cannot be read is one being written this
// moment, or one left half written; after this long it is the latter.
constexpr std::time_t kUnreadableLockSeconds = 5;
constexpr const char* kRaisedLine = "raised\n";

// The folder's own part of every name: 16 hexadecimal digits of a hash of
// its name, after a letter (a bus name's element may not start with a digit).
QString FolderKey(const std::string& folder) {
  const QByteArray hash = QCryptographicHash::hash(
      QByteArray(folder.data(), static_cast<qsizetype>(folder.size())), QCryptographicHash::Sha256);
  return QStringLiteral("w") + QString::fromLatin1(hash.toHex().left(16));
}

// The window's side of org.freedesktop.Application: each call brings the
// window forward (the dialog opens no documents and has no actions).
class ApplicationAdaptor : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
 public:
  explicit ApplicationAdaptor(std::function<void(const QVariantMap&)> raise)
      : raise_(std::move(raise)) {}

 public slots:
  void Activate(const QVariantMap& data) { raise_(data); }
  void Open(const QStringList&, const QVariantMap& data) { raise_(data); }
  void ActivateAction(const QString&, const QVariantList&, const QVariantMap& data) {
    raise_(data);
  }

 private:
  std::function<void(const QVariantMap&)> raise_;
};

// The launcher's identifiers a start hands on over the socket.
constexpr const char* kLineKeys[] = {kStartupIdKey, kActivationTokenKey};

// The line a later start sends the owner's socket: "raise", then each of
// the launcher's identifiers as key=value, the value percent-encoded so that
// the line stays one line of words.
QByteArray RaiseLine(const QVariantMap& data) {
  QByteArray line = kRaiseWord;
  for (const char* key : kLineKeys) {
    const QString value = data.value(QLatin1String(key)).toString();
    if (!value.isEmpty()) line += ' ' + QByteArray(key) + '=' + QUrl::toPercentEncoding(value);
  }
  return line;
}

// What the owner reads from such a line (without "raise"). A word without
// "=" is a startup identifier, as starts before the keys sent it; unknown
// keys are passed over.
QVariantMap ReadRaiseLine(const QByteArray& words) {
  QVariantMap data;
  for (const QByteArray& word : words.simplified().split(' ')) {
    if (word.isEmpty()) continue;
    const qsizetype equals = word.indexOf('=');
    if (equals < 0) {
      data.insert(QLatin1String(kStartupIdKey), QString::fromUtf8(word));
      continue;
    }
    const QByteArray key = word.left(equals);
    for (const char* known : kLineKeys)
      if (key == known)
        data.insert(QLatin1String(known),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(word.mid(equals + 1))));
  }
  return data;
}

// Whether the other end of the connected local socket fd runs as this user.
bool PeerIsThisUser(qintptr fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
         peer.uid == ::getuid();
}

// The user's runtime folder when it is private: a folder, the user's own,
// that no one else may enter. Empty otherwise.
QString PrivateRuntimeFolder() {
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) return {};
  struct stat folder {};
  if (::stat(QFile::encodeName(runtime).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
      folder.st_uid != ::getuid() || (folder.st_mode & 077) != 0)
    return {};
  return runtime;
}

std::string Text(const QString& text) {
  return text.toLocal8Bit().toStdString();
}

// What is under name when it is something no lock of this program is: a
// link, a folder, a pipe, a device, a socket. Empty when the name is free or
// a regular file. Looked at through a descriptor opened without following a
// link and without waiting: a named pipe opened to be read, as the lock's
// reader would, waits for a writer that never comes.
std::string NotALockFile(const char* name) {
  struct stat st {};
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    const int got = ::fstat(fd, &st);
    ::close(fd);
    if (got != 0) return {};
  } else if (errno == ELOOP) {
    return "a symbolic link";
  } else if (errno == ENOENT || ::lstat(name, &st) != 0) {
    // Free, or what cannot be looked at is QLockFile's to report.
    return {};
  }
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a named pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return "not a regular file";
}

}  // namespace

QVariantMap ActivationData() {
  QVariantMap data;
  const QByteArray startup = qgetenv("DESKTOP_STARTUP_ID");
  if (!startup.isEmpty()) data.insert(QLatin1String(kStartupIdKey), QString::fromUtf8(startup));
  const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
  if (!token.isEmpty()) data.insert(QLatin1String(kActivationTokenKey), QString::fromUtf8(token));
  return data;
}

QString SingleWindow::BusName(const std::string& folder) {
  return QStringLiteral("io.github.daselvideo.korvatmail.") + FolderKey(folder);
}

QString SingleWindow::ObjectPath(const std::string& folder) {
  return QStringLiteral("/io/github/daselvideo/korvatmail/") + FolderKey(folder);
}

QString SingleWindow::SocketName(const std::string& folder) {
  // Only in the user's private runtime folder: a name in a folder that
  // others can write in (the temporary folder) could be taken first by
  // someone else, who would then hear every later start.
  const QString runtime = PrivateRuntimeFolder();
  if (runtime.isEmpty()) return {};
  return QDir(runtime).filePath(QStringLiteral("korvatmail-") + FolderKey(folder));
}

SingleWindow::SingleWindow(const std::string& folder, QVariantMap activation)
    : folder_(folder), activation_(std::move(activation)) {}

SingleWindow::~SingleWindow() {
  Release();
}

void SingleWindow::Release() {
  server_.close();
  if (busName_) QDBusConnection::sessionBus().unregisterService(BusName(folder_));
  busName_ = false;
  lock_.reset();
}

SingleWindow::Claim SingleWindow::Take() {
  // Two starts at once (a menu entry clicked twice): the owner may not yet
  // answer when the other asks, so the other asks again for a while.
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    retry_ = false;
    reason_.clear();
    const Claim claim = TryTake();
    if (claim != Claim::kOtherSilent || !retry_ || waited.elapsed() >= kAnswerMs) return claim;
    QThread::msleep(kRetryMs);
  }
}

SingleWindow::Claim SingleWindow::TryTake() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(BusName(folder_),
                                         QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    busName_ = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    if (!busName_) {
      if (RaiseOverBus()) return Claim::kRaisedOther;
      retry_ = true;
      reason_ = "another korvatmail works in " + folder_ + " and does not answer on the bus";
      return Claim::kOtherSilent;
    }
  }
  // QLockFile reads a lock it finds, and the one it makes while it removes a
  // stale lock: neither may be anything but a file, or the read waits for
  // good. Such a name is the user's to remove, which this start says at once.
  const std::string lockNames[] = {kLockName, std::string(kLockName) + ".rmlock"};
  for (const std::string& name : lockNames) {
    const std::string kind = NotALockFile(name.c_str());
    if (kind.empty()) continue;
    if (busName_) bus.unregisterService(BusName(folder_));
    busName_ = false;
    reason_ = "cannot use " + name + " in " + folder_ + " as the lock file: it is " + kind +
              ", not a file; remove it";
    return Claim::kRefused;
  }
  // The lock is held until the program ends; one left by a program of this
  // machine that ended without letting go is taken over, however old.
  auto lock = std::make_unique<QLockFile>(QString::fromLatin1(kLockName));
  lock->setStaleLockTime(0);
  if (!lock->tryLock(0)) {
    if (busName_) bus.unregisterService(BusName(folder_));
    busName_ = false;
    if (lock->error() != QLockFile::LockFailedError) {
      reason_ = "cannot make the lock file " + std::string(kLockName) + " in " + folder_ +
                (lock->error() == QLockFile::PermissionError ? ": permission denied"
                                                             : ": the folder cannot be written");
      return Claim::kRefused;
    }
    const Claim held = LockHeld(*lock);
    if (held != Claim::kOwner) return held;
  }
  lock_ = std::move(lock);
  if (busName_) {
    auto* adaptor = new ApplicationAdaptor([this](const QVariantMap& data) { BringForward(data); });
    adaptor->setParent(this);
    bus.registerObject(ObjectPath(folder_), QString::fromLatin1(kApplicationInterface), adaptor,
                       QDBusConnection::ExportAllSlots);
  }
  // Without a private runtime folder there is no socket: the bus name and
  // the lock keep the folder one window's.
  const QString socket = SocketName(folder_);
  if (socket.isEmpty()) return Claim::kOwner;
  // The owner before this one is gone: its socket is left over.
  QLocalServer::removeServer(socket);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleWindow::Answer);
  if (!server_.listen(socket))
    std::fprintf(stderr, "korvatmail: cannot answer on %s: %s\n", Text(socket).c_str(),
                 Text(server_.errorString()).c_str());
  return Claim::kOwner;
}

// The lock is someone else's: whose it is decides what this start can do.
SingleWindow::Claim SingleWindow::LockHeld(QLockFile& lock) {
  struct stat file {};
  const bool exists = ::lstat(kLockName, &file) == 0;
  if (exists && file.st_uid != ::getuid()) {
    reason_ = "the folder " + folder_ + " is used by the korvatmail of another user (uid " +
              std::to_string(file.st_uid) + ")";
    return Claim::kOtherSilent;
  }
  qint64 pid = 0;
  QString host, application;
  if (!lock.getLockInfo(&pid, &host, &application)) {
    // Half written and old: what is left of a start that ended while
    // writing it. Taken over; a moment old, asked again.
    if (exists && std::time(nullptr) - file.st_mtime >= kUnreadableLockSeconds &&
        lock.removeStaleLockFile() && lock.tryLock(0))
      return Claim::kOwner;
    retry_ = true;
    reason_ = "another korvatmail works in " + folder_ + " and does not answer";
    return Claim::kOtherSilent;
  }
  if (!host.isEmpty() && host != QSysInfo::machineHostName()) {
    // A shared folder (a home on NFS): whether that window still runs
    // cannot be told from here.
    reason_ = "the folder " + folder_ + " is used by korvatmail on the machine " + Text(host) +
              " (process " + std::to_string(pid) + "); if it no longer runs there, remove " +
              folder_ + "/" + kLockName;
    return Claim::kOtherSilent;
  }
  if (SocketName(folder_).isEmpty()) {
    reason_ = "another korvatmail (process " + std::to_string(pid) + ") works in " + folder_ +
              "; without a session bus or a private runtime folder (XDG_RUNTIME_DIR) it "
              "cannot be asked to come forward";
    return Claim::kOtherSilent;
  }
  if (RaiseOverSocket()) return Claim::kRaisedOther;
  retry_ = true;
  reason_ = "another korvatmail (process " + std::to_string(pid) + ") works in " + folder_ +
            " and does not answer";
  return Claim::kOtherSilent;
}

bool SingleWindow::RaiseOverBus() {
  QDBusMessage call = QDBusMessage::createMethodCall(BusName(folder_), ObjectPath(folder_),
                                                     QString::fromLatin1(kApplicationInterface),
                                                     QStringLiteral("Activate"));
  call << activation_;
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kAnswerMs);
  return reply.type() == QDBusMessage::ReplyMessage;
}

bool SingleWindow::RaiseOverSocket() {
  const QString name = SocketName(folder_);
  if (name.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(kAnswerMs)) return false;
  // The launcher's identifiers go only to this user's window.
  if (!PeerIsThisUser(socket.socketDescriptor())) return false;
  QByteArray line = RaiseLine(activation_);
  // Identifiers too long for a line are left out: the window still comes
  // forward, as for a start without them.
  if (line.size() >= kMaxLineBytes) line = kRaiseWord;
  socket.write(line + '\n');
  if (!socket.waitForBytesWritten(kAnswerMs)) return false;
  while (!socket.canReadLine()) {
    if (socket.bytesAvailable() >= kMaxLineBytes) return false;
    if (!socket.waitForReadyRead(kAnswerMs)) return false;
  }
  return socket.readLine(kMaxLineBytes) == kRaisedLine;
}

void SingleWindow::Answer() {
  while (QLocalSocket* client = server_.nextPendingConnection()) {
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    // Only this user's starts are heard.
    if (!PeerIsThisUser(client->socketDescriptor())) {
      client->abort();
      client->deleteLater();
      continue;
    }
    // At most one line of bounded length, within a bounded time.
    client->setReadBufferSize(kMaxLineBytes);
    QTimer::singleShot(kIdleMs, client, [client] { client->abort(); });
    connect(client, &QLocalSocket::readyRead, client, [this, client] {
      if (!client->canReadLine()) {
        if (client->bytesAvailable() >= kMaxLineBytes) client->abort();
        return;
      }
      const QByteArray line = client->readLine(kMaxLineBytes);
      if (line.startsWith(kRaiseWord)) {
        // "raise" and the launcher's identifiers, if any.
        BringForward(ReadRaiseLine(line.mid(qsizetype(std::strlen(kRaiseWord)))));
        client->write(kRaisedLine);
        client->flush();
      }
      client->disconnectFromServer();
    });
  }
}

void SingleWindow::BringForward(const QVariantMap& data) {
  RaiseWindow(data);
  emit Activated(data);
}

void SingleWindow::RaiseWindow(const QVariantMap& data) {
  QWidget* window = QApplication::activeModalWidget();
  if (!window) {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible()) window = top;
  }
  if (!window) return;
  if (window->isMinimized()) window->showNormal();
  window->raise();
  // Each window system by its own protocol, with the launcher's identifier
  // of the start the user made; nothing of X11 without an X server.
  if (ActivateOnWayland(*window, WaylandActivationToken(data))) return;
  window->activateWindow();
  ActivateOnX11(*window, data.value(QLatin1String(kStartupIdKey)).toString());
}

#include "single_window.moc"
