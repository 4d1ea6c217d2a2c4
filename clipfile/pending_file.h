// A file while it is written: a temporary file in the target's folder that
// becomes the target only when Commit succeeds, in one step, so a failure
// never leaves a half-written target. Saving a clip, the export and sending
// write their files through it.
#pragma once

#include <filesystem>
#include <stdexcept>

// Why a pending file could not be made or committed: one line for the user.
class PendingFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PendingFile {
 public:
  // Creates a new, empty temporary file beside target (permissions as the
  // umask allows, like any new file). Throws PendingFileError when the folder is
  // missing or cannot be written.
  explicit PendingFile(const std::filesystem::path& target);
  // Removes the temporary file unless it was committed.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::filesystem::path& path() const { return temporary_; }

  // Flushes the finished temporary file to the disk and renames it over the
  // target, replacing an existing file in one step. Throws PendingFileError and
  // keeps the target as it was when either fails.
  void Commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  bool committed_ = false;
};
