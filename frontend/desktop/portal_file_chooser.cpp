#include "portal_file_chooser.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDialog>
#include <QRandomGenerator>
#include <QUrl>
#include <QVariantMap>
#include <filesystem>
#include <functional>

#include "desktop_portal.h"
#include "file_names.h"

namespace {

const QString kFileChooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
// A portal that the bus starts on demand may take a while to answer.
constexpr int kCallTimeoutMs = 25000;

// The portal's own form of a type-list entry, a(sa(us)): glob patterns are
// rules of type 0.
struct DBusFilterRule {
  uint type = 0;
  QString pattern;
};
struct DBusFilter {
  QString label;
  QList<DBusFilterRule> rules;
};

}  // namespace

Q_DECLARE_METATYPE(DBusFilterRule)
Q_DECLARE_METATYPE(DBusFilter)

namespace {

QDBusArgument& operator<<(QDBusArgument& out, const DBusFilterRule& rule) {
  out.beginStructure();
  out << rule.type << rule.pattern;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, DBusFilterRule& rule) {
  in.beginStructure();
  in >> rule.type >> rule.pattern;
  in.endStructure();
  return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const DBusFilter& filter) {
  out.beginStructure();
  out << filter.label << filter.rules;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, DBusFilter& filter) {
  in.beginStructure();
  in >> filter.label >> filter.rules;
  in.endStructure();
  return in;
}

void RegisterTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<DBusFilterRule>();
    qDBusRegisterMetaType<QList<DBusFilterRule>>();
    qDBusRegisterMetaType<DBusFilter>();
    qDBusRegisterMetaType<QList<DBusFilter>>();
    return true;
  }();
  (void)registered;
}

DBusFilter ToDBus(const PortalFilter& filter) {
  DBusFilter out{filter.label, {}};
  for (const QString& glob : filter.globs) out.rules.push_back({0, glob});
  return out;
}

// A glob that matches whatever the case of the name: "*.avi" is
// "*.[aA][vV][iI]".
QString AnyCaseGlob(const QString& pattern) {
  QString glob;
  for (const QChar c : pattern) {
    if (c.toLower() != c.toUpper())
      glob += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
    else
      glob += c;
  }
  return glob;
}

// The chooser's bytes of a folder's name, as the portal takes them: the
// name's bytes with a terminating NUL.
QByteArray FolderBytes(const std::string& folder) {
  QByteArray bytes = QByteArray::fromStdString(folder);
  bytes.append('\0');
  return bytes;
}

// Takes the chooser's answer: the Response signal of the request's object.
class ChooserAnswer : public QObject {
  Q_OBJECT

 public:
  explicit ChooserAnswer(std::function<void(uint, const QVariantMap&)> take)
      : take_(std::move(take)) {}

 public Q_SLOTS:
  void Respond(uint code, const QVariantMap& results) { take_(code, results); }

 private:
  std::function<void(uint, const QVariantMap&)> take_;
};

}  // namespace

unsigned PortalFileChooserVersion(const QDBusConnection& bus) {
  if (!bus.isConnected() || !ServiceAvailable(bus, QLatin1String(kPortalService))) return 0;
  QDBusMessage get = QDBusMessage::createMethodCall(
      QLatin1String(kPortalService), QLatin1String(kPortalPath),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << kFileChooserInterface << QStringLiteral("version");
  // The interface is there only with a backend that shows a chooser.
  const QDBusReply<QDBusVariant> version = bus.call(get, QDBus::Block, kCallTimeoutMs);
  return version.isValid() ? version.value().variant().toUInt() : 0;
}

FileDialogKind FileDialogKindFor(const QString& choice, unsigned version) {
  if (choice == QLatin1String("qt") || version == 0) return FileDialogKind::kQt;
  if (choice == QLatin1String("portal")) return FileDialogKind::kPortal;
  return version >= kFileChooserFolderVersion ? FileDialogKind::kPortal : FileDialogKind::kQt;
}

std::vector<PortalFilter> PortalFilters(const std::vector<FileFilter>& filters) {
  std::vector<PortalFilter> out;
  for (const FileFilter& filter : filters) {
    PortalFilter entry{filter.label, {}};
    for (const QString& pattern : filter.patterns) {
      const QString trimmed = pattern.trimmed();
      entry.globs << (trimmed == QLatin1String("*.*") ? QStringLiteral("*") : AnyCaseGlob(trimmed));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

int PortalFilterIndex(const std::vector<FileFilter>& filters, const QString& label) {
  for (std::size_t i = 0; i < filters.size(); ++i)
    if (filters[i].label == label) return int(i);
  return 0;
}

PortalFile PortalChosenFile(const QString& uri, const std::string& documents, bool saving) {
  const QUrl url(uri, QUrl::StrictMode);
  if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty()) {
    const QString shown = url.toDisplayString(QUrl::PreferLocalFile);
    return {{},
            saving
                ? QStringLiteral("「%1」はこのコンピューターの中の場所ではないため、保存できません"
                                 "。このコンピューターのフォルダーを選んでください。")
                      .arg(shown)
                : QStringLiteral("「%1」はこのコンピューターの中のファイルではないため、開けませ"
                                 "ん。このコンピューターのフォルダーにあるファイルを選んでくださ"
                                 "い。")
                      .arg(shown)};
  }
  // The name's own bytes, also those that are not UTF-8.
  const std::string path =
      QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
  const std::string prefix =
      documents.empty() || documents.back() == '/' ? documents : documents + '/';
  if (saving && !documents.empty() && path.compare(0, prefix.size(), prefix) == 0)
    return {{},
            QStringLiteral("「%1」はドキュメントポータルを通した名前で、ファイルの本当の場所がわ"
                           "からないため、保存できません。ほかのフォルダーを選んでください。")
                .arg(DisplayName(path))};
  return {path, {}};
}

PortalAnswer AskPortalFileChooser(QDBusConnection& bus, QWidget* owner,
                                  const FileDialogRequest& request, bool saving) {
  RegisterTypes();
  PortalAnswer answer;
  // Stands for the chooser among the program's windows: modal and never on
  // the screen, so that they take no input until the chooser has answered.
  QDialog wait(owner);
  wait.setAttribute(Qt::WA_DontShowOnScreen);
  wait.setWindowModality(Qt::ApplicationModal);
  const QString title = saving ? QStringLiteral("名前を付けて保存") : QStringLiteral("開く");
  wait.setWindowTitle(title);
  bool over = false;
  const auto end = [&](PortalAnswer::Outcome outcome) {
    if (over) return;
    over = true;
    answer.outcome = outcome;
    wait.done(0);
  };

  ChooserAnswer taker([&](uint code, const QVariantMap& results) {
    const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
    // 1: the user cancelled; 2: the chooser ended some other way.
    if (code != 0 || uris.isEmpty()) {
      end(code == 2 ? PortalAnswer::Outcome::kFailed : PortalAnswer::Outcome::kCancelled);
      return;
    }
    answer.uri = uris.first();
    const QVariant filter = results.value(QStringLiteral("current_filter"));
    if (filter.canConvert<QDBusArgument>())
      answer.filter = qdbus_cast<DBusFilter>(filter.value<QDBusArgument>()).label;
    end(PortalAnswer::Outcome::kChosen);
  });
  QStringList listened;
  const auto listen = [&](const QString& handle) {
    if (handle.isEmpty() || listened.contains(handle)) return;
    listened << handle;
    bus.connect(QString(), handle, QLatin1String(kRequestInterface), QStringLiteral("Response"),
                &taker, SLOT(Respond(uint, QVariantMap)));
  };
  // The answer's object is known before the call, so its answer cannot come
  // before it is listened for.
  const QString token = QStringLiteral("korvatmail%1").arg(QRandomGenerator::global()->generate());
  listen(PortalRequestPath(bus, token));
  // A portal that goes away, or is replaced by another, answers nothing.
  QDBusServiceWatcher gone(QLatin1String(kPortalService), bus,
                           QDBusServiceWatcher::WatchForOwnerChange);
  QObject::connect(&gone, &QDBusServiceWatcher::serviceOwnerChanged, &wait,
                   [&] { end(PortalAnswer::Outcome::kFailed); });

  QList<DBusFilter> filters;
  for (const PortalFilter& filter : PortalFilters(request.filters)) filters << ToDBus(filter);
  QVariantMap options;
  options.insert(QStringLiteral("handle_token"), token);
  options.insert(QStringLiteral("modal"), true);
  if (!filters.isEmpty()) {
    options.insert(QStringLiteral("filters"), QVariant::fromValue(filters));
    options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filters.first()));
  }
  // An empty folder is the working directory, which the portal's process
  // does not share.
  std::error_code error;
  const std::string start =
      request.folder.empty() ? std::filesystem::current_path(error).string() : request.folder;
  if (!start.empty()) options.insert(QStringLiteral("current_folder"), FolderBytes(start));
  if (saving && !request.initialName.isEmpty())
    options.insert(QStringLiteral("current_name"), request.initialName);
  if (!saving) options.insert(QStringLiteral("multiple"), false);

  QDBusMessage call = QDBusMessage::createMethodCall(
      QLatin1String(kPortalService), QLatin1String(kPortalPath), kFileChooserInterface,
      saving ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"));
  call << PortalParentWindow(owner) << title << options;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), &wait);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &wait, [&, watcher] {
    if (watcher->isError()) {
      end(PortalAnswer::Outcome::kFailed);
      return;
    }
    // A portal of an older version names its request's object itself.
    listen(watcher->reply().arguments().value(0).value<QDBusObjectPath>().path());
  });
  if (!over) wait.exec();
  for (const QString& handle : listened)
    bus.disconnect(QString(), handle, QLatin1String(kRequestInterface), QStringLiteral("Response"),
                   &taker, SLOT(Respond(uint, QVariantMap)));
  return answer;
}

#include "portal_file_chooser.moc"
