// The dialog's clip without its widgets: the generator's runs in the work
// folder and what a failed one means to the user, the clip they leave there,
// where and how Save writes it, and its hand-over to the mail program. The
// dialog shows what it tells.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "export_clip.h"
#include "face_picture.h"
#include "generator_command.h"
#include "hint_text.h"
#include "notice.h"
#include "platform.h"
#include "work_folder.h"

class ClipShare;

// What became of one Create.
struct RunOutcome {
  bool started = false;          // the generator ran; the work folder's clip is the one to offer
  std::optional<Notice> notice;  // why there is no new clip, if there is none
  bool timedOut = false;         // the run was ended at its time limit (said on the hint line)
};

// How long a run of the generator may take: it makes a clip in well under a
// second, so one still running after this waits on something that will not
// come (a pipe or a device under one of its files' names) and is ended.
inline constexpr std::chrono::seconds kRunTimeLimit{30};

// Where Save writes the clip and how: a typed .mp4 or .webm exports to that
// format, a typed .avi copies; any other name takes the chosen filter's way,
// and a name without an extension also gets the filter's extension, as does
// a name of any other type under the AVI filter.
struct SaveTarget {
  std::string path;
  std::optional<daselexport::ExportFormat> format;  // none: copy the AVI
};

// What became of one Save.
struct SaveOutcome {
  std::string savedTo;           // the file written; empty when nothing was
  std::optional<Notice> notice;  // a failure, a cancelled export, or nothing to save yet
};

// Save's file dialog: its type list, the extension of a bare name and the
// offered name. The folder is the session's (ClipSession::SaveFolder).
FileDialogRequest SaveDialogRequest();
SaveTarget ChooseSaveTarget(const ChosenFile& chosen);
// Why Save must not write path: it is one of the work folder's own files
// (the stock files, the font, the clip itself), by its folder and name or as
// the same file; nothing when it may.
std::optional<QString> ForbiddenSaveTarget(const std::string& path, const std::string& workFolder);

// What the session is busy with.
enum class SessionWork {
  kNone,
  kRun,   // the generator runs
  kSave,  // Save's file dialog, copy or export
  kSend,  // the mail's export, then the hand-over to the mail program
};

// How the session's work shows while it lasts: a run holds the user's
// input back until it ends, and the hand-over to the mail program goes on
// in the background while the user may go on; Save's file dialog and an
// export's progress dialog show for themselves.
enum class WorkShown { kNone, kHoldsInput, kInBackground };

// What the dialog shows of the session: which edits and buttons can be
// used, and how its work shows. The dialog sets no enabled state of its own.
struct SessionState {
  bool messageEdit = false;   // the message edit: the message mode is checked
  bool pictureEdits = false;  // the file edit and Browse: the bitmap mode is checked
  bool clipUsable = false;    // Play, Save and Send: a run has started
  WorkShown work = WorkShown::kNone;
  bool operator==(const SessionState&) const = default;
};

// What a marking mode opens in the dialog, and what is said when the user
// chooses it (before the hint line of the mode).
struct ModeControls {
  bool messageEdit = false;
  bool pictureEdits = false;  // the file edit and Browse
  QString news;
};
ModeControls ControlsOfMode(MarkMode mode);

// The message edit's composition as the hint line counts it.
struct MessageComposition {
  std::optional<QString> composed;  // the text with the composition, while there is one
  QString warning;                  // what its commit would leave out, or empty
};

// The clip of one dialog: the generator's runs in the work folder, the clip
// they leave there, Save, the clip's MP4 for mail, drag and copy, and the
// hand-over to the mail program. One thing at a time: while it is busy,
// further requests are ignored. It tells the dialog what became of each
// through its signals.
class ClipSession : public QObject {
  Q_OBJECT
 public:
  ClipSession(Platform& platform, WorkPlace place);

  const WorkPlace& Place() const { return place_; }
  // The clip the generator last made: temp.avi in the work folder.
  std::string ClipPath() const;
  bool HasClip() const;
  // A file name as the generator reads it: a relative one is in the work folder.
  std::string InWorkFolder(const std::string& path) const;
  // The face argument for the picture at path: the path itself for a BMP
  // the generator reads, else the picture converted into the work folder;
  // or why no clip is to be made with it.
  FaceForRun PrepareFace(const std::string& path) const;
  // A run, a save or a send is under way; what it is.
  bool Busy() const { return work_ != SessionWork::kNone; }
  SessionWork Work() const { return work_; }
  // A run of the generator has started: from then on there is a clip to
  // play, save and send, or a failure to see.
  bool HasRun() const { return hasRun_; }
  SessionState State() const;

  // What the hint line says while the user is in the edits; a picture's
  // path is taken in the work folder.
  QString Hint(HintInput input) const;

  // The edits as the user leaves them, and the hint line they make: each
  // change tells the line again (HintChanged) and, where it is news to a
  // screen reader, says it (News).
  // The checked marking mode.
  void SetMode(MarkMode mode);
  MarkMode Mode() const { return mode_; }
  // The message edit's text has changed, and so the composition counted.
  void SetMessage(const QString& text, const MessageComposition& composition);
  // The input method's composition has changed.
  void SetComposition(const MessageComposition& composition);
  // The message edit refused a key, or left part of a commit out: why.
  void RefuseKey(const QString& reason);
  // The file edit's text.
  void SetPictureText(const QString& shown);
  // Tells the hint line of the edits again, as when the user goes on after
  // an action's notice.
  void ShowEditHint();
  // The first hint line: the mode's, then why the dialog does not work
  // where it was started (until the next change).
  void ShowStartHint();
  // The hint line as last told, and its link: opens the folder it names.
  const HintNotice& HintShown() const { return hint_; }
  void OpenHintFolder() const;

  // The clip on show as an MP4 for mail, drag and copy.
  ClipShare& Share() { return *share_; }

  // Browse: asks for a picture, in the work folder first. The working
  // directory is the same afterwards, whatever the file dialog did.
  std::optional<std::string> ChoosePicture();
  // The bytes of the picture's path that the file edit shows as shown: as
  // Browse chose it, unless edited since (a name that is not UTF-8 shows
  // with replacement characters).
  std::string PicturePath(const QString& shown) const;

  // Create: prepares the face of bitmap mode (a picture that cannot be used
  // is said in a message box and makes no clip), then runs the generator.
  // Ignored while busy.
  void Create(MarkMode mode, const QString& message, const std::string& picturePath);

  // Runs the generator in the work folder for mode, with the message or the
  // face's path, and waits for it while the windows keep painting. Asks the
  // viewers to let go of the clip first (ReleaseClip), and to show it again
  // afterwards (ClipChanged), whatever became of the run. A failure is also
  // said in a message box (Alert); a run that takes longer than its time
  // limit is ended and said on the hint line. A clip file that is not a
  // regular file (a pipe, a device, a folder, or a link to one) is refused
  // before the generator starts: it would wait on it.
  RunOutcome Run(MarkMode mode, const QString& message, const std::string& facePath);
  // The time a run may take (kRunTimeLimit unless changed).
  void SetRunTimeLimit(std::chrono::milliseconds limit) { runTimeLimit_ = limit; }

  // The window closes: a run under way is ended and a drag given up, so that
  // nothing holds the program; nothing more is told of them, and nothing new
  // is started.
  void EndWork();

  // The folder Save opens in. In a workspace, the workspace. In the per-user
  // folder, which nobody looks into, the folder of the last save, else the
  // user's videos folder (made when missing), else the home folder.
  std::string SaveFolder() const;
  // Asks where to save the clip, then copies or exports it there.
  // The working directory is the same afterwards, whatever the file dialog
  // did. A save is also told as a notice, a failure in a message box.
  // Ignored while busy.
  SaveOutcome Save();

  // The clip's MP4 (made now if it is not yet) to the user's mail program
  // as a new message, with the clip's message (or the fixed name) as the
  // subject. Returns once the hand-over has begun; the session stays busy
  // until it is over, then tells which file went to which program.
  // Ignored while busy.
  void Send();

 signals:
  // The clip file is about to be written: let go of it.
  void ReleaseClip();
  // The work folder's clip is to be shown again: a new one, or after a
  // failed run the last one made (or none).
  void ClipChanged();
  // Something for a screen reader to say: the run just ended made a new
  // clip, or the hint line says something new.
  void News(const QString& text, NewsKind kind);
  void BusyChanged(bool busy);
  // What the dialog shows of the session has changed.
  void StateChanged(const SessionState& state);
  // What the hint line shows now: after an edit, or an action's notice.
  void HintChanged(const HintNotice& notice);
  // Something to tell the user in a message box.
  void Alert(const Notice& notice);

 private:
  class BusyScope;
  SaveOutcome SaveNow();
  void SetWork(SessionWork work);
  // Emits StateChanged when the state is not the one last told.
  void TellState();
  // What the hint line says of the edits as they are.
  QString EditHintLine() const;
  // Runs a file dialog and puts the working directory back afterwards.
  template <class FileDialog>
  auto KeepingWorkingDirectory(FileDialog&& dialog);
  void HandedOver(const std::string& file, const MailHandOver& handOver);
  // Tells the hint line next, and says it where it is news.
  void ShowHint(const HintNotice& next);

  Platform& platform_;
  WorkPlace place_;
  SessionWork work_ = SessionWork::kNone;
  bool hasRun_ = false;
  SessionState told_;
  // The bytes of the path that Browse last chose.
  std::string browsedPath_;
  // The edits: the checked mode, the message edit's text as last accepted
  // (while a key is refused the edit holds the text it refuses), its
  // composition, the reason of a refused key, and the file edit's text.
  MarkMode mode_ = MarkMode::kStock;
  QString message_;
  MessageComposition composition_;
  QString refusedKey_;
  QString pictureShown_;
  HintNotice hint_;
  ClipShare* share_;  // a child
  std::chrono::milliseconds runTimeLimit_ = kRunTimeLimit;
  std::stop_source runStop_;  // the run under way's
  // The clip on show as it went to a compose window, if it did.
  struct SentClip {
    std::string file;
    MailHandOver handOver;
  };
  std::optional<SentClip> sent_;
  bool ended_ = false;  // EndWork was called
};
