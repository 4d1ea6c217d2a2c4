// Bringing a window to the front on X11 as the user's own request, also
// where no window manager handles Qt's request or where one holds it back
// as coming from a program the user is not working with.
#pragma once

#include <QString>

class QWidget;

// The key of the launcher's startup identifier in an activation's platform
// data (the desktop's Activate and the environment's DESKTOP_STARTUP_ID).
inline constexpr const char* kStartupIdKey = "desktop-startup-id";

// Asks the window manager to activate window (_NET_ACTIVE_WINDOW), at the
// time of the user's action that the launcher's startup identifier carries
// ("..._TIME<time>"); without a window manager gives it the input focus
// itself. Nothing outside X11.
void ActivateOnX11(QWidget& window, const QString& startupId);

// The time in a startup identifier, or 0 (the server's current time).
unsigned StartupTime(const QString& startupId);

// Tells the launcher that the start with startupId is over (the startup
// notification's "remove" message): a start that shows no window of its own
// but brings another forward. Nothing outside X11 or without an identifier.
void EndStartupOnX11(const QString& startupId);
