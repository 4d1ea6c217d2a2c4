// Handing a file to the user's mail program: a new message with the file
// attached, through the desktop portal's Email interface where the session
// bus has it, else through xdg-email; where neither works, the file is shown
// in the file manager and the user is told to attach it.
#pragma once

#include <QString>
#include <string>

#include "platform.h"

class ClipShare;
class QWidget;

// How the file was handed on.
enum class MailWay {
  kPortal,       // the portal opened a composer with the file attached
  kXdgEmail,     // xdg-email did
  kFileManager,  // no composer: the file shown in the file manager
  kFolder,       // no composer: its folder opened
  kCancelled,    // the user cancelled the export or the portal's choice
  kNone,         // nothing could be done; the user was told
};

// Opens a new message with file (an absolute path) attached under subject.
// Waits, with the windows painting and user input held back, until the mail
// program has been called. The file-manager ways end with a message box over
// owner saying to attach the file; so does kNone.
MailWay OpenMailComposer(Platform& platform, QWidget* owner, const std::string& file,
                         const QString& subject);

// The clip's export (made now if it is not yet) to a new message, with the
// clip's message (or the fixed name) as the subject. A failed or cancelled export is reported in a
// message box.
MailWay SendClipByMail(ClipShare& share, Platform& platform, QWidget* owner);
