// The routes by which a file reaches the user's mail program as the
// attachment of a new message, chosen by what the desktop has:
// - in a Flatpak or Snap sandbox, the desktop portal's Email interface;
// - outside, the mailto handler decides: a web browser (or a web handler)
//   gets a compose page at most and the file is shown for a drag, since a
//   mailto: link cannot carry a file; a mail program gets it through
//   xdg-email, which knows how each one takes attachments;
// - the portal outside a sandbox only where its backend is known to attach
//   (not the GTK one, which hands the handler a mailto: link with
//   attachment=, which Thunderbird ignores while the portal answers success);
// - no composer: the file shown in the file manager, or its folder opened;
//   so too when xdg-email ends well but nothing took the request: no
//   program of its own was left running and nothing came onto the session
//   bus (its fallback found nothing), or the program it started died at once.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

class QWidget;

// What the choice of a route reads of the desktop.
struct MailDesktop {
  bool sandboxed = false;               // inside a Flatpak or Snap sandbox
  QStringList desktops;                 // XDG_CURRENT_DESKTOP's names
  std::string path;                     // where the desktop's programs are looked for (PATH)
  std::vector<std::string> dataDirs;    // XDG_DATA_HOME, then XDG_DATA_DIRS
  std::vector<std::string> configDirs;  // XDG_CONFIG_HOME, then XDG_CONFIG_DIRS
  std::string portalsFolder;            // the portal's descriptions of its backends
  // How long a hand-over waits for xdg-email or the portal: xdg-email stays
  // in the foreground while a mail program it started runs (Thunderbird
  // started cold takes 5 to 6 s to show its compose window, and then runs
  // on); by this time the mail program has been started and is on its way.
  int handOverMs = 10000;
  // How long a hand-over lasts at least: xdg-email may end as soon as it
  // has started the mail program (through gio open, as for Evolution), which
  // then takes seconds to show its compose window; a second click meanwhile
  // would be a second message.
  int settleMs = 6000;
  // How long a mail program that xdg-email (or what it goes through) left
  // running must run on to count as started: one that ends within it by a
  // signal or with a failure has not taken the request (a crash on its
  // start). Shorter than settleMs, so that the hand-over takes no longer
  // for it.
  int launchGraceMs = 3000;

  // This session's.
  static MailDesktop Current();
};

// The program that takes mailto: links, from its desktop entry.
struct MailHandler {
  QString name;  // the entry's Name ("Thunderbird"): brand names are not translated
  bool webBrowser = false;
  std::string binary;     // the file name of the program its Exec starts ("sylpheed")
  bool terminal = false;  // it runs in a terminal
};

// The arguments (after the program's own name) that open a new message with
// subject and file attached, for the mail programs that drop the file of a
// mailto: link but take one on their command line; nothing for the others,
// which get the link through xdg-email.
std::optional<std::vector<std::string>> ComposeArguments(const std::string& binary,
                                                         const std::string& file,
                                                         const QString& subject);
// Reads the desktop entry desktopId ("thunderbird.desktop") from the
// applications folders of dataDirs (the first found); nothing when there is
// none. A web browser is an entry in the WebBrowser category, one that takes
// http links, or one that opens a web page (a web application's entry).
std::optional<MailHandler> ReadMailHandler(const std::string& desktopId,
                                           const std::vector<std::string>& dataDirs);

// Xfce's opener (exo-open, through which xdg-email goes there) ignores the
// mailto handler and starts the mail reader chosen in Xfce's own settings:
// MailReader in xfce4/helpers.rc, the first of configDirs that names one,
// described by its helper entry in xfce4/helpers/ of dataDirs. A helper none
// of whose programs is on path is passed over, as the opener does; the
// first that is there is the handler's binary. The
// handler has no name when none is chosen or usable: the opener then asks
// the user.
MailHandler ReadXfceMailReader(const std::vector<std::string>& configDirs,
                               const std::vector<std::string>& dataDirs, const std::string& path);
// Whether the desktop named in XDG_CURRENT_DESKTOP is the one xdg-email
// opens mailto: links through exo-open on.
bool OpensMailThroughXfce(const QStringList& desktops);

// Whether the portal's Email backend for desktops (the first backend
// description in portalsFolder used in one of them that has Email) is one
// known to attach the file itself: KDE's.
bool PortalEmailAttaches(const QStringList& desktops, const std::string& portalsFolder);

// Hands file to the mail program by the first route that desktop has (see
// above); openFolder opens a folder in the file manager. Returns at once;
// done is called once, from the event loop, when the hand-over is over.
void ComposeMailThrough(const MailDesktop& desktop, const std::string& file, const QString& subject,
                        std::function<bool(const std::string&)> openFolder,
                        std::function<void(const MailHandOver&)> done);
