// Child processes: the generator, waited for while the windows keep
// painting, and the desktop's helper programs (xdg-email, xdg-mime,
// xdg-open), started without holding anything up and reported when they end.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform.h"

// The folders to look for programs in: PATH, or where it is not set the
// system's usual ones.
std::string ProgramSearchPath();
// The entries of a colon-separated list such as PATH, empty ones included.
std::vector<std::string> SplitPathList(const std::string& pathList);

// Finds an executable regular file called name: in ownFolder (the
// program's own), then in the absolute folders of pathList as FindInPath
// does. Never in the working folder, whose files come from anyone, unless it
// is ownFolder. A name with a slash is taken as it is. Nothing when there is
// no such file.
std::optional<std::string> LocateProgram(const std::string& name, const std::string& ownFolder,
                                         const std::string& pathList);

// Finds a program of the desktop called name in the absolute folders of
// pathList only: never in the working folder, whose files come from anyone
// (empty and relative entries are passed over). Nothing when not found.
std::optional<std::string> FindInPath(const std::string& name, const std::string& pathList);

// Called once with what became of a child started by StartProcess.
using ProcessEnded = std::function<void(const ProcessResult&)>;

// What a child's standard output is for. A discarded child (a mail program,
// a file manager, what starts them) is quiet: its standard error goes to
// /dev/null too. A collected one keeps this program's standard error.
enum class ChildOutput { kCollect, kDiscard };

// Starts path with argv (argv[0] first), every argument's bytes unchanged,
// standard input from /dev/null, in workDir (empty: the current directory),
// and returns at once: false when it could not be started (ended is then
// never called). Otherwise ended is called once, from the event loop of the
// calling thread, when the child has ended, woken by its end itself (a
// pidfd; where the kernel has none, the end of its output and then a short
// poll). Nothing is held back meanwhile. A child that outlives the program
// is left running.
bool StartProcess(const std::string& path, const std::vector<std::string>& argv,
                  const std::string& workDir, ChildOutput output, ProcessEnded ended);

// What had become of the processes a launcher (xdg-email, gio open,
// kde-open, exo-open) left running when it ended, by the time it is told.
enum class LeftRunning {
  kNothing,    // it left none
  kRunning,    // one still ran for the whole grace period after the launcher's end
  kEndedWell,  // all ended within it, one at least with status 0 (it passed the
               // request on to a program already running, or started one of its own)
  kDied,       // all ended within it, killed by a signal or with a failure status
};

struct LaunchResult {
  ProcessResult launcher;  // the launcher's own end
  LeftRunning left = LeftRunning::kNothing;
  // One of the programs asked about was started (its file executed) while
  // the launcher ran: one that the launcher ran in the foreground and that
  // passed the request on to a copy of itself already running counts so.
  bool programRan = false;
  // The launcher still ran at its limit (with a program of its own in the
  // foreground): reported then, and left to run; left says nothing.
  bool runsOn = false;
};
using LaunchEnded = std::function<void(const LaunchResult&)>;

// Starts a launcher as StartProcess does with its output discarded, and
// follows what it leaves running: from its start until the report, this
// program is the reaper of the orphans of its descendants
// (PR_SET_CHILD_SUBREAPER), so that a program the launcher started and left
// behind becomes this program's child, however many forks away. ended is
// called once, from the event loop: at the launcher's end when it failed or
// left nothing; otherwise once one of what it left has run for grace, or all
// of it has ended; or, while the launcher still runs, at limit. Whatever was left is reaped when it
// ends, also after the report; it is never ended by this program. programs: the files whose start
// is looked for (programRan). False when the launcher could not be started
// (ended is then never called).
bool StartLauncher(const std::string& path, const std::vector<std::string>& argv,
                   std::chrono::milliseconds grace, std::chrono::milliseconds limit,
                   const std::vector<std::string>& programs, LaunchEnded ended);

// The processes whose parent is this program now (read from /proc).
std::vector<int> OwnChildren();

// StartProcess with the output collected, then a local event loop until the
// child has ended; user input is held back meanwhile, painting goes on. The
// child is tied to this program: it runs in a process group of its own, which
// is killed when the run takes longer than limit or stop is asked for (the
// result says which), and it is killed by the system when this program ends
// while it runs, however it ends. It is reaped before the call returns.
ProcessResult SpawnAndWait(const std::string& path, const std::vector<std::string>& argv,
                           const std::string& workDir, std::chrono::milliseconds limit,
                           std::stop_token stop);
