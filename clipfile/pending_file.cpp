#include "pending_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The folder a target lies in, "." for a bare name.
fs::path FolderOf(const fs::path& target) {
  const fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

PendingFile::PendingFile(const fs::path& target) : target_(target) {
  const fs::path folder = FolderOf(target);
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    throw PendingFileError("the output folder " + folder.string() + " does not exist");
  }
  if (!fs::is_directory(folder, ec)) {
    throw PendingFileError("cannot write in " + folder.string() + ": it is not a folder");
  }
  // A hidden name of the target's own plus a random part; O_EXCL makes sure
  // the file is new, never someone else's.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
    std::string name = ".";
    name += target.filename().string();
    name += suffix;
    const fs::path candidate = folder / name;
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      temporary_ = candidate;
      return;
    }
    if (errno != EEXIST) {
      throw PendingFileError(SystemError("cannot create a file in " + folder.string(), errno));
    }
  }
  throw PendingFileError("cannot create a file in " + folder.string() + ": no free temporary name");
}

PendingFile::~PendingFile() {
  if (!committed_) unlink(temporary_.c_str());
}

void PendingFile::Commit() {
  const int fd = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw PendingFileError(SystemError("cannot reopen " + temporary_.string(), errno));
  const int synced = fsync(fd);
  const int syncError = errno;
  close(fd);
  if (synced != 0)
    throw PendingFileError(SystemError("cannot write " + target_.string(), syncError));
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw PendingFileError(SystemError("cannot replace " + target_.string(), errno));
  }
  committed_ = true;
}
