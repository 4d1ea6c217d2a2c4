// The floor for the generator's time: the least a program can do to put a
// finished clip's bytes into a file. It maps a clip already made (the bytes
// are in memory, from the page cache) and writes them into the output with
// as few write calls as the kernel takes, then closes it: no reading into a
// buffer of its own, no copying in the kernel as cp does.
//
// With --replace it does what the generator does to replace a file, in the
// least way: the bytes go into a new file beside the output, which is
// flushed to the disk (fsync) and renamed over the output.
//
// Usage: write_floor [--replace] SOURCE OUTPUT
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const bool replace = argc == 4 && std::strcmp(argv[1], "--replace") == 0;
  if (argc != 3 && !replace) {
    std::fputs("usage: write_floor [--replace] SOURCE OUTPUT\n", stderr);
    return 1;
  }
  const char* source = argv[argc - 2];
  const std::string output = argv[argc - 1];
  const int in = open(source, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (in < 0 || fstat(in, &st) != 0 || st.st_size <= 0) return 1;
  const auto size = static_cast<size_t>(st.st_size);
  void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
  if (bytes == MAP_FAILED) return 1;
  const std::string written = replace ? output + ".part" : output;
  const int out = replace ? open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                          : open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return 1;
  for (size_t done = 0; done < size;) {
    const ssize_t put = write(out, static_cast<const char*>(bytes) + done, size - done);
    if (put <= 0) return 1;
    done += static_cast<size_t>(put);
  }
  if (replace && fsync(out) != 0) return 1;
  if (close(out) != 0) return 1;
  return replace && rename(written.c_str(), output.c_str()) != 0 ? 1 : 0;
}
