// The dialog's clip without its widgets: the generator's runs in the work
// folder and what a failed one means to the user, the clip they leave there,
// and where and how Save writes it. The dialog shows what it answers.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "export_clip.h"
#include "face_picture.h"
#include "generator_command.h"
#include "platform.h"
#include "work_folder.h"

class QWidget;

// Something to tell the user in a message box.
struct Notice {
  QString text;
  QString detail;  // smaller type under the text; may be empty
};

// What became of one Create.
struct RunOutcome {
  bool started = false;          // the generator ran; the work folder's clip is the one to offer
  std::optional<Notice> notice;  // why there is no new clip, if there is none
};

// Where Save writes the clip and how: a typed .mp4 or .webm exports to that
// format, a typed .avi copies; any other name takes the chosen filter's way,
// and a name without an extension also gets the filter's extension.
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

class ClipSession {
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
  // A run or a save is under way (each keeps the event loop running).
  bool Busy() const { return busy_; }

  // Runs the generator in the work folder for mode, with the message or the
  // picture's path, and waits for it while the windows keep painting.
  RunOutcome Run(MarkMode mode, const QString& message, const std::string& picturePath);

  // The folder Save opens in. In a workspace, the workspace. In the per-user
  // folder, which nobody looks into, the folder of the last save, else the
  // user's videos folder (made when missing), else the home folder.
  std::string SaveFolder() const;
  // Asks over owner where to save the clip, then copies or exports it there.
  // The working directory is the same afterwards, whatever the file dialog did.
  SaveOutcome Save(QWidget* owner);

 private:
  Platform& platform_;
  WorkPlace place_;
  bool busy_ = false;
};
