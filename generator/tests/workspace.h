// The generator's tests: the built program and a copy of its workspace.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/process.h"
#include "test_support/scratch.h"

namespace testsupport {

// Copies the workspace's stock files and font into dir.
void CopyWorkspace(const std::filesystem::path& dir);

// Runs the built daselvideo in dir with these arguments.
ProgramResult RunDaselvideo(const std::filesystem::path& dir, const std::vector<std::string>& args,
                            unsigned long fileSizeLimit = 0);

}  // namespace testsupport
