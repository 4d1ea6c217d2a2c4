/*
 * Splits reading a clip into a cheap index and later reads of the bytes it points to. IndexClip
 * runs first and keeps the path, the format values and the places of frames and sound chunks.
 * ReadClipFrame and ReadClipSound then open the file again by that path on each call, so no handle
 * is held between calls and the places hold only while the file is unchanged. FrameAt turns a
 * playing time into the index that ReadClipFrame takes.
 */
#include "clip_frames.h"

#include <algorithm>
#include <cstdio>

#include "clipfile/byte_order.h"
#include "clipfile/clip_index.h"
#include "clipfile/dib_image.h"
#include "clipfile/riff.h"
#include "clipfile/stdio_file.h"

int ClipFrames::FrameAt(std::int64_t microseconds) const {
  // ReadClipFrame answers -1 with a null image, so an empty clip needs no check in between.
  if (frames.empty()) return -1;
  if (rate == 0 || scale == 0 || microseconds <= 0) return 0;
  // Multiplied before dividing, to keep fractional rates exact: at 30000 / 1001, one second gives
  // 30000000000 / 1001000000, frame 29.
  const std::int64_t index = microseconds * rate / (std::int64_t{1000000} * scale);
  return static_cast<int>(
      std::min<std::int64_t>(index, static_cast<std::int64_t>(frames.size()) - 1));
}

std::optional<ClipFrames> IndexClip(const std::string& path) {
  const FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  const std::optional<ClipIndex> index = ReadClipIndex(file.get());
  if (!index) return std::nullopt;
  ClipFrames clip;
  clip.path = path;
  clip.width = index->width;
  clip.height = index->height;
  clip.rate = index->rate;
  clip.scale = index->scale;
  // Every colour is opaque: the palette's fourth byte is not alpha.
  for (std::uint32_t colour : index->palette)
    clip.palette.append(qRgb(qRed(colour), qGreen(colour), qBlue(colour)));
  clip.frames.reserve(index->frames.size());
  for (const ClipIndex::Place& place : index->frames)
    clip.frames.push_back({place.offset, place.size});
  clip.sound = index->sound;
  return clip;
}

QImage ReadClipFrame(const ClipFrames& clip, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= clip.frames.size()) return QImage();
  const std::uint64_t stride = DibStride(static_cast<std::uint64_t>(clip.width), 8);
  const ClipFrames::Place place = clip.frames[static_cast<std::size_t>(index)];
  // A place must hold every row with its padding: a stride of 324 and 240 rows need 77760 bytes.
  // Bytes beyond that are ignored.
  if (place.size < stride * static_cast<std::uint64_t>(clip.height)) return QImage();
  QImage indexed(clip.width, clip.height, QImage::Format_Indexed8);
  if (indexed.isNull()) return QImage();
  indexed.setColorTable(clip.palette);
  const FilePtr file(std::fopen(clip.path.c_str(), "rb"));
  if (!file || fseeko(file.get(), static_cast<off_t>(place.offset), SEEK_SET) != 0) return QImage();
  // Bottom-up rows: the first row in the file is the picture's last.
  for (int row = clip.height - 1; row >= 0; --row) {
    if (std::fread(indexed.scanLine(row), 1, static_cast<std::size_t>(clip.width), file.get()) !=
        static_cast<std::size_t>(clip.width))
      return QImage();
    // Steps over the row's padding: 2 bytes for a width of 322 and a stride of 324.
    if (stride > static_cast<std::uint64_t>(clip.width) &&
        fseeko(file.get(), static_cast<off_t>(stride - static_cast<std::uint64_t>(clip.width)),
               SEEK_CUR) != 0)
      return QImage();
  }
  return indexed.convertToFormat(QImage::Format_RGB32);
}

namespace {

// More sound than this is not a clip the preview plays.
constexpr std::uint64_t kMaxSoundBytes = std::uint64_t{64} << 20;

}  // namespace

std::int64_t ClipSound::Microseconds() const {
  const std::int64_t frameBytes = std::int64_t{channels} * bitsPerSample / 8;
  if (frameBytes <= 0 || sampleRate <= 0) return 0;
  // Whole sample frames first, then time: 176400 bytes of 16-bit stereo at 44100 are 44100 frames,
  // or 1000000 microseconds.
  return static_cast<std::int64_t>(pcm.size()) / frameBytes * 1000000 / sampleRate;
}

std::optional<ClipSound> ReadClipSound(const ClipFrames& clip) {
  if (!clip.sound) return std::nullopt;
  ClipSound sound;
  sound.channels = clip.sound->channels;
  sound.sampleRate = clip.sound->sampleRate;
  sound.bitsPerSample = clip.sound->bitsPerSample;
  std::uint64_t total = 0;
  for (const ClipIndex::Place& place : clip.sound->chunks) total += place.size;
  // Checked before the buffer is sized, so the index's sizes alone cannot cause a huge allocation.
  if (total > kMaxSoundBytes) return std::nullopt;
  const FilePtr file(std::fopen(clip.path.c_str(), "rb"));
  if (!file) return std::nullopt;
  // The chunks joined in order.
  sound.pcm.resize(static_cast<std::size_t>(total));
  std::size_t at = 0;
  for (const ClipIndex::Place& place : clip.sound->chunks) {
    // Each chunk is sought by itself, as other data may lie between them. One short read gives up
    // the whole sound.
    if (fseeko(file.get(), static_cast<off_t>(place.offset), SEEK_SET) != 0 ||
        std::fread(sound.pcm.data() + at, 1, place.size, file.get()) != place.size)
      return std::nullopt;
    at += place.size;
  }
  // A chunk cut inside a sample frame: the part frame is not played.
  const std::size_t frameBytes = static_cast<std::size_t>(sound.channels * sound.bitsPerSample / 8);
  // Integer division rounds down: with 4-byte frames, 1002 bytes become 1000.
  sound.pcm.resize(sound.pcm.size() / frameBytes * frameBytes);
  return sound;
}
