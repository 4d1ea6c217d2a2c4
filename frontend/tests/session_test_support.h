// What the session's tests need beyond the shared test support, none of it a
// widget: the stand-in generator, the environment and home of a test, and a
// Platform double that runs real processes and copies but records and
// scripts what would ask the user something.
#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QMimeData>
#include <QPointer>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "export_clip.h"
#include "platform.h"
#include "test_support/scratch.h"

bool Exists(const std::string& path);

// Installs the stand-in generator as "daselvideo" in folder.
void InstallStandIn(const std::string& folder);
// The arguments that the stand-in received in folder, one string each.
std::vector<std::string> StandInArguments(const std::string& folder);

// The processes other than this one that work in folder (their working
// directory): what a run there left behind. A process that has ended and
// waits to be reaped is not one.
std::vector<int> ProcessesIn(const std::string& folder);

// Runs the event loop until done() holds or timeout has passed; whether it
// holds.
bool WaitFor(const std::function<bool()>& done, int timeoutMs);

// Ends any wait on the named pipes at paths once after has passed, from a
// thread of its own, by opening each for reading and writing and closing it
// again, over and over until the object goes: code that should never wait
// on them then fails its test instead of hanging it.
class PipeRescue {
 public:
  explicit PipeRescue(std::vector<std::string> pipes,
                      std::chrono::milliseconds after = std::chrono::seconds(10));
  ~PipeRescue();
  PipeRescue(const PipeRescue&) = delete;
  PipeRescue& operator=(const PipeRescue&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<QByteArray> saved_;
};

// A fresh home folder for the object's lifetime: HOME and the XDG folders
// point into it, and the user's settings are kept there.
class ScopedHome {
 public:
  ScopedHome();
  ~ScopedHome();
  const std::filesystem::path& path() const { return home_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return home_ / name; }

 private:
  testsupport::ScratchDir home_;
  ScopedEnv homeEnv_;
  ScopedEnv configEnv_;
  ScopedEnv dataEnv_;
};

// Makes the clip at from as format at to, as the export does.
using ExportFunction = std::function<daselexport::ExportResult(
    const std::filesystem::path& from, const std::filesystem::path& to,
    daselexport::ExportFormat format, const daselexport::ProgressCallback& progress,
    std::stop_token stop)>;

// A Platform whose dialogs, message boxes and copies are recorded and
// scripted; processes, copies and the working directory are real unless a
// test replaces them. What shows a window (the export's progress, the real
// mail routes) is left to a derived double that has one.
class SessionFakePlatform : public Platform {
 public:
  struct Box {
    QString text;
    QString caption;
    QString detail;
  };

  // ownFolder: the first folder searched for the generator; by default the
  // folder each run works in, as for a dialog in a workspace beside it.
  explicit SessionFakePlatform(const std::string& ownFolder = {}) : ownFolder_(ownFolder) {}

  ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir, std::chrono::milliseconds limit,
                           std::stop_token stop) override;
  std::string DefaultMinchoFile() override { return minchoFile; }
  QFont DialogFont(int pointSize) override;
  std::optional<std::string> CopyFile(const std::string& from, const std::string& to) override;
  std::optional<std::string> OpenFileDialog(const FileDialogRequest& request) override;
  std::optional<ChosenFile> SaveFileDialog(const FileDialogRequest& request) override;
  // Records the export and gives exportResult; without one, RealExport.
  daselexport::ExportResult ExportClip(const std::string& from, const std::string& to,
                                       daselexport::ExportFormat format) override;
  void MessageBox(const QString& text, const QString& caption, const QString& detail) override {
    boxes.push_back({text, caption, detail});
  }
  // Records the question and gives confirmAnswer.
  bool Confirm(const QString& text, const QString&) override {
    questions.push_back(text);
    return confirmAnswer;
  }
  std::vector<QString> questions;
  bool confirmAnswer = false;
  // Records what would be said to a screen reader.
  void Announce(const QString& text, NewsKind) override { announcements.push_back(text); }
  bool OpenFolder(const std::string& folder) override {
    openedFolders.push_back(folder);
    return true;
  }
  // Records the request and answers it with mailAnswer, from the event loop;
  // with holdMail keeps the answer in heldMail for the test to give.
  void ComposeMail(const std::string& file, const QString& subject,
                   std::function<void(const MailHandOver&)> done) override;
  // Records the drag's data in place of dragging it; with holdDrags, stays
  // in the drag (a local event loop) until EndDrag, as with a drop target that
  // never finishes the drop.
  void StartDrag(QMimeData* data) override;
  void EndDrag() override;
  std::string CurrentDirectory() override;
  bool SetCurrentDirectory(const std::string& path) override;

  // Called once, inside the next RunProcess, before the real process starts.
  std::function<void()> whileRunning;
  int runs = 0;
  // The time limit of the last run.
  std::chrono::milliseconds runLimit{0};

  std::string minchoFile;
  std::vector<std::pair<std::string, std::string>> copies;
  std::vector<QString> announcements;
  bool failCopies = false;

  // The answer of the next file dialog, and a folder the "user" moves to in it.
  std::optional<std::string> dialogAnswer;
  std::string dialogMovesTo;
  std::vector<FileDialogRequest> openRequests;
  std::vector<FileDialogRequest> saveRequests;
  int dialogFilter = 0;  // the filter chosen with the save dialog's answer

  struct Export {
    std::string from;
    std::string to;
    daselexport::ExportFormat format;
  };
  std::vector<Export> exports;
  // The outcome of an export; none: RealExport, through exporter when one
  // is set.
  std::optional<daselexport::ExportResult> exportResult =
      daselexport::ExportResult{daselexport::ExportStatus::Done, {}};
  ExportFunction exporter;

  std::vector<Box> boxes;
  std::vector<std::string> openedFolders;

  std::vector<std::unique_ptr<QMimeData>> drags;
  bool holdDrags = false;
  bool inDrag = false;
  int dragsEnded = 0;

  struct Mail {
    std::string file;
    QString subject;
  };
  std::vector<Mail> mails;
  MailHandOver mailAnswer{MailRoute::kXdgEmail, QStringLiteral("Thunderbird"), {}};
  bool holdMail = false;
  std::function<void(const MailHandOver&)> heldMail;

 protected:
  // The export when no exportResult is set: here exporter, called at once
  // (none set: a failure that says there is no real export here).
  virtual daselexport::ExportResult RealExport(const std::string& from, const std::string& to,
                                               daselexport::ExportFormat format);

 private:
  std::string ownFolder_;
  QPointer<QEventLoop> dragLoop_;
};
