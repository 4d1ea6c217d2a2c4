// Running a program as a child process, as a test sees it from outside.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace testsupport
