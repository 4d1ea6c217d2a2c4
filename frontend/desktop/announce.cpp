#include "announce.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <utility>

// How the line reaches the reader. A screen reader on the Linux desktop (Orca)
// speaks the new text of a change of the focused object's accessible
// description, taking the text from the event. Qt 6.4's AT-SPI bridge sends
// that event with a reference to the object in place of the text, which the
// reader cannot speak. So the event is sent here, as the bridge would send it,
// on the bridge's own connection to the accessibility bus (the object's
// events must come from the application that owns it), with the text. The
// control itself is left as it is. A second event tells the control's own
// description again, so that a reader that keeps the last description it was
// told (AT-SPI's client library caches it) does not read the line again when
// it comes back to the control: at once when that description is empty, which
// the reader does not speak, else once the focus has moved on, so that it is
// not spoken over the line.

namespace {

// A reference to an accessible object: the bus name of its application and
// its object path, as AT-SPI's events carry it.
struct ObjectReference {
  QString service;
  QDBusObjectPath path;
};

}  // namespace

Q_DECLARE_METATYPE(ObjectReference)

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const ObjectReference& reference) {
  argument.beginStructure();
  argument << reference.service << reference.path;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ObjectReference& reference) {
  argument.beginStructure();
  argument >> reference.service >> reference.path;
  argument.endStructure();
  return argument;
}

// The connection Qt's AT-SPI bridge opens to the accessibility bus, and the
// object paths it gives the accessible objects.
constexpr char kBridgeConnection[] = "a11y";
constexpr char kObjectPathPrefix[] = "/org/a11y/atspi/accessible/";
constexpr char kObjectEvents[] = "org.a11y.atspi.Event.Object";

// How long the keyboard stays quiet before a line is said: long enough for
// the reader to have echoed the key and begun on what it moved to.
constexpr int kQuietMs = 500;

// Tells the reader that the description of the object behind iface is now
// text. False when there is no bridge to send it on.
bool SendDescriptionChange(QAccessibleInterface* iface, const QString& text) {
  QDBusConnection bus(QString::fromLatin1(kBridgeConnection));
  if (!bus.isConnected()) return false;
  const QString path =
      QString::fromLatin1(kObjectPathPrefix) + QString::number(QAccessible::uniqueId(iface));
  QDBusMessage event = QDBusMessage::createSignal(path, QString::fromLatin1(kObjectEvents),
                                                  QStringLiteral("PropertyChange"));
  event << QStringLiteral("accessible-description") << 0 << 0
        << QVariant::fromValue(QDBusVariant(text))
        << QVariant::fromValue(ObjectReference{
               bus.baseService(),
               QDBusObjectPath(QString::fromLatin1(kObjectPathPrefix) + QStringLiteral("root"))});
  return bus.send(event);
}

// The line not yet said, and when the keyboard was last used.
class Announcer : public QObject {
 public:
  static Announcer& Instance() {
    static QPointer<Announcer> instance;
    if (!instance) {
      qDBusRegisterMetaType<ObjectReference>();
      instance = new Announcer(qApp);
    }
    return *instance;
  }

  void Announce(QWidget* window, const QString& text) {
    if (!window || text.trimmed().isEmpty() || !QAccessible::isActive()) return;
    QWidget* top = window->window();
    window_ = top;
    text_ = text;
    Schedule();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
        sinceKey_.restart();
        if (!text_.isEmpty()) Schedule();
        break;
      case QEvent::WindowActivate:
        if (!text_.isEmpty() && watched == window_) Schedule();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  explicit Announcer(QObject* parent) : QObject(parent) {
    sinceKey_.start();
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { SayIfDue(); });
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { FocusChanged(now); });
  }

  void Schedule() {
    const qint64 left = kQuietMs - sinceKey_.elapsed();
    timer_.start(int(left > 0 ? left : 0));
  }

  void SayIfDue() {
    if (text_.isEmpty()) return;
    if (!window_) {
      text_.clear();
      return;
    }
    if (sinceKey_.elapsed() < kQuietMs) {
      Schedule();
      return;
    }
    // An inactive window: the reader follows the focus elsewhere. The line
    // waits for the window's return (WindowActivate).
    if (!window_->isActiveWindow()) return;
    QWidget* focus = window_->focusWidget() ? window_->focusWidget() : window_.data();
    const QString text = std::exchange(text_, QString());
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(focus);
    if (!iface || !QAccessible::isActive()) return;
    if (!SendDescriptionChange(iface, text)) return;
    if (iface->text(QAccessible::Description).isEmpty())
      SendDescriptionChange(iface, QString());
    else
      told_ = focus;
  }

  // Gives a control that was told a line its own description back once the
  // focus has left it.
  void FocusChanged(QWidget* now) {
    if (!told_ || now == told_) return;
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(told_))
      SendDescriptionChange(iface, iface->text(QAccessible::Description));
    told_.clear();
  }

  QPointer<QWidget> window_;
  QPointer<QWidget> told_;
  QString text_;
  QElapsedTimer sinceKey_;
  QTimer timer_;
};

}  // namespace

void AnnounceToScreenReader(QWidget* window, const QString& text) {
  Announcer::Instance().Announce(window, text);
}
