#include "file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "clipfile/pending_file.h"

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies everything from in to out; false when a read or a write fails.
bool CopyAll(int in, int out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) return false;
  }
}

// A file descriptor that closes itself.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

bool CopyFileReplacing(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  const Fd in{open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return false;
  struct stat st {};
  if (fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (access(to.c_str(), F_OK) == 0 && access(to.c_str(), W_OK) != 0))
    return false;
  try {
    PendingFile pending(to);
    Fd out{open(pending.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
    if (out.fd < 0 || !CopyAll(in.fd, out.fd)) return false;
    const int closed = close(out.fd);
    out.fd = -1;
    if (closed != 0) return false;
    pending.Commit();
    return true;
  } catch (const PendingFileError&) {
    return false;
  }
}
