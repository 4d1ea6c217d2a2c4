/*
 * Runs a program in a child process and returns its exit code, standard output and standard error.
 * Output is drained through a pipe while the child runs; errors are read back from a temporary
 * file once it has ended.
 */
#include "test_support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

}  // namespace

ProgramResult RunProgram(const fs::path& dir, const std::vector<std::string>& args,
                         unsigned long fileSizeLimit) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  // Standard error goes to an unnamed temporary file, so a chatty program
  // cannot block on a full pipe and nothing appears in dir.
  std::FILE* errors = std::tmpfile();
  if (errors == nullptr) throw std::runtime_error("tmpfile failed");
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(fileno(errors), STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    const int nullFd = open("/dev/null", O_RDONLY);
    if (nullFd >= 0) dup2(nullFd, STDIN_FILENO);
    // The folder and the size limit are set after the fork, so the test process keeps its own. A
    // failure here or in execvp shows up as exit code 127.
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (fileSizeLimit != 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
      rlimit limit{fileSizeLimit, fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  ProgramResult result;
  // Returns once every write end of the pipe is closed, hence the parent's close above.
  result.output = ReadAll(pipeFds[0]);
  close(pipeFds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  // The child shares this file's position and has moved it to the end of its messages.
  std::rewind(errors);
  result.errors = ReadAll(fileno(errors));
  std::fclose(errors);
  return result;
}

}  // namespace testsupport
