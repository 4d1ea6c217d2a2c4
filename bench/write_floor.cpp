// The floor for the generator's time: the least a program can do to put a
// finished clip's bytes into a new file. It maps a clip already made (the
// bytes are in memory, from the page cache) and writes them into the output
// with as few write calls as the kernel takes, then closes it: no reading
// into a buffer of its own, no copying in the kernel as cp does.
//
// Usage: write_floor SOURCE OUTPUT
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: write_floor SOURCE OUTPUT\n", stderr);
    return 1;
  }
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (in < 0 || fstat(in, &st) != 0 || st.st_size <= 0) return 1;
  const auto size = static_cast<size_t>(st.st_size);
  void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
  if (bytes == MAP_FAILED) return 1;
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return 1;
  for (size_t done = 0; done < size;) {
    const ssize_t put = write(out, static_cast<const char*>(bytes) + done, size - done);
    if (put <= 0) return 1;
    done += static_cast<size_t>(put);
  }
  return close(out) == 0 ? 0 : 1;
}
