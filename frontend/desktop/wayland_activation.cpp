#include "wayland_activation.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include "x11_activation.h"

namespace {

// Where Qt's xdg-shell integration takes the token from when a window asks
// to be activated (Qt 6.4 to 6.8 alike): it hands the token to the
// compositor and takes the variable out. Without it, Qt asks the compositor
// for a token for the user's last input in the program, which a compositor
// may refuse to a window in the background.
constexpr const char* kTokenVariable = "XDG_ACTIVATION_TOKEN";

}  // namespace

QString WaylandActivationToken(const QVariantMap& data) {
  const QString token = data.value(QLatin1String(kActivationTokenKey)).toString();
  return token.isEmpty() ? data.value(QLatin1String(kStartupIdKey)).toString() : token;
}

bool OnWayland() {
  // "wayland", and the plugin's variants ("wayland-egl", ...).
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool ActivateOnWayland(QWidget& window, const QString& token) {
  if (!OnWayland()) return false;
  QWindow* handle = window.windowHandle();
  if (!handle) return true;
  // Only this start's token: one left over from the program's own start
  // would be spent, or refused, in its place.
  if (token.isEmpty())
    qunsetenv(kTokenVariable);
  else
    qputenv(kTokenVariable, token.toUtf8());
  handle->requestActivate();
  // Read at once; what Qt left would reach the programs this one starts.
  qunsetenv(kTokenVariable);
  return true;
}
