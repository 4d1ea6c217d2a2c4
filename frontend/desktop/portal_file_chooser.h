// The desktop's own file chooser through the desktop portal
// (org.freedesktop.portal.FileChooser): GNOME's or GTK's chooser, or KDE's,
// with the request's type list, the type chosen at first, the folder it opens
// in and the name it offers. The chooser runs in the portal's process, so the
// working directory stays as it is; what it returns is checked here (a local
// file, and when saving, a name whose real place is known).
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

class QDBusConnection;
class QWidget;

// The user's choice of file dialog: "qt" for Qt's own, "portal" for the
// desktop's through the portal wherever there is one; unset (or anything
// else), the portal where it keeps every rule of the dialogs, else Qt's.
inline constexpr const char* kFileDialogVariable = "KORVATMAIL_FILE_DIALOG";

enum class FileDialogKind { kQt, kPortal };

// The portal's FileChooser version from which it opens a file in a folder
// that the request names (older ones open wherever the desktop likes).
inline constexpr unsigned kFileChooserFolderVersion = 4;

// The FileChooser version of the portal on bus; 0 when there is none, or no
// backend that offers a chooser.
unsigned PortalFileChooserVersion(const QDBusConnection& bus);

// Which dialog choice (the variable's value) gives with a portal of version
// (0: none).
FileDialogKind FileDialogKindFor(const QString& choice, unsigned version);

// One entry of the portal's type list: its label and glob patterns.
struct PortalFilter {
  QString label;
  QStringList globs;
};

// The request's type list as the portal takes it. Patterns match whatever
// the case of the name, as in Qt's dialog ("*.avi" also finds CLIP.AVI); the
// "*.*" of an entry for all files is every file, one without a dot too.
std::vector<PortalFilter> PortalFilters(const std::vector<FileFilter>& filters);

// The number of the request's filter labelled label; 0 (the first, the
// default) when none is.
int PortalFilterIndex(const std::vector<FileFilter>& filters, const QString& label);

// What a URI that the portal returned names: the bytes of a local file's
// name, or why it cannot be used (text for the user). documents is the
// document portal's folder ($XDG_RUNTIME_DIR/doc): a name there, when saving,
// hides the real place, so that the work folder's own files could be written
// through it; it is refused then and taken as it is when opening.
struct PortalFile {
  std::string path;
  QString refusal;
};
PortalFile PortalChosenFile(const QString& uri, const std::string& documents, bool saving);

// What the portal's chooser answered.
struct PortalAnswer {
  enum class Outcome { kChosen, kCancelled, kFailed } outcome = Outcome::kFailed;
  QString uri;
  QString filter;  // the label of the type chosen with it, when the portal says
};

// Shows the chooser over owner's window, modal to the program's windows,
// and waits for it while the windows keep painting. kFailed: the portal did
// not show it, or went away before answering.
PortalAnswer AskPortalFileChooser(QDBusConnection& bus, QWidget* owner,
                                  const FileDialogRequest& request, bool saving);
