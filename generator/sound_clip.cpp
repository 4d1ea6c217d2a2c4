// Takes the stock sound from a RIFF WAVE file.
#include "sound_clip.h"

#include <cstdio>
#include <new>

#include "clipfile/riff.h"
#include "clipfile/stdio_file.h"

std::optional<std::vector<std::uint8_t>> LoadSoundClip(const char* path) {
  const FilePtr file = OpenRegularStream(path);
  if (!file) return std::nullopt;

  // Find the WAVE form, then its "data" chunk. The results are not needed:
  // whatever the searches found, the sound is taken from where they left the
  // stream, so a file without a "data" chunk gives the bytes after the point
  // where the search stopped, and zeros once the file ends.
  ChunkInfo form;
  form.listType = MakeFourCC('W', 'A', 'V', 'E');
  DescendChunk(file.get(), form, nullptr, FindRiff);
  ChunkInfo data;
  data.id = MakeFourCC('d', 'a', 't', 'a');
  DescendChunk(file.get(), data, &form, FindChunk);

  std::vector<std::uint8_t> sound;
  try {
    sound.assign(StockSoundBytes, 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  // A short read keeps what it got; the rest stays silent. The data chunk's
  // own size is not used, so a short chunk is followed by the next chunk's
  // bytes. A file that opens but cannot be read at all (a folder, an I/O
  // error) counts as a file that does not open, not as silence.
  std::fread(sound.data(), 1, sound.size(), file.get());
  if (std::ferror(file.get())) return std::nullopt;
  return sound;
}
