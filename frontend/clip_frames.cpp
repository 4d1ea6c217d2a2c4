/*
 * Reads pictures and sound directly from an AVI file. IndexClip keeps only the layout, and
 * ReadClipFrame reopens the file by path for each picture, so a clip rewritten on disk must be
 * indexed again. ReadClipSound walks the RIFF chunks itself through SoundReader and joins the PCM
 * data of the first sound stream in memory. Its chunk searches depend on the file position, so
 * each finished chunk is ascended from before the next search.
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
  // -1 means there is no frame at all; an unusable rate or a time before the start falls back to
  // the first frame.
  if (frames.empty()) return -1;
  if (rate == 0 || scale == 0 || microseconds <= 0) return 0;
  // Multiplying first keeps the fraction until the final truncation: at rate 15, scale 1, 200000
  // microseconds give 3000000 / 1000000 = frame 3.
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
  return clip;
}

QImage ReadClipFrame(const ClipFrames& clip, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= clip.frames.size()) return QImage();
  // DIB rows are padded to four bytes: a picture 10 pixels wide takes 12 bytes a row.
  const std::uint64_t stride = DibStride(static_cast<std::uint64_t>(clip.width), 8);
  const ClipFrames::Place place = clip.frames[static_cast<std::size_t>(index)];
  // A frame too short for all its rows is refused here, before reading could run on into the
  // chunks after it.
  if (place.size < stride * static_cast<std::uint64_t>(clip.height)) return QImage();
  QImage indexed(clip.width, clip.height, QImage::Format_Indexed8);
  if (indexed.isNull()) return QImage();
  indexed.setColorTable(clip.palette);
  const FilePtr file(std::fopen(clip.path.c_str(), "rb"));
  if (!file || fseeko(file.get(), static_cast<off_t>(place.offset), SEEK_SET) != 0) return QImage();
  // Bottom-up rows: the first row in the file is the picture's last.
  for (int row = clip.height - 1; row >= 0; --row) {
    // Only the pixels go into the scan line, because QImage pads its rows by its own rule; the
    // file's padding is skipped below.
    if (std::fread(indexed.scanLine(row), 1, static_cast<std::size_t>(clip.width), file.get()) !=
        static_cast<std::size_t>(clip.width))
      return QImage();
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
// WAVEFORMATEX: the part read, and its fields.
constexpr std::size_t kWaveFormatBytes = 16;
constexpr std::size_t kWaveTag = 0, kWaveChannels = 2, kWaveRate = 4, kWaveBlockAlign = 12,
                      kWaveBits = 14;
constexpr std::uint32_t kWavePcm = 1;
constexpr std::uint32_t kMaxChannels = 8;
constexpr std::uint32_t kMaxSampleRate = 384000;

struct SoundReader {
  // Borrowed: ReadClipSound owns the file and closes it. The methods share its position.
  std::FILE* file;
  std::int64_t fileBytes;

  // A chunk found in parent whose data lies within parent and the file.
  bool Find(ChunkInfo& chunk, const ChunkInfo& parent, std::uint32_t mode) const {
    // The caller sets the id or list type in chunk first; the search starts at the current file
    // position.
    return DescendChunk(file, chunk, &parent, mode) == 0 && ChunkEnd(chunk) <= ChunkEnd(parent) &&
           ChunkEnd(chunk) <= fileBytes;
  }

  bool Read(const ChunkInfo& chunk, std::uint64_t at, std::uint8_t* bytes,
            std::size_t count) const {
    // The range is not compared with the chunk's size here, so callers check that size before
    // asking for bytes.
    return fseeko(file, static_cast<off_t>(chunk.dataOffset + at), SEEK_SET) == 0 &&
           std::fread(bytes, 1, count, file) == count;
  }

  // The sound format in strf: PCM of 8 or 16 bits.
  static bool Format(const std::uint8_t* wave, ClipSound& sound) {
    const std::uint32_t channels = GetLe16(wave + kWaveChannels);
    const std::uint32_t rate = GetLe32(wave + kWaveRate);
    const std::uint32_t bits = GetLe16(wave + kWaveBits);
    // The block size must agree with the other fields: 16-bit stereo needs 2 * 16 / 8 = 4.
    // Accepted formats therefore have a frame size above zero, which later divisions rely on.
    if (GetLe16(wave + kWaveTag) != kWavePcm || (bits != 8 && bits != 16) || channels == 0 ||
        channels > kMaxChannels || rate == 0 || rate > kMaxSampleRate ||
        GetLe16(wave + kWaveBlockAlign) != channels * bits / 8)
      return false;
    sound.channels = static_cast<int>(channels);
    sound.sampleRate = static_cast<int>(rate);
    sound.bitsPerSample = static_cast<int>(bits);
    return true;
  }

  // The first sound stream's format; its number is stream.
  bool ReadSoundStream(const ChunkInfo& hdrl, ClipSound& sound, int& stream) const {
    // Each stream list counts, whatever its type, because chunk names in the data use that number.
    // The loop ends when no further list is found.
    for (stream = 0;; ++stream) {
      ChunkInfo strl;
      strl.listType = MakeFourCC('s', 't', 'r', 'l');
      if (!Find(strl, hdrl, FindList)) return false;
      ChunkInfo strh;
      strh.id = MakeFourCC('s', 't', 'r', 'h');
      std::uint8_t type[4];
      if (Find(strh, strl, FindChunk) && strh.size >= sizeof type &&
          Read(strh, 0, type, sizeof type) && GetFourCC(type) == MakeFourCC('a', 'u', 'd', 's')) {
        ChunkInfo strf;
        strf.id = MakeFourCC('s', 't', 'r', 'f');
        std::uint8_t wave[kWaveFormatBytes];
        // The first sound stream decides the result: if its format is refused, later streams are
        // not tried.
        return AscendChunk(file, strh) == 0 && Find(strf, strl, FindChunk) &&
               strf.size >= sizeof wave && Read(strf, 0, wave, sizeof wave) && Format(wave, sound);
      }
      // Leaving the list puts the next search after it, not inside it.
      if (AscendChunk(file, strl) != 0) return false;
    }
  }
};

}  // namespace

std::int64_t ClipSound::Microseconds() const {
  const std::int64_t frameBytes = std::int64_t{channels} * bitsPerSample / 8;
  if (frameBytes <= 0 || sampleRate <= 0) return 0;
  // Whole sample frames are counted first: 176400 bytes of 16-bit stereo at 44100 Hz are 44100
  // frames, so 1000000 microseconds.
  return static_cast<std::int64_t>(pcm.size()) / frameBytes * 1000000 / sampleRate;
}

std::optional<ClipSound> ReadClipSound(const std::string& path) {
  const FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file || fseeko(file.get(), 0, SEEK_END) != 0) return std::nullopt;
  SoundReader reader{file.get(), StreamTell(file.get())};
  // Measuring the size left the position at the end; the chunk search has to begin at the start.
  if (reader.fileBytes < 0 || fseeko(file.get(), 0, SEEK_SET) != 0) return std::nullopt;

  // The form must be the file's first chunk; one longer than the file is
  // read as far as the file goes.
  ChunkInfo riff;
  riff.listType = MakeFourCC('A', 'V', 'I', ' ');
  if (DescendChunk(file.get(), riff, nullptr, FindRiff) != 0 || riff.dataOffset != ChunkHeaderBytes)
    return std::nullopt;
  // With data at offset 8 in a file of 4008 bytes, a declared size of 5000 becomes 4000. Later
  // bounds checks against the form then use the real end.
  riff.size = static_cast<std::uint32_t>(
      std::min<std::int64_t>(riff.size, reader.fileBytes - riff.dataOffset));

  ClipSound sound;
  // If the video list comes first and the sound list second, this becomes 1 and the chunks sought
  // are "01wb".
  int stream = 0;
  ChunkInfo hdrl;
  hdrl.listType = MakeFourCC('h', 'd', 'r', 'l');
  if (!reader.Find(hdrl, riff, FindList) || !reader.ReadSoundStream(hdrl, sound, stream) ||
      AscendChunk(file.get(), hdrl) != 0)
    return std::nullopt;

  // The sound stream's chunks are "NNwb", NN its number, joined in order.
  const std::uint32_t soundCode =
      MakeFourCC(static_cast<std::uint8_t>('0' + stream / 10 % 10),
                 static_cast<std::uint8_t>('0' + stream % 10), 'w', 'b');
  ChunkInfo movi;
  movi.listType = MakeFourCC('m', 'o', 'v', 'i');
  if (!reader.Find(movi, riff, FindList)) return std::nullopt;
  for (;;) {
    ChunkInfo chunk;
    chunk.id = soundCode;
    // Finding no further chunk is the normal end, so it is kept apart from a chunk that overruns
    // its bounds, which rejects the sound altogether.
    if (DescendChunk(file.get(), chunk, &movi, FindChunk) != 0) break;
    // Checked before the buffer grows, so a size stated in the file cannot force an allocation
    // beyond the limit.
    if (ChunkEnd(chunk) > ChunkEnd(movi) || ChunkEnd(chunk) > reader.fileBytes ||
        sound.pcm.size() + chunk.size > kMaxSoundBytes)
      return std::nullopt;
    const std::size_t had = sound.pcm.size();
    sound.pcm.resize(had + chunk.size);
    if (chunk.size > 0 && !reader.Read(chunk, 0, sound.pcm.data() + had, chunk.size))
      return std::nullopt;
    if (AscendChunk(file.get(), chunk) != 0) break;
  }
  // A chunk cut inside a sample frame: the part frame is not played.
  const std::size_t frameBytes = static_cast<std::size_t>(sound.channels * sound.bitsPerSample / 8);
  // Integer division drops the remainder: 10 bytes with 4-byte frames become 8.
  sound.pcm.resize(sound.pcm.size() / frameBytes * frameBytes);
  return sound;
}
