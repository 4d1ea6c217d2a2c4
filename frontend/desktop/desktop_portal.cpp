/*
 * Opens the session bus, checks whether a service can be reached on it, and builds the two strings
 * that tie a portal request to its parent window and to its answer.
 */
#include "desktop_portal.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QStringList>
#include <QWidget>

QDBusConnection SessionBus(const QString& purpose) {
  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (address.isEmpty()) return QDBusConnection::sessionBus();
  // Qt returns the existing connection for a name already in use, whatever address is passed, so
  // the address is part of the name: a changed variable gets a new connection.
  return QDBusConnection::connectToBus(address,
                                       QStringLiteral("korvatmail %1 %2").arg(purpose, address));
}

bool ServiceAvailable(const QDBusConnection& bus, const QString& name) {
  QDBusConnectionInterface* bus_interface = bus.interface();
  if (bus_interface == nullptr) return false;
  if (bus_interface->isServiceRegistered(name)) return true;
  const QDBusReply<QStringList> activatable =
      bus_interface->call(QStringLiteral("ListActivatableNames"));
  // An error reply counts as not available.
  return activatable.isValid() && activatable.value().contains(name);
}

QString PortalParentWindow(const QWidget* window) {
  // On Wayland the portal takes a handle exported through xdg-foreign, which
  // Qt offers no way to make: there the chooser shows as a window of its own.
  if (window == nullptr || QGuiApplication::platformName() != QStringLiteral("xcb")) return {};
  return QStringLiteral("x11:%1").arg(window->window()->winId(), 0, 16);
}

QString PortalRequestPath(const QDBusConnection& bus, const QString& token) {
  // The unique name :1.42 becomes 1_42: the colon goes and dots turn into underscores.
  const QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("%1/request/%2/%3").arg(QLatin1String(kPortalPath), sender, token);
}
