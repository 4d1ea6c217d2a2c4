// Bringing a window to the front on Wayland as the user's own request: the
// compositor activates a window for the activation token that the launcher
// gave the start the user made (xdg-activation), and without one may only
// mark the window as wanting attention ("is ready").
#pragma once

#include <QString>
#include <QVariantMap>

class QWidget;

// The key of the launcher's activation token in an activation's platform
// data (the desktop's Activate and the environment's XDG_ACTIVATION_TOKEN).
inline constexpr const char* kActivationTokenKey = "activation-token";

// The token that the start data describes carries for Wayland: its
// activation token, else its startup identifier, which is where a GTK 3
// launcher on some desktops puts the compositor's token.
QString WaylandActivationToken(const QVariantMap& data);

// Whether the program's windows are on a Wayland compositor.
bool OnWayland();

// Asks the compositor to activate window with token (none: Qt's own
// request). False, and nothing done, outside Wayland.
bool ActivateOnWayland(QWidget& window, const QString& token);
