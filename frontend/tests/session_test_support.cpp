/*
 * Helpers and a platform double that let session code run in a test without a user or a desktop.
 * Plain functions install the generator, read back its arguments and look for leftover processes,
 * while small scoped objects set up state in their constructors and undo or retire it in their
 * destructors. The double first records a request, then answers it from fields the test has set or
 * passes it to the real operation. Environment, settings path and working directory belong to the
 * whole process, so tests that change them affect all its threads.
 */
#include "session_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFont>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include "clipfile/contract.h"
#include "file_copy.h"
#include "process_runner.h"
#include "test_support/process.h"

namespace fs = std::filesystem;

// The link itself is looked at, not its target, so a dangling symbolic link still exists.
bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

void InstallStandIn(const std::string& folder) {
  const std::string target = folder + "/" + GeneratorName;
  fs::copy_file(STANDIN_GENERATOR, target, fs::copy_options::overwrite_existing);
  chmod(target.c_str(), 0755);
}

// Each argument ends with a zero byte, so empty ones survive: "a\0\0b\0" gives "a", "" and "b".
// Bytes after the last zero byte are dropped.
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
  // The kernel reports a working directory with its links resolved, so the folder must be resolved
  // too before the two can be equal.
  const fs::path wanted = fs::canonical(folder, error);
  std::vector<int> found;
  for (fs::directory_iterator it("/proc", error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    std::error_code gone;
    // Reading the link fails for a process that has just ended and gives an empty path. That would
    // equal an unresolvable folder's empty path, hence the check of the error as well.
    if (pid != getpid() && fs::read_symlink(it->path() / "cwd", gone) == wanted && !gone)
      found.push_back(pid);
  }
  return found;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  // The condition is tested before the deadline, so it is tried at least once even with a timeout
  // of 0, and once more after the last sleep.
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return true;
}

PipeRescue::PipeRescue(std::vector<std::string> pipes, std::chrono::milliseconds after)
    : thread_([this, pipes = std::move(pipes), after] {
        std::unique_lock<std::mutex> hold(mutex_);
        // True means the object went before the delay was over; the pipes are then never touched.
        if (stop_.wait_for(hold, after, [this] { return stopping_; })) return;
        do {
          for (const std::string& pipe : pipes) {
            // On Linux, opening a FIFO for both directions does not block and supplies the missing
            // peer to whoever waits in open. Closing it lets a blocked reader see the end of the
            // data if no other writer is left. A failed open is simply tried again in the next
            // round.
            const int fd = open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
          }
        } while (
            !stop_.wait_for(hold, std::chrono::milliseconds(200), [this] { return stopping_; }));
      }) {}

PipeRescue::~PipeRescue() {
  {
    // Set under the mutex, the flag cannot change between the thread's test of it and its going to
    // sleep, which would lose the wake-up.
    const std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
}

// Only the pointer to the name is kept, so the name must outlive the object. The optional tells a
// variable that was unset from one that was set but empty.
ScopedEnv::ScopedEnv(const char* name, const QByteArray& value) : name_(name) {
  if (qEnvironmentVariableIsSet(name)) saved_ = qgetenv(name);
  qputenv(name, value);
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    qputenv(name_, *saved_);
  else
    qunsetenv(name_);
}

// The home folder is declared before the three variables, so it exists when their values are built
// and is removed only after they are restored.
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

ProcessResult SessionFakePlatform::RunProcess(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::string& workDir,
                                              std::chrono::milliseconds limit,
                                              std::stop_token stop) {
  ++runs;
  runLimit = limit;
  // Once: the hook may start another run, which must not call it again.
  std::function<void()> hook = std::move(whileRunning);
  // A moved-from function may still hold its target, so it is cleared explicitly. Doing so before
  // the call lets the hook set another one for the next run.
  whileRunning = nullptr;
  if (hook) hook();
  // Found as the program finds it: in its own folder first, by default the
  // folder the run works in.
  const std::string own =
      !ownFolder_.empty() ? ownFolder_ : (workDir.empty() ? CurrentDirectory() : workDir);
  std::optional<std::string> found = LocateProgram(program, own, ProgramSearchPath());
  if (!found) return {};
  // The program sees the name it was asked for as its first argument, not the path where it was
  // found.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return SpawnAndWait(*found, argv, workDir, limit, std::move(stop));
}

QFont SessionFakePlatform::DialogFont(int pointSize) {
  QFont font;
  font.setPointSize(pointSize);
  return font;
}

// Takes ownership of the data and keeps it in the list, so a test can inspect it after the drag.
void SessionFakePlatform::StartDrag(QMimeData* data) {
  drags.emplace_back(data);
  if (!holdDrags) return;
  QEventLoop loop;
  // The guarded pointer becomes null when the local loop is destroyed, so a late EndDrag only
  // counts.
  dragLoop_ = &loop;
  inDrag = true;
  loop.exec();
  inDrag = false;
}

void SessionFakePlatform::EndDrag() {
  ++dragsEnded;
  if (dragLoop_) dragLoop_->quit();
}

void SessionFakePlatform::ComposeMail(const std::string& file, const QString& subject,
                                      std::function<void(const MailHandOver&)> done) {
  mails.push_back({file, subject});
  if (holdMail) {
    heldMail = std::move(done);
    return;
  }
  // The answer is copied now, so a later change to mailAnswer does not affect this mail, and the
  // callback never runs before this call has returned.
  QTimer::singleShot(0, QCoreApplication::instance(),
                     [answer = mailAnswer, done = std::move(done)] { done(answer); });
}

std::optional<std::string> SessionFakePlatform::CopyFile(const std::string& from,
                                                         const std::string& to) {
  copies.emplace_back(from, to);
  if (failCopies) return "cannot write " + to + ": a failure the test asked for";
  return CopyFileReplacing(from, to);
}

std::optional<std::string> SessionFakePlatform::OpenFileDialog(const FileDialogRequest& request) {
  openRequests.push_back(request);
  // The move happens even when the dialog is then cancelled, so relative paths used afterwards
  // resolve against the new folder.
  if (!dialogMovesTo.empty()) SetCurrentDirectory(dialogMovesTo);
  return dialogAnswer;
}

std::optional<ChosenFile> SessionFakePlatform::SaveFileDialog(const FileDialogRequest& request) {
  saveRequests.push_back(request);
  if (!dialogMovesTo.empty()) SetCurrentDirectory(dialogMovesTo);
  if (!dialogAnswer) return std::nullopt;
  return ChosenFile{*dialogAnswer, dialogFilter};
}

daselexport::ExportResult SessionFakePlatform::ExportClip(const std::string& from,
                                                          const std::string& to,
                                                          daselexport::ExportFormat format) {
  exports.push_back({from, to, format});
  // A result is set by default, so nothing is written at the target unless the test clears it.
  if (exportResult) return *exportResult;
  return RealExport(from, to, format);
}

daselexport::ExportResult SessionFakePlatform::RealExport(const std::string& from,
                                                          const std::string& to,
                                                          daselexport::ExportFormat format) {
  if (!exporter)
    return {daselexport::ExportStatus::Failed, "no real export in the session's tests"};
  return exporter(from, to, format, {}, {});
}

std::string SessionFakePlatform::CurrentDirectory() {
  std::error_code error;
  const fs::path current = fs::current_path(error);
  return error ? std::string() : current.string();
}

bool SessionFakePlatform::SetCurrentDirectory(const std::string& path) {
  return !path.empty() && chdir(path.c_str()) == 0;
}
