// Copying a clip to the file the user named.
#pragma once

#include <string>

// Copies from to to through a temporary file in the target's folder that is
// renamed over the target, so a failure never leaves a half-written target.
// A target that exists but may not be written is refused.
bool CopyFileReplacing(const std::string& from, const std::string& to);
