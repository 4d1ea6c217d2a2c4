#include "process_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>

#include "file_names.h"

extern char** environ;

namespace {

// How often the end of a child is looked for where no pidfd tells it.
constexpr int kFallbackPollMs = 5;

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string Absolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// Reads what is there without blocking; false once the pipe is at its end.
bool ReadAvailable(int fd, std::string& output) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
}

// A descriptor that becomes readable when process pid ends, or -1 where
// the kernel (before 5.3) has none.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

// The children that have a watch, so that a launcher's orphans are told
// from the children this program started itself.
std::mutex watchedMutex;
std::set<pid_t>& Watched() {
  static std::set<pid_t> watched;
  return watched;
}

// Watches one child until it has ended, then reports it and goes. Owned by
// the application object, so that one still running at the program's end is
// let go of (and left running) with it.
class ChildWatch : public QObject {
 public:
  // group: the child leads a process group of its own, which Kill ends whole.
  ChildWatch(pid_t pid, bool group, int output, ProcessEnded ended)
      : QObject(QCoreApplication::instance()),
        pid_(pid),
        group_(group),
        output_(output),
        pidFd_(OpenPidFd(pid)),
        ended_(std::move(ended)) {
    {
      const std::lock_guard lock(watchedMutex);
      Watched().insert(pid_);
    }
    poll_.setInterval(kFallbackPollMs);
    connect(&poll_, &QTimer::timeout, this, &ChildWatch::Reap);
    if (output_ >= 0) {
      fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
      outputReady_ = std::make_unique<QSocketNotifier>(output_, QSocketNotifier::Read);
      connect(outputReady_.get(), &QSocketNotifier::activated, this, [this] {
        if (ReadAvailable(output_, result_.output)) return;
        // The output is at its end: without a pidfd the child is (nearly)
        // done; from then on, or if it has closed its output and runs on, a
        // short poll.
        outputReady_->setEnabled(false);
        if (pidFd_ < 0) {
          Reap();
          if (!finished_) poll_.start();
        }
      });
    }
    if (pidFd_ >= 0) {
      ended_notifier_ = std::make_unique<QSocketNotifier>(pidFd_, QSocketNotifier::Read);
      connect(ended_notifier_.get(), &QSocketNotifier::activated, this, &ChildWatch::Reap);
    } else if (output_ < 0) {
      poll_.start();
    }
    result_.started = true;
  }
  ~ChildWatch() override {
    if (output_ >= 0) close(output_);
    if (pidFd_ >= 0) close(pidFd_);
  }

  // Kills the child (its whole group, when it leads one); its end is then
  // reported as any other. Nothing once it has been reaped, when its number
  // may be another process's.
  void Kill() {
    if (finished_) return;
    kill(group_ ? -pid_ : pid_, SIGKILL);
  }

 private:
  void Reap() {
    if (finished_) return;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR)) return;
    finished_ = true;
    {
      const std::lock_guard lock(watchedMutex);
      Watched().erase(pid_);
    }
    poll_.stop();
    if (ended_notifier_) ended_notifier_->setEnabled(false);
    if (outputReady_) outputReady_->setEnabled(false);
    if (output_ >= 0) ReadAvailable(output_, result_.output);
    if (done != pid_)
      result_.exitCode = -1;
    else if (WIFEXITED(status))
      result_.exitCode = WEXITSTATUS(status);
    else
      result_.exitCode = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    // Gone before the report, which may start the next child or end the
    // program's own loop.
    ProcessEnded ended = std::move(ended_);
    const ProcessResult result = std::move(result_);
    deleteLater();
    ended(result);
  }

  pid_t pid_;
  bool group_;
  int output_;
  int pidFd_;
  ProcessEnded ended_;
  ProcessResult result_;
  bool finished_ = false;
  QTimer poll_;
  std::unique_ptr<QSocketNotifier> outputReady_;
  std::unique_ptr<QSocketNotifier> ended_notifier_;
};

}  // namespace

std::string ProgramSearchPath() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

std::vector<std::string> SplitPathList(const std::string& pathList) {
  std::vector<std::string> entries;
  size_t start = 0;
  for (;;) {
    const size_t end = pathList.find(':', start);
    entries.push_back(pathList.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return entries;
    start = end + 1;
  }
}

std::optional<std::string> LocateProgram(const std::string& name, const std::string& ownFolder,
                                         const std::string& pathList) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return Absolute(name);
    return std::nullopt;
  }
  if (!ownFolder.empty()) {
    const std::string candidate = JoinPath(ownFolder, name);
    if (IsExecutableFile(candidate)) return Absolute(candidate);
  }
  return FindInPath(name, pathList);
}

std::optional<std::string> FindInPath(const std::string& name, const std::string& pathList) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  for (const std::string& entry : SplitPathList(pathList)) {
    if (entry.empty() || entry[0] != '/') continue;
    const std::string candidate = JoinPath(entry, name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

namespace {

// Writes all of an int to fd from a child between fork and exec, where only
// calls that are safe after fork are allowed.
void TellParent(int fd, int error) {
  const char* data = reinterpret_cast<const char*>(&error);
  size_t left = sizeof error;
  while (left > 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= size_t(n);
  }
}

// Makes fd, opened close-on-exec, the descriptor target that the program
// started next keeps open. Safe between fork and exec.
bool MoveTo(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) >= 0;
}

// What a child needs to become its program, made before it starts.
struct ChildStart {
  const char* path;
  char* const* argv;
  const char* folder;  // null: this program's working directory
  int output;          // its standard output; -1: /dev/null, with its standard error
  int report;          // where it writes why it could not start
  bool tied;
  pid_t parent;
  sigset_t mask;  // the signal mask to start path with
};

// The child's side of Spawn, between vfork and exec: system calls only.
[[noreturn]] __attribute__((noinline)) void BecomeChild(const ChildStart* start) {
  int error = 0;
  if (start->tied) {
    setpgid(0, 0);
    // Killed when this program ends, also by a signal; and at once if it
    // already has.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != start->parent) _exit(127);
  }
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0 || !MoveTo(in, STDIN_FILENO)) error = errno;
  const int out = start->output >= 0 ? start->output : open("/dev/null", O_WRONLY | O_CLOEXEC);
  // A discarded child's messages go nowhere either: they are not this
  // program's to show on its terminal.
  if (error != 0 || out < 0 || !MoveTo(out, STDOUT_FILENO) ||
      (start->output < 0 && dup2(STDOUT_FILENO, STDERR_FILENO) < 0)) {
    error = error != 0 ? error : errno;
  } else if (start->folder != nullptr && chdir(start->folder) != 0) {
    error = errno;
  } else {
    pthread_sigmask(SIG_SETMASK, &start->mask, nullptr);
    execve(start->path, start->argv, environ);
    error = errno;
  }
  TellParent(start->report, error);
  _exit(127);
}

// Starts path as StartProcess does; tied: in a process group of its own and
// killed by the system when the thread that started it ends. The watch of
// the child, or null when it could not be started.
ChildWatch* Spawn(const std::string& path, const std::vector<std::string>& argv,
                  const std::string& workDir, ChildOutput output, bool tied, ProcessEnded ended) {
  int fds[2] = {-1, -1};
  if (output == ChildOutput::kCollect && pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  // Tells the parent why the child could not become path; closed unread by
  // a successful exec.
  int report[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0) {
    for (int fd : fds)
      if (fd >= 0) close(fd);
    return nullptr;
  }
  // The child's ends above the standard descriptors, which it replaces
  // (a program started without a standard input has 0 free).
  for (int* end : {&fds[1], &report[1]}) {
    if (*end < 0 || *end > STDERR_FILENO) continue;
    const int moved = fcntl(*end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(*end);
    *end = moved;
  }

  // Everything the child needs is made before it starts. It shares this
  // program's memory until it becomes path (vfork: copying the dialog's pages
  // for a fork would cost more than the generator's whole run), so it only
  // makes system calls, changes nothing of ours, and never returns.
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  ChildStart start{path.c_str(),
                   pointers.data(),
                   workDir.empty() ? nullptr : workDir.c_str(),
                   output == ChildOutput::kCollect ? fds[1] : -1,
                   report[1],
                   tied,
                   getpid(),
                   {}};
  // No handler of this program's may run in the child: signals wait until it
  // has become path, which then has the mask it would have had.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &start.mask);

  const pid_t pid = vfork();
  if (pid == 0) BecomeChild(&start);
  pthread_sigmask(SIG_SETMASK, &start.mask, nullptr);
  if (fds[1] >= 0) close(fds[1]);
  close(report[1]);
  if (pid < 0) {
    if (fds[0] >= 0) close(fds[0]);
    close(report[0]);
    return nullptr;
  }
  int childError = 0;
  ssize_t got;
  do {
    got = read(report[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got > 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (fds[0] >= 0) close(fds[0]);
    return nullptr;
  }
  return new ChildWatch(pid, tied, fds[0], std::move(ended));
}

}  // namespace

std::vector<int> OwnChildren() {
  std::vector<int> children;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (name) state ppid ...": the name may hold anything but ends at
    // the last parenthesis.
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + name + 1, " %c %d", &state, &parent) == 2 && parent == self)
      children.push_back(int(pid));
  }
  closedir(proc);
  return children;
}

namespace {

// This program is the reaper of orphans while at least one launcher is
// followed, unless it was before.
int reaperHolds = 0;
bool reaperBefore = false;

void HoldReaper() {
  if (reaperHolds++ > 0) return;
  int was = 0;
  reaperBefore = prctl(PR_GET_CHILD_SUBREAPER, &was) == 0 && was != 0;
  if (!reaperBefore) prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void ReleaseReaper() {
  if (--reaperHolds == 0 && !reaperBefore) prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// One launcher and what it leaves behind, until the report.
class LaunchWatch : public QObject {
 public:
  LaunchWatch(std::chrono::milliseconds grace, std::chrono::milliseconds limit,
              const std::vector<std::string>& programs, LaunchEnded ended)
      : QObject(QCoreApplication::instance()), ended_(std::move(ended)) {
    // A file's execution opens it: the event is queued before the program
    // runs, so it is there to be read when the launcher has ended.
    if (!programs.empty()) opened_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const std::string& program : programs)
      if (opened_ >= 0) inotify_add_watch(opened_, program.c_str(), IN_OPEN);
    HoldReaper();
    // This program's children before the launcher are none of its own.
    for (const int pid : OwnChildren()) before_.insert(pid);
    grace_.setSingleShot(true);
    grace_.setInterval(grace);
    connect(&grace_, &QTimer::timeout, this, [this] {
      if (alive_ > 0) Report(LeftRunning::kRunning);
    });
    // A launcher that runs on holds its program in the foreground; the
    // orphans of a program that runs for hours are not this program's.
    limit_.setSingleShot(true);
    limit_.setInterval(limit);
    connect(&limit_, &QTimer::timeout, this, [this] {
      result_.runsOn = true;
      Report(LeftRunning::kNothing);
    });
    limit_.start();
  }
  ~LaunchWatch() override {
    if (!reported_) ReleaseReaper();
    if (opened_ >= 0) close(opened_);
  }

  void LauncherEnded(const ProcessResult& result) {
    limit_.stop();
    result_.launcher = result;
    result_.programRan = opened_ >= 0 && HasEvent(opened_);
    Adopt();
    if (result.exitCode != 0 || alive_ == 0) {
      Report(LeftRunning::kNothing);
      return;
    }
    grace_.start();
  }

 private:
  // Watches the children that are neither this program's own nor watched
  // already: orphans of the launcher's descendants.
  void Adopt() {
    for (const int pid : OwnChildren()) {
      if (before_.count(pid) != 0) continue;
      {
        const std::lock_guard lock(watchedMutex);
        if (Watched().count(pid) != 0) continue;
      }
      ++alive_;
      const QPointer<LaunchWatch> self(this);
      new ChildWatch(pid, false, -1, [self](const ProcessResult& ended) {
        if (self) self->LeftEnded(ended);
      });
    }
  }

  void LeftEnded(const ProcessResult& ended) {
    --alive_;
    if (reported_) return;
    endedWell_ = endedWell_ || ended.exitCode == 0;
    // Its own children, if it left any, are orphans now.
    Adopt();
    if (alive_ == 0) Report(endedWell_ ? LeftRunning::kEndedWell : LeftRunning::kDied);
  }

  void Report(LeftRunning left) {
    reported_ = true;
    grace_.stop();
    ReleaseReaper();
    // What became this program's meanwhile is reaped as well (while another
    // launcher is followed, it is that one's).
    if (reaperHolds == 0) Adopt();
    result_.left = left;
    LaunchEnded ended = std::move(ended_);
    const LaunchResult result = result_;
    deleteLater();
    ended(result);
  }

  // Whether an event waits on the inotify descriptor fd.
  static bool HasEvent(int fd) {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    do {
      n = read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    return n > 0;
  }

  LaunchEnded ended_;
  LaunchResult result_;
  int opened_ = -1;  // inotify: the programs' files opened
  std::set<int> before_;
  QTimer grace_;
  QTimer limit_;
  int alive_ = 0;
  bool endedWell_ = false;
  bool reported_ = false;
};

}  // namespace

bool StartLauncher(const std::string& path, const std::vector<std::string>& argv,
                   std::chrono::milliseconds grace, std::chrono::milliseconds limit,
                   const std::vector<std::string>& programs, LaunchEnded ended) {
  auto* watch = new LaunchWatch(grace, limit, programs, std::move(ended));
  const QPointer<LaunchWatch> self(watch);
  if (Spawn(path, argv, {}, ChildOutput::kDiscard, false, [self](const ProcessResult& result) {
        if (self) self->LauncherEnded(result);
      }) == nullptr) {
    delete watch;
    return false;
  }
  return true;
}

bool StartProcess(const std::string& path, const std::vector<std::string>& argv,
                  const std::string& workDir, ChildOutput output, ProcessEnded ended) {
  return Spawn(path, argv, workDir, output, false, std::move(ended)) != nullptr;
}

ProcessResult SpawnAndWait(const std::string& path, const std::vector<std::string>& argv,
                           const std::string& workDir, std::chrono::milliseconds limit,
                           std::stop_token stop) {
  // Shared with the report, which may come after this wait when the
  // program's loop is ended meanwhile.
  auto result = std::make_shared<std::optional<ProcessResult>>();
  ProcessStop stopped = ProcessStop::kNone;
  QEventLoop loop;
  QPointer<QEventLoop> waiting(&loop);
  const QPointer<ChildWatch> child = Spawn(path, argv, workDir, ChildOutput::kCollect, true,
                                           [result, waiting](const ProcessResult& ended) {
                                             *result = ended;
                                             if (waiting) waiting->quit();
                                           });
  if (!child) return {};
  // Ended by a kill, whose end the watch then reports like any other.
  const auto end = [&](ProcessStop why) {
    if (!child || result->has_value() || stopped != ProcessStop::kNone) return;
    stopped = why;
    child->Kill();
  };
  QTimer overdue;
  overdue.setSingleShot(true);
  QObject::connect(&overdue, &QTimer::timeout, &loop, [&] { end(ProcessStop::kTimeLimit); });
  overdue.start(limit);
  // Asked for from any thread; acted on in this loop.
  const std::stop_callback onStop(stop, [&loop, &end] {
    QMetaObject::invokeMethod(
        &loop, [&end] { end(ProcessStop::kAsked); }, Qt::QueuedConnection);
  });
  if (!result->has_value()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  if (!result->has_value()) {
    // The program's loop is ending: the child goes with it, and its watch
    // reaps it if the program runs on.
    if (child) child->Kill();
    return ProcessResult{true, -1, {}, ProcessStop::kAsked};
  }
  ProcessResult ended = **result;
  ended.stopped = stopped;
  return ended;
}
