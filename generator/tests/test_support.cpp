/*
 * Gives tests a throwaway folder, a temporary change of working directory, whole-file reads and
 * writes, and a way to run the built program. ScratchDir and WorkingDir undo their work in their
 * destructors, where errors are swallowed because throwing there would end the test program.
 * RunDaselvideo forks, sets up the child's output, folder and limits, then collects what it prints
 * through a pipe.
 */
#include "test_support.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "dasel-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // A test may have taken away the owner's rights to the folder; without them its entries could
  // not be listed or deleted.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

WorkingDir::WorkingDir(const fs::path& dir) : saved_(fs::current_path()) {
  fs::current_path(dir);
}
WorkingDir::~WorkingDir() {
  std::error_code ec;
  fs::current_path(saved_, ec);
}

// A file that cannot be opened reads as empty, the same result as a file of no bytes.
std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void CopyWorkspace(const fs::path& dir) {
  for (const char* name : {"msmincho.ttc", "dasel.bmp", "dasel.wav", "face.bmp"}) {
    fs::copy_file(fs::path(DASEL_WORKSPACE_DIR) / name, dir / name,
                  fs::copy_options::overwrite_existing);
  }
}

ProgramResult RunDaselvideo(const fs::path& dir, const std::vector<std::string>& args,
                            unsigned long fileSizeLimit) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> owned;
  owned.push_back(DASELVIDEO_PATH);
  owned.insert(owned.end(), args.begin(), args.end());
  // The pointers lead into owned, which must be complete by now, since adding to it could move the
  // strings.
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (fileSizeLimit != 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
      rlimit limit{fileSizeLimit, fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held this end open, the read loop would never see the end of the output.
  close(pipeFds[1]);
  ProgramResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  // Waiting comes after reading, because a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace testsupport
