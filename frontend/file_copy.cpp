/*
 * Copies into a temporary file beside the target and renames it into place, so a failed copy
 * leaves the target's old content as it was. Once created, the temporary file is either renamed or
 * unlinked.
 */
#include "file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "file_names.h"

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // A write may take fewer bytes than asked; the loop goes on with the rest.
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool CopyFileReplacing(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  // The rename needs rights on the folder only, so without the access check a write-protected
  // target would be replaced.
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) ||
      (access(to.c_str(), F_OK) == 0 && access(to.c_str(), W_OK) != 0)) {
    close(in);
    return false;
  }

  std::filesystem::path target(to);
  std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  std::string hidden(".");
  hidden += target.filename().string();
  hidden += ".";
  // Made by open() with the usual mode of a new file, so the umask applies
  // without being changed (other threads of the program may create files).
  std::string temp;
  int out = -1;
  // O_EXCL refuses a name already in use, which costs one attempt; any other error ends the tries
  // at once.
  for (int attempt = 0; out < 0 && attempt < 100; ++attempt) {
    temp = JoinPath(folder, hidden + std::to_string(getpid()) + "-" + std::to_string(attempt));
    out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    close(in);
    return false;
  }

  bool ok = true;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  close(in);
  // The close stands first so that it runs even after a failed copy; it can also report a late
  // write error.
  ok = close(out) == 0 && ok;
  ok = ok && rename(temp.c_str(), to.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}
