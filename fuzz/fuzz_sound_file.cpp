// Sound files: any bytes as a RIFF stream. The chunk search runs over them in
// each of its four modes, at the top level and inside every RIFF or LIST
// chunk it finds, and the sound loader reads them as dasel.wav.
//
// Input: the bytes of the file.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clip_assembly.h"
#include "clipfile/riff.h"
#include "clipfile/stdio_file.h"
#include "fuzz_check.h"
#include "sound_clip.h"

namespace {

constexpr std::uint32_t kModes[] = {0, FindChunk, FindRiff, FindList};
// Enough for any real walk; a search that kept going past it would not end.
constexpr int kMaxSteps = 4096;

std::string& SoundPath() {
  static std::string path;
  return path;
}

// A chunk found by a search lies inside the stream: its header was read.
void CheckFound(const ChunkInfo& chunk, std::uint32_t mode, std::int64_t length) {
  FUZZ_CHECK(chunk.flags == 0);
  FUZZ_CHECK(chunk.dataOffset >= 8);
  FUZZ_CHECK(chunk.dataOffset <= length);
  if (mode == FindRiff || mode == FindList) FUZZ_CHECK(chunk.dataOffset + 4 <= length);
}

// Searches inside parent (or the whole stream) in every mode; descends into
// each RIFF or LIST chunk found, to the given depth.
void Search(std::FILE* stream, const ChunkInfo* parent, std::int64_t start, std::int64_t length,
            int depth, int& steps) {
  for (std::uint32_t mode : kModes) {
    if (++steps > kMaxSteps) return;
    FUZZ_CHECK(fseeko(stream, static_cast<off_t>(start), SEEK_SET) == 0);
    ChunkInfo chunk;
    chunk.id = MakeFourCC('d', 'a', 't', 'a');
    chunk.listType =
        mode == FindList ? MakeFourCC('I', 'N', 'F', 'O') : MakeFourCC('W', 'A', 'V', 'E');
    if (DescendChunk(stream, chunk, parent, mode) != 0) continue;
    CheckFound(chunk, mode, length);
    const std::int64_t inner = ftello(stream);
    if ((mode == FindRiff || mode == FindList) && depth > 0) {
      Search(stream, &chunk, inner, length, depth - 1, steps);
    }
    // Stepping past a found chunk only seeks; it may fail past the end.
    FUZZ_CHECK(fseeko(stream, static_cast<off_t>(inner), SEEK_SET) == 0);
    AscendChunk(stream, chunk);
  }
}

// Walks the chunks one after the other with mode 0, as a reader that lists
// a file would, until a search or a step fails.
void Walk(std::FILE* stream, std::int64_t length, int& steps) {
  FUZZ_CHECK(fseeko(stream, 0, SEEK_SET) == 0);
  for (;;) {
    if (++steps > kMaxSteps) return;
    const std::int64_t before = ftello(stream);
    ChunkInfo chunk;
    if (DescendChunk(stream, chunk, nullptr, 0) != 0) return;
    CheckFound(chunk, 0, length);
    if (AscendChunk(stream, chunk) != 0) return;
    FUZZ_CHECK(ftello(stream) >= before + 8);  // every step moves forward
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char path[] = "/tmp/dasel-fuzz-sound-XXXXXX";
  const int fd = mkstemp(path);
  FUZZ_CHECK(fd >= 0);
  close(fd);
  SoundPath() = path;
  std::atexit([] { unlink(SoundPath().c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  std::uint8_t empty = 0;
  FilePtr stream(fmemopen(size == 0 ? &empty : bytes.data(), size, "rb"));
  FUZZ_CHECK(stream != nullptr);
  const auto length = static_cast<std::int64_t>(size);
  int steps = 0;
  Search(stream.get(), nullptr, 0, length, 2, steps);
  steps = 0;
  Walk(stream.get(), length, steps);

  // The loader reads a file by name, so the input goes to a file first.
  {
    FilePtr file(std::fopen(SoundPath().c_str(), "wb"));
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, file.get()) == size);
  }
  const std::optional<std::vector<std::uint8_t>> sound = LoadSoundClip(SoundPath().c_str());
  FUZZ_CHECK(sound.has_value());
  FUZZ_CHECK(sound->size() == StockSoundBytes);
  return 0;
}
