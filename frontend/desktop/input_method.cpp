#include "input_method.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>

namespace {

// A framework: its module's name for Qt, the names it is known by in the
// session's variables and its daemon, and its module's file.
struct Framework {
  const char* module;
  const char* word;    // in GTK_IM_MODULE and after "@im=" in XMODIFIERS
  const char* daemon;  // the process's name
  const char* plugin;  // in Qt's platforminputcontexts folder
};
constexpr Framework kFrameworks[] = {
    {"ibus", "ibus", "ibus-daemon", "libibusplatforminputcontextplugin.so"},
    {"fcitx", "fcitx", "fcitx5", "libfcitx5platforminputcontextplugin.so"},
};

// The first Qt with the third text-input protocol, which reaches the input
// method through any compositor that offers it.
const QVersionNumber kTextInputV3Qt(6, 7);

QString Env(const char* name) {
  return qEnvironmentVariable(name);
}

}  // namespace

QString ChosenInputMethod(const InputMethodSession& session) {
  if (!session.qtModule.isEmpty()) return {};
  // Named by the session's variables, else the one whose daemon runs (GNOME
  // starts IBus itself and names it nowhere); of two that run, GNOME's is
  // IBus, and elsewhere the one started is Fcitx (KWin starts it as its
  // input method while IBus may be there unused).
  QString chosen;
  for (const Framework& f : kFrameworks) {
    const QString word = QLatin1String(f.word);
    if (session.gtkModule.startsWith(word) ||
        session.xModifiers.contains(QStringLiteral("@im=") + word))
      chosen = QLatin1String(f.module);
  }
  const bool gnome = session.desktop.split(QLatin1Char(':')).contains(QStringLiteral("GNOME"));
  if (chosen.isEmpty() && session.running.size() > 1)
    chosen = gnome ? QStringLiteral("ibus") : QStringLiteral("fcitx");
  if (chosen.isEmpty() && session.running.size() == 1) chosen = session.running.front();
  if (chosen.isEmpty()) return {};
  // Natively on Wayland a Qt with the third text-input protocol reaches it
  // through the compositor, which places its candidate window.
  if (session.wayland && session.qt >= kTextInputV3Qt) return {};
  // A module that is not there would take Qt's own route away too.
  return session.modules.contains(chosen) ? chosen : QString();
}

InputMethodSession CurrentInputMethodSession() {
  InputMethodSession session;
  session.qtModule = Env("QT_IM_MODULES");
  if (session.qtModule.isEmpty()) session.qtModule = Env("QT_IM_MODULE");
  session.gtkModule = Env("GTK_IM_MODULE");
  session.xModifiers = Env("XMODIFIERS");
  session.desktop = Env("XDG_CURRENT_DESKTOP");
  session.qt = QLibraryInfo::version();
  const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
  for (const Framework& f : kFrameworks)
    if (QFileInfo::exists(plugins + QStringLiteral("/platforminputcontexts/") +
                          QLatin1String(f.plugin)))
      session.modules << QLatin1String(f.module);
  // Qt draws on Wayland where it is asked to, or, unasked, where the
  // session has a compositor and Qt its Wayland platform.
  const QString platform = Env("QT_QPA_PLATFORM");
  session.wayland =
      platform.startsWith(QStringLiteral("wayland")) ||
      (platform.isEmpty() && !Env("WAYLAND_DISPLAY").isEmpty() &&
       QFileInfo::exists(plugins + QStringLiteral("/platforms/libqwayland-generic.so")));
  // The daemons that run as this user.
  const QDir proc(QStringLiteral("/proc"));
  for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (!pid.front().isDigit()) continue;
    const QFileInfo entry(proc.filePath(pid));
    if (entry.ownerId() != ::getuid()) continue;
    QFile comm(proc.filePath(pid) + QStringLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly)) continue;
    const QByteArray name = comm.readLine().trimmed();
    for (const Framework& f : kFrameworks)
      if (name == f.daemon && !session.running.contains(QLatin1String(f.module)))
        session.running << QLatin1String(f.module);
  }
  return session;
}
