#include "pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>

namespace fs = std::filesystem;

namespace {

// The parts the hidden name adds to the target's own: a leading dot, then
// ".XXXXXXXX.part".
constexpr char kHiddenPrefix[] = ".";
constexpr char kPartSuffixFormat[] = ".%08x.part";
constexpr std::size_t kAddedBytes = (sizeof kHiddenPrefix - 1) + 9 + 5;

// The longest name a folder takes when the system does not say.
constexpr long kUsualNameMax = 255;

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The folder a target lies in, "." for a bare name.
fs::path FolderOf(const fs::path& target) {
  const fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// name cut to at most limit bytes, never inside a UTF-8 character.
std::string CutAtCharacter(std::string name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

std::function<void(const fs::path&)>& BeforeRename() {
  static std::function<void(const fs::path&)> hook;
  return hook;
}

}  // namespace

void PendingFile::SetBeforeRenameForTesting(std::function<void(const fs::path&)> hook) {
  BeforeRename() = std::move(hook);
}

PendingFile::PendingFile(const fs::path& target) : target_(target) {
  const fs::path folder = FolderOf(target);
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    throw PendingFileError("the output folder " + folder.string() + " does not exist");
  }
  if (!fs::is_directory(folder, ec)) {
    throw PendingFileError("cannot write in " + folder.string() + ": it is not a folder");
  }
  // The permissions of the file replaced, as writing over it would keep
  // them; the type bits and set-id bits are not copied. While it is written
  // the new file may also be read and written by its owner (a library may
  // open it again through DescriptorPath), never by anyone else.
  struct stat replaced {};
  if (::lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
    keptMode_ = replaced.st_mode & 0777;

  // A hidden name of the target's own plus a random part, within the
  // longest name the folder takes.
  long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = kUsualNameMax;
  const std::size_t visibleMax = static_cast<std::size_t>(nameMax) > kAddedBytes
                                     ? static_cast<std::size_t>(nameMax) - kAddedBytes
                                     : 0;
  const std::string visible = CutAtCharacter(target.filename().string(), visibleMax);

  // O_EXCL and O_NOFOLLOW make sure the file is new, never someone else's
  // and never reached through a link.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, kPartSuffixFormat, static_cast<unsigned>(random()));
    const fs::path candidate = folder / (kHiddenPrefix + visible + suffix);
    const int fd =
        ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw PendingFileError(SystemError("cannot create a file in " + folder.string(), errno));
    }
    struct stat created {};
    if (::fstat(fd, &created) != 0 ||
        (keptMode_ && ::fchmod(fd, *keptMode_ | S_IRUSR | S_IWUSR) != 0)) {
      const int error = errno;
      ::close(fd);
      ::unlink(candidate.c_str());
      throw PendingFileError(SystemError("cannot create a file in " + folder.string(), error));
    }
    fd_ = fd;
    device_ = created.st_dev;
    inode_ = created.st_ino;
    temporary_ = candidate;
    return;
  }
  throw PendingFileError("cannot create a file in " + folder.string() + ": no free temporary name");
}

PendingFile::~PendingFile() {
  if (!committed_ && NameLeadsHere()) ::unlink(temporary_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

std::string PendingFile::DescriptorPath() const {
  return "/proc/self/fd/" + std::to_string(fd_);
}

bool PendingFile::NameLeadsHere() const {
  struct stat named {};
  return ::lstat(temporary_.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
         named.st_dev == device_ && named.st_ino == inode_;
}

void PendingFile::Commit(Sync sync) {
  if (keptMode_ && ::fchmod(fd_, *keptMode_) != 0) {
    throw PendingFileError(SystemError("cannot write " + target_.string(), errno));
  }
  if (sync == Sync::kToDisk && ::fsync(fd_) != 0) {
    throw PendingFileError(SystemError("cannot write " + target_.string(), errno));
  }
  if (const auto& hook = BeforeRename()) hook(temporary_);
  if (!NameLeadsHere()) {
    throw PendingFileError("cannot replace " + target_.string() + ": its new file " +
                           temporary_.string() +
                           " was replaced by another file while it was written; both are left "
                           "as they are");
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw PendingFileError(SystemError("cannot replace " + target_.string(), errno));
  }
  committed_ = true;
}
