// Stand-ins for the desktop's services on a test's private session bus (the
// one DBUS_SESSION_BUS_ADDRESS names): the portal's Email interface and the
// file manager's ShowItems. Each records what it was asked into a folder.
//
//   standin_desktop_services --portal|--file-manager RECORD [RESPONSE]
//
// The portal answers every request with RESPONSE (default 0, done) through
// the request object's Response signal, and writes RECORD/subject.txt,
// RECORD/parent.txt, RECORD/attachments.txt (how many descriptors came),
// RECORD/attachmentN.bin (the bytes behind descriptor N) and
// RECORD/attachmentN.name (the file it was opened from). The file manager
// appends each URI it is asked to show to RECORD/shown.txt. "ready" on
// standard output says the name is on the bus.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

namespace {

QString g_record;

void Write(const QString& name, const QByteArray& bytes, bool append = false) {
  QFile file(g_record + '/' + name);
  if (file.open(append ? QIODevice::Append : QIODevice::WriteOnly)) file.write(bytes);
}

QByteArray ReadAll(int fd) {
  QByteArray bytes;
  char buffer[65536];
  off_t offset = 0;
  for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, offset)) > 0; offset += n)
    bytes.append(buffer, n);
  return bytes;
}

}  // namespace

class Portal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Email")
 public:
  explicit Portal(uint response) : response_(response) {}

 public Q_SLOTS:
  QDBusObjectPath ComposeEmail(const QString& parentWindow, const QVariantMap& options) {
    Write(QStringLiteral("parent.txt"), parentWindow.toUtf8());
    Write(QStringLiteral("subject.txt"),
          options.value(QStringLiteral("subject")).toString().toUtf8());
    QList<QDBusUnixFileDescriptor> fds;
    const QVariant attached = options.value(QStringLiteral("attachment_fds"));
    if (attached.canConvert<QDBusArgument>()) attached.value<QDBusArgument>() >> fds;
    Write(QStringLiteral("attachments.txt"), QByteArray::number(fds.size()));
    for (qsizetype i = 0; i < fds.size(); ++i) {
      const int fd = fds[i].fileDescriptor();
      Write(QStringLiteral("attachment%1.bin").arg(i), ReadAll(fd));
      Write(
          QStringLiteral("attachment%1.name").arg(i),
          QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget()));
    }
    const QString sender = message().service().mid(1).replace('.', '_');
    const QString handle =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
            .arg(sender, options.value(QStringLiteral("handle_token")).toString());
    // The answer comes after the reply, as the portal's does.
    QTimer::singleShot(0, this, [this, handle] {
      QDBusMessage signal = QDBusMessage::createSignal(
          handle, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
      signal << response_ << QVariantMap();
      QDBusConnection::sessionBus().send(signal);
    });
    return QDBusObjectPath(handle);
  }

 private:
  uint response_;
};

class FileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public Q_SLOTS:
  void ShowItems(const QStringList& uris, const QString&) {
    for (const QString& uri : uris) Write(QStringLiteral("shown.txt"), uri.toUtf8() + '\n', true);
  }
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: %s --portal|--file-manager RECORD [RESPONSE]\n", argv[0]);
    return 2;
  }
  g_record = args[2];
  QDBusConnection bus = QDBusConnection::sessionBus();
  std::unique_ptr<QObject> service;
  QString name;
  QString path;
  if (args[1] == QStringLiteral("--portal")) {
    service = std::make_unique<Portal>(args.size() > 3 ? args[3].toUInt() : 0);
    name = QStringLiteral("org.freedesktop.portal.Desktop");
    path = QStringLiteral("/org/freedesktop/portal/desktop");
  } else {
    service = std::make_unique<FileManager>();
    name = QStringLiteral("org.freedesktop.FileManager1");
    path = QStringLiteral("/org/freedesktop/FileManager1");
  }
  if (!bus.registerObject(path, service.get(), QDBusConnection::ExportAllSlots) ||
      !bus.registerService(name)) {
    std::fprintf(stderr, "cannot serve %s: %s\n", qPrintable(name),
                 qPrintable(bus.lastError().message()));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "standin_desktop_services.moc"
