// Which input method framework the dialog talks to where the session names
// none for Qt programs. GNOME carries its input method (IBus) itself and sets
// no QT_IM_MODULE; its compositor offers only the third text-input protocol,
// which Qt speaks from 6.7 on. A Qt before that, natively on Wayland, or
// any Qt on X11 (XWayland included) without a module named, would type
// plain letters where the user's input method converts them. So where the
// session's input method is known and Qt has the module for it, the dialog
// asks for that module, as the desktop's own settings would for a Qt
// program on other desktops.
#pragma once

#include <QString>
#include <QStringList>
#include <QVersionNumber>

// What a session tells of its input method.
struct InputMethodSession {
  QString qtModule;      // QT_IM_MODULE or QT_IM_MODULES, as the user or session set it
  QString gtkModule;     // GTK_IM_MODULE
  QString xModifiers;    // XMODIFIERS ("@im=ibus")
  QString desktop;       // XDG_CURRENT_DESKTOP
  QStringList running;   // the frameworks whose daemon runs for this user ("ibus", "fcitx")
  bool wayland = false;  // Qt will draw natively on Wayland
  QVersionNumber qt;     // the Qt the program runs with
  QStringList modules;   // Qt's input context modules installed ("ibus", "fcitx")
};

// The module to ask for (QT_IM_MODULE), or empty to leave Qt's own choice:
// the session's framework, where none is named, where Qt's own route would
// not reach it, and where the module is installed.
QString ChosenInputMethod(const InputMethodSession& session);

// The session this program runs in: its environment, its daemons, its Qt.
InputMethodSession CurrentInputMethodSession();
