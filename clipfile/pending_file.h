// A file while it is written: a new file in the target's folder that becomes
// the target only when Commit succeeds, in one step, so a failure never
// leaves a half-written target. Saving a clip, the export and the generator
// write their files through it.
//
// The file is written through the descriptor that created it, never opened
// again by its name: in a folder others may write in, the name could lead
// somewhere else by then. Commit checks that the name is still this file
// before it renames it; between that check and the rename is a window no
// file system call closes, which is as narrow as a replace can make it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

// Why a pending file could not be made or committed: one line for the user.
class PendingFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PendingFile {
 public:
  // Creates a new, empty file beside target, as a new name it never had
  // (never through a link). It has the permissions of the file it will
  // replace when target is a regular file, else those any new file gets (the
  // umask's). Its name is the target's, hidden and with a random part, its
  // visible part shortened when the whole would be longer than the folder
  // takes. Throws PendingFileError when the folder is missing or cannot be
  // written.
  explicit PendingFile(const std::filesystem::path& target);
  // Removes the new file unless it was committed, and only while its name
  // still leads to it.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // The descriptor to write the file through, open for reading and writing;
  // it stays this object's (a stream of its own takes a dup of it).
  int fd() const { return fd_; }
  // A name of the same file through that descriptor, for a library that
  // opens files by name: opening it reaches this file whatever happens to
  // the file's name in its folder.
  std::string DescriptorPath() const;
  // The file's name in the folder, for messages.
  const std::filesystem::path& path() const { return temporary_; }

  enum class Sync { kToDisk, kNone };
  // Flushes the finished file to the disk (unless told kNone), checks that
  // its name still leads to it, and renames it over the target, replacing
  // an existing file in one step. Throws PendingFileError and keeps the
  // target as it was when any of these fails; a name that leads to another
  // file by then is left to it, as is the target.
  void Commit(Sync sync = Sync::kToDisk);

  // For tests: called by Commit with the file's name after the flush and
  // right before the check, where another user's swap of the name would
  // land. An empty function removes it.
  static void SetBeforeRenameForTesting(std::function<void(const std::filesystem::path&)> hook);

 private:
  // Whether the name still leads to the file this object created.
  bool NameLeadsHere() const;

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  std::optional<mode_t> keptMode_;  // the replaced file's permissions
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool committed_ = false;
};
