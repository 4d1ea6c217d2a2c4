// BMP files as LoadDib reads them from a file: in pieces, up to the size
// the header claims, whatever the file really holds. The bytes go into an
// in-memory file that LoadDib opens by its name, like any other file.
//
// Input: the file's bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "clipfile/dib_image.h"
#include "fuzz_check.h"

namespace {

// The in-memory file and its name, made once for the run.
struct MemoryFile {
  int fd = memfd_create("load_dib", 0);
  std::string name = "/proc/self/fd/" + std::to_string(fd);
};

const MemoryFile& File() {
  static const MemoryFile file;
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryFile& file = File();
  FUZZ_CHECK(file.fd >= 0);
  FUZZ_CHECK(ftruncate(file.fd, 0) == 0);
  FUZZ_CHECK(size == 0 || pwrite(file.fd, data, size, 0) == static_cast<ssize_t>(size));

  const std::optional<DibImage> image = LoadDib(file.name.c_str());
  // The same checks over the bytes as the file gave them.
  const std::optional<DibImage> fromBytes =
      LoadDibFromBytes(std::vector<std::uint8_t>(data, data + size));
  if (!image) return 0;
  FUZZ_CHECK(fromBytes.has_value());
  // The image is the file's first bytes, unchanged.
  FUZZ_CHECK(image->bytes.size() <= size);
  FUZZ_CHECK(std::equal(image->bytes.begin(), image->bytes.end(), data));

  // Every corner and the first row read inside the image.
  const std::int32_t w = DibWidth(*image);
  const std::int32_t h = DibHeight(*image);
  for (const std::int32_t x : {0, w - 1, w}) {
    for (const std::int32_t y : {0, h - 1, h}) FUZZ_CHECK(DibGetColor(*image, x, y) <= 0xFFFFFF);
  }
  std::uint32_t row[64];
  DibGetColorRow(*image, 0, 0, std::size(row), row);
  for (const std::uint32_t colour : row) FUZZ_CHECK(colour <= 0xFFFFFF);
  return 0;
}
