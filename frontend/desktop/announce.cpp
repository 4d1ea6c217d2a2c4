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
#include <algorithm>
#include <deque>
#include <utility>

// How the line reaches the reader. Qt 6.8 has an announcement of its own,
// which its AT-SPI bridge passes on as such; a screen reader speaks it
// whatever has the focus.
//
// Before it, the reader (Orca) is told the line as a change of the focused
// object's accessible description, whose new text it speaks. Qt 6.4's AT-SPI
// bridge sends that event with a reference to the object in place of the
// text, which the reader cannot speak. So the event is sent here, as the
// bridge would send it, on the bridge's own connection to the accessibility
// bus (the object's events must come from the application that owns it), with
// the text. The control itself is left as it is. A reader may drop a queued
// event once a newer one of the same kind about the same object comes in, so
// nothing follows the line straight away: the control's own description is
// told again only once the focus has left it and the bridge has said so, for
// a reader that keeps the last description it was told (AT-SPI's client
// library caches it) not to read the line again when it comes back.
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#define KORVAT_QT_ANNOUNCES 1
#include <QAccessibleAnnouncementEvent>
#else
#define KORVAT_QT_ANNOUNCES 0
#endif

namespace {

// How long the keyboard stays quiet before a line is said: long enough for
// the reader to have echoed the key and begun on what it moved to. A line
// also follows the one before by as long, so that the reader has taken the
// one before off its queue before the next of its kind comes in.
constexpr qint64 kQuietMs = 500;

#if KORVAT_QT_ANNOUNCES

// Says text about the object behind focus, after what the reader is saying
// (the event's default politeness).
bool Say(QWidget* focus, const QString& text) {
  QAccessibleAnnouncementEvent event(focus, text);
  QAccessible::updateAccessibility(&event);
  return true;
}

#else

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

// Tells the reader that the description of the object behind widget is now
// text. False when there is no bridge to send it on.
bool SendDescriptionChange(QWidget* widget, const QString& text) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
  if (!iface) return false;
  static const bool registered = [] {
    qDBusRegisterMetaType<ObjectReference>();
    return true;
  }();
  (void)registered;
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

bool Say(QWidget* focus, const QString& text) {
  return SendDescriptionChange(focus, text);
}

// The control's own description, told again.
void Restore(QWidget* widget) {
  if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget))
    SendDescriptionChange(widget, iface->text(QAccessible::Description));
}

#endif

// The lines not yet said, when the keyboard was last used and when the last
// line was said.
class Announcer : public QObject {
 public:
  static Announcer& Instance() {
    static QPointer<Announcer> instance;
    if (!instance) instance = new Announcer(qApp);
    return *instance;
  }

  void Announce(const QString& text, bool stateLine) {
    if (text.trimmed().isEmpty() || !QAccessible::isActive()) return;
    if (stateLine && !lines_.empty() && lines_.back().stateLine)
      lines_.back().text = text;
    else
      lines_.push_back({text, stateLine});
    Schedule();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
        sinceKey_.restart();
        if (!lines_.empty()) Schedule();
        break;
      case QEvent::WindowActivate:
        if (!lines_.empty()) Schedule();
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
#if !KORVAT_QT_ANNOUNCES
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { FocusChanged(now); });
#endif
  }

  // How long until the next line may be said.
  qint64 Wait() const {
    qint64 wait = kQuietMs - sinceKey_.elapsed();
    if (sinceLine_.isValid()) wait = std::max(wait, kQuietMs - sinceLine_.elapsed());
    return std::max<qint64>(wait, 0);
  }

  void Schedule() {
    timer_.start(int(Wait()));
  }

  void SayIfDue() {
    if (lines_.empty()) return;
    if (Wait() > 0) {
      Schedule();
      return;
    }
    // No window of the program active: the reader follows the focus
    // elsewhere. The lines wait for a window's return (WindowActivate).
    QWidget* window = QApplication::activeWindow();
    if (!window) return;
    QWidget* focus = window->focusWidget() ? window->focusWidget() : window;
    const QString text = lines_.front().text;
    lines_.pop_front();
    sinceLine_.start();
    if (QAccessible::isActive() && Say(focus, text)) {
#if !KORVAT_QT_ANNOUNCES
      told_ = focus;
#endif
    }
    if (!lines_.empty()) Schedule();
  }

#if !KORVAT_QT_ANNOUNCES
  // Gives a control that was told a line its own description back once the
  // focus has left it: after the bridge's own events about the move, which
  // it sends once the focus has changed.
  void FocusChanged(QWidget* now) {
    if (!told_ || now == told_) return;
    QPointer<QWidget> left = std::exchange(told_, nullptr);
    QTimer::singleShot(0, this, [left] {
      if (left) Restore(left);
    });
  }

  QPointer<QWidget> told_;
#endif

  struct Line {
    QString text;
    bool stateLine;
  };
  std::deque<Line> lines_;
  QElapsedTimer sinceKey_;
  QElapsedTimer sinceLine_;  // invalid until a line is said
  QTimer timer_;
};

}  // namespace

void AnnounceToScreenReader(const QString& text, bool stateLine) {
  Announcer::Instance().Announce(text, stateLine);
}
