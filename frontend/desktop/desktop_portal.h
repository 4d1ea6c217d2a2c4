// What every request to the desktop portal (xdg-desktop-portal) shares: the
// session bus, the portal's names, the window a request belongs to and the
// object on which its answer comes.
#pragma once

#include <QDBusConnection>
#include <QString>

class QWidget;

inline constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

// The session bus named by the environment now (the default one when none is
// named), on a connection of its own for purpose.
QDBusConnection SessionBus(const QString& purpose);

// Whether name is on the bus, or the bus can start it.
bool ServiceAvailable(const QDBusConnection& bus, const QString& name);

// The portal's identifier of window's top-level window ("x11:XID"); empty
// where there is none that the portal can place its window over.
QString PortalParentWindow(const QWidget* window);

// The object on which the answer to the request made with token comes.
QString PortalRequestPath(const QDBusConnection& bus, const QString& token);
