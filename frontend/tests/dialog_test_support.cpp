#include "dialog_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <filesystem>

#include "clipfile/contract.h"
#include "korvatmail_dlg.h"
#include "mail_routes.h"
#include "preview_window.h"

namespace fs = std::filesystem;

// Looks at the link itself, so a dangling symlink counts as existing; a failed lookup gives false
// instead of throwing.
bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

void InstallStandIn(const std::string& folder) {
  const std::string target = folder + "/" + GeneratorName;
  fs::copy_file(STANDIN_GENERATOR, target, fs::copy_options::overwrite_existing);
  chmod(target.c_str(), 0755);
}

// Each argument ends in a NUL, which keeps empty ones: "-o\0\0a\0" gives "-o", "" and "a". Bytes
// after the last NUL are dropped.
std::vector<std::string> StandInArguments(const std::string& folder) {
  const std::string bytes = testsupport::ReadText(folder + "/standin-args.bin");
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(bytes.substr(start, end - start));
  return args;
}

std::vector<int> ProcessesIn(const std::string& folder) {
  std::error_code error;
  // The cwd links in /proc hold resolved paths, so a folder reached through a symlink would match
  // nothing without this.
  const fs::path wanted = fs::canonical(folder, error);
  std::vector<int> found;
  for (fs::directory_iterator it("/proc", error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    std::error_code gone;
    // A process can end between the listing and this read. Checking gone also matters when folder
    // can't be resolved: wanted is then empty, and so is the result of a failed read.
    if (pid != getpid() && fs::read_symlink(it->path() / "cwd", gone) == wanted && !gone)
      found.push_back(pid);
  }
  return found;
}

// The thread uses the mutex, condition variable and flag at once, so thread_ must stay the last
// member declared in the class.
PipeRescue::PipeRescue(std::vector<std::string> pipes, std::chrono::milliseconds after)
    : thread_([this, pipes = std::move(pipes), after] {
        std::unique_lock<std::mutex> hold(mutex_);
        // True means the object is going before the time was up, and no pipe has been touched.
        if (stop_.wait_for(hold, after, [this] { return stopping_; })) return;
        do {
          for (const std::string& pipe : pipes) {
            // Opening a FIFO for both reading and writing doesn't block on Linux, and it supplies
            // the missing end to an open waiting on either side. The close then lets a reader see
            // end of file if no other writer is left.
            const int fd = open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
          }
        } while (
            !stop_.wait_for(hold, std::chrono::milliseconds(200), [this] { return stopping_; }));
      }) {}

PipeRescue::~PipeRescue() {
  {
    // Setting the flag under the lock keeps the notification from falling between the thread's
    // check and its wait. The lock is released before join, because the thread needs it to leave
    // the wait.
    const std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
}

testing::AssertionResult CopyWorkspaceWithGenerator(const std::string& folder) {
  std::string missing;
  for (const char* name :
       {GeneratorName, TemplateFileName, SoundFileName, StockFaceFileName, FontFileName}) {
    std::error_code error;
    const fs::path from = fs::path(DASEL_WORKSPACE_DIR) / name;
    fs::copy_file(from, fs::path(folder) / name, fs::copy_options::overwrite_existing, error);
    if (error) missing += "\n  " + from.string() + ": " + error.message();
  }
  if (missing.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the build's workspace lacks files (build the daselvideo "
                                        "target and the stock files):"
                                     << missing;
}

testing::AssertionResult RealGeneratorWorks() {
  // Run once per test process; later calls get the same result, a failure included.
  static const testing::AssertionResult works = []() -> testing::AssertionResult {
    testsupport::ScratchDir dir;
    const testing::AssertionResult copied = CopyWorkspaceWithGenerator(dir.path().string());
    if (!copied) return copied;
    const testsupport::ProgramResult run =
        testsupport::RunProgram(dir.path(), {(dir / GeneratorName).string(), "-o", "probe.avi"});
    const size_t size = testsupport::ReadFile(dir / "probe.avi").size();
    if (run.exitCode == 0 && size > 1000000) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "the real generator made no clip in a copy of the workspace: exit status "
           << run.exitCode << ", a clip of " << size << " bytes, output \"" << run.output
           << run.errors << "\"";
  }();
  return works;
}

void TypeText(QWidget* widget, const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, length), Qt::NoModifier);
    // With the loop's own increment this skips a whole pair: for "a" plus one emoji (size 3), i
    // goes 0, 1, 3. A high surrogate at the very end is sent alone.
    i += length - 1;
  }
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value) : name_(name) {
  // saved_ stays empty for an unset variable, so the destructor can tell unset from set but empty.
  // Only the name's pointer is kept, so the string must outlive the object.
  if (qEnvironmentVariableIsSet(name)) saved_ = qgetenv(name);
  qputenv(name, value);
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    qputenv(name_, *saved_);
  else
    qunsetenv(name_);
}

ScopedHome::ScopedHome()
    : homeEnv_("HOME", QByteArray::fromStdString(home_.path().string())),
      configEnv_("XDG_CONFIG_HOME", QByteArray::fromStdString((home_ / ".config").string())),
      dataEnv_("XDG_DATA_HOME", QByteArray::fromStdString((home_ / ".local/share").string())) {
  // Qt reads the settings folder from the environment only once.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString((home_ / ".config").string()));
}

ScopedHome::~ScopedHome() {
  // Settings written after this home is gone would make its folder again.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/nonexistent"));
}

void WhenModalWidget(const char* className, std::function<void(QWidget*)> action) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, className, action] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->inherits(className)) return;
    // Stopped before action runs, since action may enter an event loop where another tick would
    // call it again. deleteLater keeps this lambda and its captures alive until action returns.
    timer->stop();
    timer->deleteLater();
    action(modal);
  });
  timer->start();
}

ProcessResult FakePlatform::RunProcess(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::string& workDir, std::chrono::milliseconds limit,
                                       std::stop_token stop) {
  ++runs;
  runLimit = limit;
  // Once: the hook may start another run, which must not call it again.
  std::function<void()> hook = std::move(whileRunning);
  // A moved-from std::function has an unspecified value, so it is cleared explicitly.
  whileRunning = nullptr;
  if (hook) hook();
  if (!ownFolder_.empty()) return real_.RunProcess(program, args, workDir, limit, std::move(stop));
  // Without an own folder, a temporary platform is built for each run, so the generator is looked
  // for where that run works.
  QtPlatform inWorkspace(workDir.empty() ? real_.CurrentDirectory() : workDir);
  return inWorkspace.RunProcess(program, args, workDir, limit, std::move(stop));
}

void FakePlatform::StartDrag(QMimeData* data) {
  drags.emplace_back(data);
  if (!holdDrags) return;
  QEventLoop loop;
  // The loop lives on this stack frame; the QPointer turns null when it goes, so a late EndDrag
  // only counts.
  dragLoop_ = &loop;
  inDrag = true;
  loop.exec();
  inDrag = false;
}

void FakePlatform::EndDrag() {
  ++dragsEnded;
  if (dragLoop_) dragLoop_->quit();
}

// realMail takes precedence over holdMail, and the request is recorded in either case.
void FakePlatform::ComposeMail(const std::string& file, const QString& subject,
                               std::function<void(const MailHandOver&)> done) {
  mails.push_back({file, subject});
  if (realMail) {
    // The real routes, with the folder's opening recorded.
    ComposeMailThrough(
        MailDesktop::Current(), file, subject,
        [this](const std::string& folder) { return OpenFolder(folder); }, std::move(done));
    return;
  }
  if (holdMail) {
    heldMail = std::move(done);
    return;
  }
  // The answer is copied now, so changing mailAnswer later doesn't affect this request; done runs
  // only after this call has returned.
  QTimer::singleShot(0, qApp, [answer = mailAnswer, done = std::move(done)] { done(answer); });
}

std::optional<std::string> FakePlatform::CopyFile(const std::string& from, const std::string& to) {
  copies.emplace_back(from, to);
  if (failCopies) return "cannot write " + to + ": a failure the test asked for";
  return real_.CopyFile(from, to);
}

std::optional<std::string> FakePlatform::OpenFileDialog(const FileDialogRequest& request) {
  openRequests.push_back(request);
  // The move happens even when the dialog is then cancelled by an empty dialogAnswer. The answer
  // isn't used up and serves later dialogs too.
  if (!dialogMovesTo.empty()) real_.SetCurrentDirectory(dialogMovesTo);
  return dialogAnswer;
}

std::optional<ChosenFile> FakePlatform::SaveFileDialog(const FileDialogRequest& request) {
  saveRequests.push_back(request);
  if (!dialogMovesTo.empty()) real_.SetCurrentDirectory(dialogMovesTo);
  if (!dialogAnswer) return std::nullopt;
  return ChosenFile{*dialogAnswer, dialogFilter};
}

daselexport::ExportResult FakePlatform::ExportClip(const std::string& from, const std::string& to,
                                                   daselexport::ExportFormat format) {
  exports.push_back({from, to, format});
  // exportResult starts as Done, so a test must reset it before exporter or the real export is
  // reached.
  if (exportResult) return *exportResult;
  if (exporter) return ExportWithProgress(nullptr, from, to, format, exporter);
  return real_.ExportClip(from, to, format);
}

PreviewWindow* PreviewOf(const CKorvatmailDlg& dlg) {
  return dlg.findChild<PreviewWindow*>();
}
