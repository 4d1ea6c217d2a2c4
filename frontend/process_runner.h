// Starting the generator as a child process and waiting for it while the
// windows keep painting.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform.h"

// Finds an executable regular file called name: in ownFolder, then in
// workDir, then in each folder of pathList (colon-separated, as in PATH; an
// empty entry is the working directory). A name with a slash is taken as it
// is. Nothing when there is no such file.
std::optional<std::string> LocateProgram(const std::string& name, const std::string& ownFolder,
                                         const std::string& workDir, const std::string& pathList);

// Starts path with argv (argv[0] first), every argument's bytes unchanged,
// standard input from /dev/null and standard output collected, in workDir
// (empty: the current directory). Runs a local event loop until the child has
// ended, woken by the child's end itself (a pidfd; where the kernel has none,
// the end of its output and then a short poll); user input is held back
// meanwhile, painting goes on.
ProcessResult SpawnAndWait(const std::string& path, const std::vector<std::string>& argv,
                           const std::string& workDir);
