// The clip on show as a file to hand on: its MP4 export, named after the
// message and kept in the per-user cache. It is made once per clip, when it
// is first asked for, and reused by mail, drag and copy until a new clip is
// made.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "export_clip.h"
#include "notice.h"
#include "platform.h"

class QMimeData;

// How long an export stays in the cache: older ones are removed at start.
inline constexpr std::chrono::hours kShareLifetime{24 * 7};

// The name (without the extension) of the export of a clip made from the
// message's first word; a fixed name for the stock and bitmap clips and for
// a clip without a message.
QString ShareBaseName(const QString& firstWord);
// text as one safe file name: no folder separators, no characters that
// other systems refuse, no control characters, no leading dot; empty when
// nothing of it is left.
QString SafeFileName(const QString& text);

// The folder of the exports, in the per-user cache.
QString ShareFolder();
// Removes the files in folder (and the folders they leave empty) last
// changed longer than age ago.
void RemoveStaleShares(const QString& folder, std::chrono::seconds age = kShareLifetime);

// The clipboard's and a drag's form of one file: its URI as text/uri-list,
// and "copy" and the URI as x-special/gnome-copied-files.
QMimeData* FileMimeData(const std::string& path);

// An export as the caller gets it: the file, or why there is none.
struct SharedFile {
  daselexport::ExportStatus status = daselexport::ExportStatus::Failed;
  std::string path;     // Done: the MP4
  std::string message;  // Failed: what went wrong
};

class ClipShare : public QObject {
  Q_OBJECT
 public:
  // clip: the clip on show, relative to the working directory.
  ClipShare(Platform& platform, std::string clip, QObject* parent);

  // A new clip is on show, made from the message's first word (empty for
  // the stock and bitmap clips): the next use exports it anew.
  void NewClip(const QString& firstWord);
  // The export's name without the extension.
  const QString& Name() const { return name_; }
  // The mail's subject: the message's first word as typed, or the fixed name.
  const QString& Subject() const { return subject_; }

  // The MP4 of the clip on show: the one made before, or made now in a
  // folder of its own in the cache, with the progress dialog and its Cancel.
  SharedFile Export();

  // There is a clip to hand on.
  bool HasClip() const;

  // The export on the clipboard, or dragged. A failed export is told
  // through Alert; a cancelled one does nothing. The drag is given up when
  // the gesture that began it has ended while the export ran (the button
  // let go): gestureGoesOn, asked once the export is there, says whether it
  // still goes on. A drag started after it would cling to the pointer and
  // drop the file on whatever is clicked next.
  void Copy();
  void Drag(const std::function<bool()>& gestureGoesOn);

 signals:
  // Something to tell the user in a message box.
  void Alert(const Notice& notice);

 private:
  // What tells one clip file from another: a new clip is a new file or at
  // least a new modification time.
  struct Stamp {
    dev_t device;
    ino_t inode;
    off_t size;
    long long modifiedNs;
    bool operator==(const Stamp&) const = default;
  };
  static std::optional<Stamp> StampOf(const std::string& path);
  std::optional<std::string> Ready();
  void ShowFailure(const SharedFile& file);

  Platform& platform_;
  std::string clip_;
  QString name_;
  QString subject_;
  std::string path_;  // the export, while it is the current clip's
  Stamp stamp_{};
};
