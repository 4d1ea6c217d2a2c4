#include "single_window.h"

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
#include <QThread>
#include <QWidget>
#include <cstring>

#include "x11_activation.h"

namespace {

constexpr const char* kApplicationInterface = "org.freedesktop.Application";
// How long a later start waits for the owner to answer.
constexpr int kAnswerMs = 5000;
// How long it waits before asking again an owner that did not answer.
constexpr int kRetryMs = 200;
constexpr const char* kRaiseWord = "raise";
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
  using QObject::QObject;

 public slots:
  void Activate(const QVariantMap& data) { SingleWindow::RaiseWindow(data); }
  void Open(const QStringList&, const QVariantMap& data) { SingleWindow::RaiseWindow(data); }
  void ActivateAction(const QString&, const QVariantList&, const QVariantMap& data) {
    SingleWindow::RaiseWindow(data);
  }
};

}  // namespace

QVariantMap ActivationData() {
  QVariantMap data;
  const QByteArray startup = qgetenv("DESKTOP_STARTUP_ID");
  if (!startup.isEmpty()) data.insert(QLatin1String(kStartupIdKey), QString::fromUtf8(startup));
  const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
  if (!token.isEmpty()) data.insert(QStringLiteral("activation-token"), QString::fromUtf8(token));
  return data;
}

QString SingleWindow::BusName(const std::string& folder) {
  return QStringLiteral("io.github.daselvideo.korvatmail.") + FolderKey(folder);
}

QString SingleWindow::ObjectPath(const std::string& folder) {
  return QStringLiteral("/io/github/daselvideo/korvatmail/") + FolderKey(folder);
}

QString SingleWindow::SocketName(const std::string& folder) {
  // In the user's own runtime folder where there is one.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  const QString name = QStringLiteral("korvatmail-") + FolderKey(folder);
  return runtime.isEmpty() ? name : QDir(runtime).filePath(name);
}

SingleWindow::SingleWindow(const std::string& folder, QVariantMap activation)
    : folder_(folder), activation_(std::move(activation)) {}

SingleWindow::~SingleWindow() {
  server_.close();
  if (busName_) QDBusConnection::sessionBus().unregisterService(BusName(folder_));
}

SingleWindow::Claim SingleWindow::Take() {
  // Two starts at once (a menu entry clicked twice): the owner may not yet
  // answer when the other asks, so the other asks again for a while.
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    const Claim claim = TryTake();
    if (claim != Claim::kOtherSilent || waited.elapsed() >= kAnswerMs) return claim;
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
    if (!busName_) return RaiseOverBus() ? Claim::kRaisedOther : Claim::kOtherSilent;
  }
  // The lock is held until the program ends; one left by a program that
  // ended without letting go is taken over, however old.
  auto lock =
      std::make_unique<QLockFile>(QDir(QFile::decodeName(QByteArray::fromStdString(folder_)))
                                      .filePath(QStringLiteral(".korvatmail.lock")));
  lock->setStaleLockTime(0);
  if (!lock->tryLock(0)) {
    if (busName_) bus.unregisterService(BusName(folder_));
    busName_ = false;
    return RaiseOverSocket() ? Claim::kRaisedOther : Claim::kOtherSilent;
  }
  lock_ = std::move(lock);
  if (busName_) {
    auto* adaptor = new ApplicationAdaptor(this);
    bus.registerObject(ObjectPath(folder_), QString::fromLatin1(kApplicationInterface), adaptor,
                       QDBusConnection::ExportAllSlots);
  }
  // The owner before this one is gone: its socket is left over.
  const QString socket = SocketName(folder_);
  QLocalServer::removeServer(socket);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleWindow::Answer);
  server_.listen(socket);
  return Claim::kOwner;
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
  QLocalSocket socket;
  socket.connectToServer(SocketName(folder_));
  if (!socket.waitForConnected(kAnswerMs)) return false;
  const QString startup = activation_.value(QLatin1String(kStartupIdKey)).toString();
  QByteArray line = kRaiseWord;
  if (!startup.isEmpty()) line += ' ' + startup.toUtf8();
  socket.write(line + '\n');
  if (!socket.waitForBytesWritten(kAnswerMs)) return false;
  while (!socket.canReadLine())
    if (!socket.waitForReadyRead(kAnswerMs)) return false;
  return socket.readLine() == kRaisedLine;
}

void SingleWindow::Answer() {
  while (QLocalSocket* client = server_.nextPendingConnection()) {
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QLocalSocket::readyRead, client, [client] {
      if (!client->canReadLine()) return;
      const QByteArray line = client->readLine();
      if (line.startsWith(kRaiseWord)) {
        // "raise" and the launcher's startup identifier, if any.
        QVariantMap data;
        const QByteArray startup = line.mid(qsizetype(std::strlen(kRaiseWord))).trimmed();
        if (!startup.isEmpty())
          data.insert(QLatin1String(kStartupIdKey), QString::fromUtf8(startup));
        RaiseWindow(data);
        client->write(kRaisedLine);
        client->flush();
      }
      client->disconnectFromServer();
    });
  }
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
  window->activateWindow();
  ActivateOnX11(*window, data.value(QLatin1String(kStartupIdKey)).toString());
}

#include "single_window.moc"
