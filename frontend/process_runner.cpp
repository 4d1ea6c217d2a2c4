/*
 * Finds an executable file and runs it as a child process, collecting what it writes to standard
 * output. LocateProgram gives back an absolute path, the form SpawnAndWait needs when the child is
 * to start in another folder. SpawnAndWait blocks its caller but runs a Qt event loop meanwhile,
 * so windows still paint while user input is held back. Inside that loop one notifier drains the
 * output pipe, and a pidfd or a timer tells when to reap the child.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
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

// Falls back to the path as given when the current folder cannot be determined.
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
      // Only an empty pipe that is still open gives true; end of file and real read errors both
      // give false.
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

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

// The first match wins: ownFolder, then workDir, then the entries of pathList in order. A name
// with a slash skips the search and is taken relative to the current folder, not workDir.
std::optional<std::string> LocateProgram(const std::string& name, const std::string& ownFolder,
                                         const std::string& workDir, const std::string& pathList) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return Absolute(name);
    return std::nullopt;
  }
  std::vector<std::string> folders;
  if (!ownFolder.empty()) folders.push_back(ownFolder);
  folders.push_back(workDir.empty() ? "." : workDir);
  size_t start = 0;
  for (;;) {
    size_t end = pathList.find(':', start);
    std::string entry = pathList.substr(start, end == std::string::npos ? end : end - start);
    // An empty entry means the working folder: "/usr/bin::/bin" yields /usr/bin, workDir, /bin.
    folders.push_back(entry.empty() ? (workDir.empty() ? "." : workDir) : entry);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (const std::string& folder : folders) {
    std::string candidate = JoinPath(folder, name);
    if (IsExecutableFile(candidate)) return Absolute(candidate);
  }
  return std::nullopt;
}

ProcessResult SpawnAndWait(const std::string& path, const std::vector<std::string>& argv,
                           const std::string& workDir) {
  ProcessResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  const FdCloser output{fds[0]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // The child changes folder before path is executed, so a relative path would be looked up from
  // workDir.
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);

  pid_t pid = 0;
  int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, the pipe would never report end of file.
  close(fds[1]);
  if (error != 0) return result;
  result.started = true;
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  const FdCloser pidFd{OpenPidFd(pid)};

  int status = 0;
  bool reaped = false;
  QEventLoop loop;
  // Does nothing while the child runs, as waitpid then returns 0. A waitpid error other than EINTR
  // also ends the loop, but leaves reaped false.
  auto reap = [&] {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      reaped = done == pid;
      loop.quit();
    }
  };
  // Without a pidfd the end of the output says the child is (nearly) done;
  // from then on, or if it has closed its output and runs on, a short poll.
  QTimer poll;
  poll.setInterval(kFallbackPollMs);
  QObject::connect(&poll, &QTimer::timeout, &loop, reap);
  QSocketNotifier outputReady(fds[0], QSocketNotifier::Read);
  QObject::connect(&outputReady, &QSocketNotifier::activated, &loop, [&] {
    if (ReadAvailable(fds[0], result.output)) return;
    // A pipe at its end stays readable, so the notifier would otherwise fire without pause.
    outputReady.setEnabled(false);
    if (pidFd.fd < 0) {
      reap();
      poll.start();
    }
  });
  std::unique_ptr<QSocketNotifier> ended;
  if (pidFd.fd >= 0) {
    ended = std::make_unique<QSocketNotifier>(pidFd.fd, QSocketNotifier::Read);
    QObject::connect(ended.get(), &QSocketNotifier::activated, &loop, reap);
  }
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  poll.stop();
  outputReady.setEnabled(false);
  if (ended) ended->setEnabled(false);
  // The child's end may be noticed before its last output, so what is left in the pipe is taken
  // here.
  ReadAvailable(fds[0], result.output);

  // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
  if (!reaped)
    result.exitCode = -1;
  else if (WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  else
    result.exitCode = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return result;
}
