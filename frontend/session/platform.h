// The services of the desktop that the dialog uses, behind one interface so
// that the dialog's logic runs against test doubles without a screen.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "export_clip.h"

class QMimeData;

// Why a child process was ended before it ended by itself.
enum class ProcessStop {
  kNone,       // it ended by itself
  kTimeLimit,  // it ran longer than it was given
  kAsked,      // it was asked to stop (the window it ran for closed)
};

// What became of one child process.
struct ProcessResult {
  bool started = false;  // false: the program was not found or could not be started
  int exitCode = -1;     // the exit status; 128 + signal number for a killed process
  std::string output;    // everything the child wrote on its standard output
  ProcessStop stopped = ProcessStop::kNone;
};

// One entry of a file dialog's type list: the text shown and the name
// patterns ("*.avi") it lets through.
struct FileFilter {
  QString label;
  QStringList patterns;
};

// One file dialog's settings: its type list (the first entry chosen at
// first), the extension (no dot) a name typed without one gets when the
// chosen entry names none, the name offered, and the folder it opens in
// (the bytes of its name; empty: the working directory).
struct FileDialogRequest {
  std::vector<FileFilter> filters;
  QString defaultExtension;
  QString initialName;
  std::string folder;
};

// The extension (no dot) that a name typed without one gets under the
// request's filter number index: the filter's own when its first pattern is
// "*.ext", else the request's default extension.
inline QString FilterExtension(const FileDialogRequest& request, int index) {
  if (index >= 0 && std::size_t(index) < request.filters.size() &&
      !request.filters[std::size_t(index)].patterns.isEmpty()) {
    const QString first = request.filters[std::size_t(index)].patterns.first().trimmed();
    if (first.startsWith(QStringLiteral("*.")) && first.size() > 2 &&
        !first.mid(2).contains(QLatin1Char('*')) && !first.mid(2).contains(QLatin1Char('?')))
      return first.mid(2);
  }
  return request.defaultExtension;
}

// The file the user chose in a save dialog, and the number of the filter
// that was chosen with it (0 for the first of the request).
struct ChosenFile {
  std::string path;
  int filter = 0;
};

// What a line for a screen reader tells: something that happened (a new
// clip, a save, a refused key), or how the edits stand now (a mode's line,
// a count), which a newer line of that kind makes out of date.
enum class NewsKind { kEvent, kState };

// How a file was handed to the mail program.
enum class MailRoute {
  kPortal,    // the desktop portal's Email interface (in a sandbox, or where it attaches)
  kXdgEmail,  // xdg-email (a mail program that takes attachments)
  kBrowser,   // the mailto handler is a web browser/webmail: a compose page at most, no attachment
  kFileManager,  // no composer: the file shown in the file manager
  kFolder,       // no composer: its folder opened
  kNone,         // nothing could be done
};
// Said when no mail program's new message could be opened.
inline constexpr const char* kComposerNotOpened = "メールの作成画面を開けませんでした。";
// Said when the desktop's opener ended well but started no mail program.
inline constexpr const char* kNoMailProgram = "メールソフトが見つかりませんでした。";
// Said when the mail program it started ended at once, without a window to show.
inline constexpr const char* kMailProgramEnded = "メールソフトが起動してすぐに終了しました。";

struct MailHandOver {
  MailRoute route = MailRoute::kNone;
  // The program the file went to, as the user knows it ("Thunderbird"); may be empty.
  QString program;
  QString problem;  // when no compose window came up: why, in Japanese
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Starts program (a bare name is looked up in the program's own folder,
  // then workDir, then PATH) with args, the bytes of each passed unchanged,
  // in workDir, and waits for it while the windows keep painting. User input
  // is held back until the child has ended. A child still running after limit,
  // or when stop is asked for, is ended then (with what it started); so is one
  // whose program ends meanwhile, however it ends.
  virtual ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& workDir, std::chrono::milliseconds limit,
                                   std::stop_token stop) = 0;

  // The file of the default Mincho (serif Japanese) face, or empty.
  virtual std::string DefaultMinchoFile() = 0;
  // The Japanese user-interface face for the dialog.
  virtual QFont DialogFont(int pointSize) = 0;

  // Copies from to to, replacing a file of that name. Nothing on success,
  // else why it failed (one line, with the system's reason); a failed copy
  // leaves an existing target as it was.
  virtual std::optional<std::string> CopyFile(const std::string& from, const std::string& to) = 0;

  // What asks the user something, or shows how far a piece of work is,
  // shows over the program's window in front, modal to it.

  // Modal file dialogs; the chosen path, or nothing when cancelled.
  virtual std::optional<std::string> OpenFileDialog(const FileDialogRequest& request) = 0;
  // The save dialog follows the chosen filter: a name typed without an
  // extension gets that filter's (FilterExtension).
  virtual std::optional<ChosenFile> SaveFileDialog(const FileDialogRequest& request) = 0;

  // Exports the clip at from to to in format on a worker thread, while a
  // modal progress dialog with a Cancel button shows and the windows keep
  // painting. The file appears complete or not at all.
  virtual daselexport::ExportResult ExportClip(const std::string& from, const std::string& to,
                                               daselexport::ExportFormat format) = 0;

  // A modal message box with an OK button only and no icon; detail, when
  // given, is shown in smaller type under the text.
  virtual void MessageBox(const QString& text, const QString& caption,
                          const QString& detail = {}) = 0;
  // A modal question with Yes and No buttons, No chosen at first; true when
  // the user answers Yes.
  virtual bool Confirm(const QString& text, const QString& caption) = 0;

  // Says text to a screen reader (in the words of the hint line) as being about
  // the control that has the focus in the program's window; the visible hint
  // line is set by the dialog separately. Lines that come in quick succession
  // are each said, in the order they came, but for a state line that a newer
  // one finds still waiting: that one takes its place.
  virtual void Announce(const QString& text, NewsKind kind) = 0;

  // Shows folder (the bytes of its name) in the desktop's file manager.
  // False when nothing could be asked to show it.
  virtual bool OpenFolder(const std::string& folder) = 0;
  // Drags data (taken over) from the program's window until it is dropped
  // or given up.
  virtual void StartDrag(QMimeData* data) = 0;
  // Gives up a drag under way (started by StartDrag), so that it returns; as
  // when the window it came from closes while a drop target does not answer.
  virtual void EndDrag() = 0;

  // Hands file (absolute path) to the user's mail program as a new message with subject. Returns at
  // once: never holds user input; done is called exactly once, on the GUI thread, when the
  // hand-over is over (the mail program was started/asked, or it failed).
  virtual void ComposeMail(const std::string& file, const QString& subject,
                           std::function<void(const MailHandOver&)> done) = 0;

  virtual std::string CurrentDirectory() = 0;
  virtual bool SetCurrentDirectory(const std::string& path) = 0;
};
