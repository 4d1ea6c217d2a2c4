#include "process_runner.h"

#include <fcntl.h>
#include <spawn.h>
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
#include <cstdlib>
#include <filesystem>
#include <memory>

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

// Watches one child until it has ended, then reports it and goes. Owned by
// the application object, so that one still running at the program's end is
// let go of (and left running) with it.
class ChildWatch : public QObject {
 public:
  ChildWatch(pid_t pid, int output, ProcessEnded ended)
      : QObject(QCoreApplication::instance()),
        pid_(pid),
        output_(output),
        pidFd_(OpenPidFd(pid)),
        ended_(std::move(ended)) {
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

 private:
  void Reap() {
    if (finished_) return;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR)) return;
    finished_ = true;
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

bool StartProcess(const std::string& path, const std::vector<std::string>& argv,
                  const std::string& workDir, ChildOutput output, ProcessEnded ended) {
  int fds[2] = {-1, -1};
  if (output == ChildOutput::kCollect && pipe2(fds, O_CLOEXEC) != 0) return false;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output == ChildOutput::kCollect)
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);

  pid_t pid = 0;
  const int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (fds[1] >= 0) close(fds[1]);
  if (error != 0) {
    if (fds[0] >= 0) close(fds[0]);
    return false;
  }
  new ChildWatch(pid, fds[0], std::move(ended));
  return true;
}

ProcessResult SpawnAndWait(const std::string& path, const std::vector<std::string>& argv,
                           const std::string& workDir) {
  // Shared with the report, which may come after this wait when the
  // program's loop is ended meanwhile.
  auto result = std::make_shared<std::optional<ProcessResult>>();
  QEventLoop loop;
  QPointer<QEventLoop> waiting(&loop);
  const bool started = StartProcess(path, argv, workDir, ChildOutput::kCollect,
                                    [result, waiting](const ProcessResult& ended) {
                                      *result = ended;
                                      if (waiting) waiting->quit();
                                    });
  if (!started) return {};
  if (!result->has_value()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  if (!result->has_value()) return ProcessResult{true, -1, {}};
  return **result;
}
