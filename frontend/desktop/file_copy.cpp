/*
 * Copies a regular file in 64 KiB blocks into a PendingFile, which takes the target's name only at
 * Commit. System errors become one-line messages, and a PendingFileError is turned into its text.
 */
#include "file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "clipfile/pending_file.h"

namespace {

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Writes all of data to fd; the errno of the failure otherwise.
int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // write may take less than asked: if 40000 of 65536 bytes go out, the next round sends the
    // other 25536.
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Taken as an error, since retrying without progress could loop forever.
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// A file descriptor that closes itself.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::optional<std::string> CopyFileReplacing(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return "no file named";
  // O_NONBLOCK keeps a FIFO without a writer from hanging the open; the regular file check then
  // refuses it.
  const Fd in{open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (in.fd < 0) return SystemError("cannot read " + from, errno);
  struct stat st {};
  if (fstat(in.fd, &st) != 0) return SystemError("cannot read " + from, errno);
  if (!S_ISREG(st.st_mode)) return "cannot read " + from + ": it is not a regular file";
  // A rename needs write permission only on the folder, so a read-only target has to be refused
  // here.
  if (access(to.c_str(), F_OK) == 0 && access(to.c_str(), W_OK) != 0)
    return SystemError("cannot write " + to, errno);
  try {
    PendingFile pending(to);
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(in.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SystemError("cannot read " + from, errno);
      if (n == 0) break;
      if (const int error = WriteAll(pending.fd(), buffer, static_cast<size_t>(n)))
        return SystemError("cannot write " + to, error);
    }
    pending.Commit();
    return std::nullopt;
  } catch (const PendingFileError& error) {
    return error.what();
  }
}
