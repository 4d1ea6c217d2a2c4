// Copying a clip to the file the user named.
#pragma once

#include <optional>
#include <string>

// Copies from to to through a new file in the target's folder, written
// through the descriptor that made it and renamed over the target, so a
// failure never leaves a half-written target. A replaced file's permissions
// are kept. A target that exists but may not be written is refused. Returns
// nothing on success, else why the copy failed: one line for the user, with
// the system's reason.
std::optional<std::string> CopyFileReplacing(const std::string& from, const std::string& to);
