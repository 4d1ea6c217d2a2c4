// Helpers shared by the generator's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A fresh empty directory under the system's temporary folder, removed when
// the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Changes the working directory for the object's lifetime.
class WorkingDir {
 public:
  explicit WorkingDir(const std::filesystem::path& dir);
  ~WorkingDir();
  WorkingDir(const WorkingDir&) = delete;
  WorkingDir& operator=(const WorkingDir&) = delete;

 private:
  std::filesystem::path saved_;
};

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Copies the workspace's stock files and font into dir.
void CopyWorkspace(const std::filesystem::path& dir);

}  // namespace testsupport

namespace testsupport {

struct ProgramResult {
  int exitCode = -1;   // -1 when the program did not exit normally
  std::string output;  // everything it printed on standard output
  std::string errors;  // everything it printed on standard error
};

// Runs a program in dir with exactly these arguments (raw bytes, no shell);
// argv[0] is a path or a name looked up on PATH. Standard input is empty.
// fileSizeLimit, when non-zero, caps the size of files it may write, so a
// write fails part way like on a full disk.
ProgramResult RunProgram(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                         unsigned long fileSizeLimit = 0);

// Runs the built daselvideo in dir with these arguments.
ProgramResult RunDaselvideo(const std::filesystem::path& dir, const std::vector<std::string>& args,
                            unsigned long fileSizeLimit = 0);

}  // namespace testsupport
