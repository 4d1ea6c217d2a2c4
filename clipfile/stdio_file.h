// A C stream that closes itself: the one owner of every file the generator
// opens for reading or writing.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A descriptor for reading path when it is a regular file, else -1. Opening
// never waits (a pipe with no writer, a device), and the type is that of the
// file actually opened, so a pipe, a device or a folder is refused, also
// through a link. The caller closes it.
inline int OpenRegularFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A stream for reading path when it is a regular file (see OpenRegularFile),
// else null.
inline FilePtr OpenRegularStream(const char* path) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) return nullptr;
  FilePtr file(::fdopen(fd, "rb"));
  if (!file) ::close(fd);
  return file;
}
