// The floor for the generator's time: the least a program can do to put a
// finished clip's bytes into a file. It maps a clip already made (the bytes
// are in memory, from the page cache) and writes them into the output with
// as few write calls as the kernel takes, then closes it: no reading into a
// buffer of its own, no copying in the kernel as cp does.
//
// With --replace it does what the generator does to replace a file, and
// nothing it does not, so that the two differ only in making the bytes:
// - a new file beside the output under a hidden name, created with
//   O_EXCL|O_NOFOLLOW, given the replaced file's mode;
// - the same system calls onto it: the clip's chunks are written in order
//   through a C stream with the generator's 8 KiB buffer, each chunk's size
//   patched in place with one positioned write once its data is written
//   (the buffer flushed first when the size field still lies in it);
// - flushed to the disk (fsync) when it replaces a regular file, not for a
//   new name, the name checked to lead to that same file (lstat: device and
//   inode), renamed over the output.
//
// With --materials as well, it first fills as much new memory as the
// generator holds while it writes (the sound track, the composed picture's
// file image and the lead-in frame): what making the bytes costs at the
// least, before any reading or drawing.
//
// Usage: write_floor [--replace [--materials]] SOURCE OUTPUT
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The generator's output buffer (run.cpp).
constexpr std::size_t kBufferBytes = 8192;

std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Patches 4 bytes at offset as the generator's chunk layer does: one
// positioned write, after a flush when the field is still in the buffer.
bool Patch(std::FILE* out, long offset, const unsigned char* field) {
  const long end = ftell(out);
  const long flushed = end - static_cast<long>(__fpending(out));
  if (offset + 4 > flushed && (std::fflush(out) != 0 || fseek(out, end, SEEK_SET) != 0))
    return false;
  return pwrite(fileno(out), field, 4, offset) == 4;
}

// The clip's 40 pictures are two: the lead-in frame (frames 0 to 4) and the
// composed picture (5 to 39). The generator writes each from one buffer; so
// does this, taking each picture chunk's bytes from the first chunk that
// holds them, and touches no more of the source than a clip's distinct
// bytes. run.sh checks that the result is the source, byte for byte.
constexpr unsigned kLeadInFrames = 5;

struct Pictures {
  unsigned seen = 0;
  const unsigned char* leadIn = nullptr;
  const unsigned char* composed = nullptr;
  // Where a picture chunk's bytes are written from.
  const unsigned char* From(const unsigned char* data) {
    const unsigned char*& first = seen++ < kLeadInFrames ? leadIn : composed;
    if (first == nullptr) first = data;
    return first;
  }
};

// Writes the chunks of bytes[begin, end) onto out, each with a zero size
// that is patched once its data is written; a RIFF or LIST is walked into.
bool WriteChunks(std::FILE* out, const unsigned char* bytes, std::size_t begin, std::size_t end,
                 Pictures& pictures) {
  static const unsigned char zero[4] = {};
  while (begin + 8 <= end) {
    const unsigned char* header = bytes + begin;
    const std::size_t size = Le32(header + 4);
    const bool list = std::memcmp(header, "RIFF", 4) == 0 || std::memcmp(header, "LIST", 4) == 0;
    const long sizeField = ftell(out) + 4;
    if (std::fwrite(header, 1, 4, out) != 4 || std::fwrite(zero, 1, 4, out) != 4) return false;
    const std::size_t data = begin + 8;
    if (list) {
      if (std::fwrite(bytes + data, 1, 4, out) != 4) return false;
      if (!WriteChunks(out, bytes, data + 4, data + size, pictures)) return false;
    } else {
      const bool picture = std::memcmp(header, "00db", 4) == 0;
      const unsigned char* from = picture ? pictures.From(bytes + data) : bytes + data;
      if (std::fwrite(from, 1, size, out) != size) return false;
    }
    if (!Patch(out, sizeField, header + 4)) return false;
    begin = data + size;
  }
  return begin == end;
}

}  // namespace

int main(int argc, char** argv) {
  const bool replace = argc >= 4 && std::strcmp(argv[1], "--replace") == 0;
  const bool materials = argc == 5 && replace && std::strcmp(argv[2], "--materials") == 0;
  if (argc != (materials ? 5 : replace ? 4 : 3)) {
    std::fputs("usage: write_floor [--replace [--materials]] SOURCE OUTPUT\n", stderr);
    return 1;
  }
  // 352800 + 308278 + 307200 bytes, touched once and held to the end.
  std::vector<unsigned char> held;
  if (materials) held.assign(352800 + 308278 + 307200, 1);
  const char* source = argv[argc - 2];
  const std::string output = argv[argc - 1];
  const int in = open(source, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (in < 0 || fstat(in, &st) != 0 || st.st_size <= 0) return 1;
  const auto size = static_cast<size_t>(st.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
  if (mapped == MAP_FAILED) return 1;
  const auto* bytes = static_cast<const unsigned char*>(mapped);

  if (!replace) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return 1;
    for (size_t done = 0; done < size;) {
      const ssize_t put = write(out, bytes + done, size - done);
      if (put <= 0) return 1;
      done += static_cast<size_t>(put);
    }
    return close(out) == 0 ? 0 : 1;
  }

  struct stat replaced {};
  const bool keep = lstat(output.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
  const std::string slash = output.rfind('/') == std::string::npos ? "" : "/";
  const std::string folder = slash.empty() ? "." : output.substr(0, output.rfind('/'));
  const std::string name = slash.empty() ? output : output.substr(output.rfind('/') + 1);
  const std::string written = folder + "/." + name + ".00000000.part";
  const int fd = open(written.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  struct stat created {};
  if (fd < 0 || fstat(fd, &created) != 0) return 1;
  // Owner read and write while it is written, the kept mode at the end.
  if (keep && fchmod(fd, (replaced.st_mode & 0777) | S_IRUSR | S_IWUSR) != 0) return 1;
  std::FILE* out = fdopen(fcntl(fd, F_DUPFD_CLOEXEC, 0), "wb");
  static char buffer[kBufferBytes];
  if (out == nullptr || setvbuf(out, buffer, _IOFBF, sizeof buffer) != 0) return 1;
  Pictures pictures;
  if (!WriteChunks(out, bytes, 0, size, pictures) || std::fflush(out) != 0 || std::fclose(out) != 0)
    return 1;
  if (keep && (fchmod(fd, replaced.st_mode & 0777) != 0 || fsync(fd) != 0)) return 1;
  struct stat named {};
  if (lstat(written.c_str(), &named) != 0 || named.st_dev != created.st_dev ||
      named.st_ino != created.st_ino)
    return 1;
  if (rename(written.c_str(), output.c_str()) != 0) return 1;
  return close(fd) == 0 && (held.empty() || held.back() == 1) ? 0 : 1;
}
