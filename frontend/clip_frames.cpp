#include "clip_frames.h"

#include <algorithm>
#include <cstdio>

#include "byte_order.h"
#include "dib_image.h"
#include "stdio_file.h"

namespace {

constexpr std::uint32_t Code(const char (&text)[5]) {
  return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3]));
}

// Sizes beyond these are not a clip this reader is meant for.
constexpr std::int64_t kMaxSide = 8192;
constexpr std::size_t kMaxFrames = 1u << 20;
// Stream header: fccType at 0, dwScale at 20, dwRate at 24.
constexpr std::size_t kStrhBytes = 28;
// BITMAPINFOHEADER fields.
constexpr std::size_t kBihBytes = 40;
constexpr std::size_t kBihWidth = 4, kBihHeight = 8, kBihBitCount = 14, kBihCompression = 16,
                      kBihClrUsed = 32;

bool ReadAt(std::FILE* file, std::uint64_t offset, std::uint8_t* bytes, std::size_t count) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
         std::fread(bytes, 1, count, file) == count;
}

struct Walker {
  std::FILE* file;
  ClipFrames& clip;
  bool inVideoStream = false;
  bool videoSeen = false;
  bool formatRead = false;
  int streams = 0;
  std::uint32_t videoChunk = 0;  // "NNdb", NN the video stream's number

  // Visits the chunks from begin to end (the data of a RIFF or LIST chunk
  // after its type); false when the file is not as its sizes say.
  bool Walk(std::uint64_t begin, std::uint64_t end) {
    std::uint64_t at = begin;
    while (at + 8 <= end) {
      std::uint8_t head[12];
      if (!ReadAt(file, at, head, 8)) return false;
      const std::uint32_t id = GetFourCC(head);
      const std::uint64_t size = GetLe32(head + 4);
      const std::uint64_t data = at + 8;
      if (data + size > end) return false;
      if (id == Code("LIST")) {
        if (size < 4 || !ReadAt(file, data, head + 8, 4)) return false;
        const std::uint32_t type = GetFourCC(head + 8);
        if (type == Code("hdrl") || type == Code("strl") || type == Code("movi")) {
          if (!Walk(data + 4, data + size)) return false;
          if (type == Code("strl")) inVideoStream = false;
        }
      } else if (!Chunk(id, data, size)) {
        return false;
      }
      at = data + size + (size & 1);
    }
    return true;
  }

  bool Chunk(std::uint32_t id, std::uint64_t data, std::uint64_t size) {
    if (id == Code("strh") && size >= kStrhBytes) {
      std::uint8_t strh[kStrhBytes];
      if (!ReadAt(file, data, strh, sizeof strh)) return false;
      inVideoStream = !videoSeen && GetFourCC(strh) == Code("vids");
      const int number = streams++;
      if (inVideoStream) {
        videoSeen = true;
        videoChunk = (static_cast<std::uint32_t>('0' + number / 10 % 10) << 24) |
                     (static_cast<std::uint32_t>('0' + number % 10) << 16) |
                     (Code("00db") & 0xFFFF);
        clip.scale = GetLe32(strh + 20);
        clip.rate = GetLe32(strh + 24);
      }
    } else if (id == Code("strf") && inVideoStream && !formatRead) {
      formatRead = true;
      return ReadFormat(data, size);
    } else if (formatRead && id == videoChunk && size > 0) {
      if (clip.frames.size() >= kMaxFrames) return false;
      clip.frames.push_back({data, static_cast<std::uint32_t>(size)});
    }
    return true;
  }

  bool ReadFormat(std::uint64_t data, std::uint64_t size) {
    if (size < kBihBytes) return false;
    std::uint8_t bih[kBihBytes];
    if (!ReadAt(file, data, bih, sizeof bih)) return false;
    const std::uint32_t headerBytes = GetLe32(bih);
    const auto width = static_cast<std::int32_t>(GetLe32(bih + kBihWidth));
    const auto height = static_cast<std::int32_t>(GetLe32(bih + kBihHeight));
    if (headerBytes < kBihBytes || GetLe16(bih + kBihBitCount) != 8 ||
        GetLe32(bih + kBihCompression) != 0 || width <= 0 || width > kMaxSide || height <= 0 ||
        height > kMaxSide)
      return false;
    std::uint64_t entries = GetLe32(bih + kBihClrUsed);
    if (entries == 0 || entries > 256) entries = 256;
    // The palette may be cut short by the chunk; the colours it lacks are black.
    entries = std::min<std::uint64_t>(entries, size > headerBytes ? (size - headerBytes) / 4 : 0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entries * 4));
    if (!bytes.empty() && !ReadAt(file, data + headerBytes, bytes.data(), bytes.size()))
      return false;
    clip.palette = QList<QRgb>(256, qRgb(0, 0, 0));
    // Blue, green, red and a reserved byte, which is not alpha: every colour is opaque.
    for (std::size_t i = 0; i < entries; ++i)
      clip.palette[static_cast<qsizetype>(i)] =
          qRgb(bytes[4 * i + 2], bytes[4 * i + 1], bytes[4 * i]);
    clip.width = width;
    clip.height = height;
    return true;
  }
};

}  // namespace

int ClipFrames::FrameAt(std::int64_t microseconds) const {
  if (frames.empty()) return -1;
  if (rate == 0 || scale == 0 || microseconds <= 0) return 0;
  const std::int64_t index = microseconds * rate / (std::int64_t{1000000} * scale);
  return static_cast<int>(
      std::min<std::int64_t>(index, static_cast<std::int64_t>(frames.size()) - 1));
}

std::optional<ClipFrames> IndexClip(const std::string& path) {
  const FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::uint8_t head[12];
  if (!ReadAt(file.get(), 0, head, sizeof head) || GetFourCC(head) != Code("RIFF") ||
      GetFourCC(head + 8) != Code("AVI "))
    return std::nullopt;
  ClipFrames clip;
  clip.path = path;
  Walker walker{file.get(), clip};
  if (fseeko(file.get(), 0, SEEK_END) != 0) return std::nullopt;
  const std::uint64_t fileBytes = static_cast<std::uint64_t>(ftello(file.get()));
  const std::uint64_t end =
      std::min<std::uint64_t>(8 + std::uint64_t{GetLe32(head + 4)}, fileBytes);
  if (!walker.Walk(12, end) || !walker.formatRead || clip.frames.empty()) return std::nullopt;
  return clip;
}

QImage ReadClipFrame(const ClipFrames& clip, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= clip.frames.size()) return QImage();
  const std::uint64_t stride = DibStride(static_cast<std::uint64_t>(clip.width), 8);
  const ClipFrames::Place place = clip.frames[static_cast<std::size_t>(index)];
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
// WAVEFORMATEX fields.
constexpr std::size_t kWaveFormatBytes = 16;
constexpr std::size_t kWaveTag = 0, kWaveChannels = 2, kWaveRate = 4, kWaveBlockAlign = 12,
                      kWaveBits = 14;
constexpr std::uint32_t kWavePcm = 1;
constexpr int kMaxChannels = 8;
constexpr std::uint32_t kMaxSampleRate = 384000;

struct SoundWalker {
  std::FILE* file;
  ClipSound& sound;
  bool inAudioStream = false;
  bool audioSeen = false;
  bool formatRead = false;
  int streams = 0;
  std::uint32_t blockAlign = 0;
  std::uint32_t soundChunk = 0;  // "NNwb", NN the audio stream's number

  bool Walk(std::uint64_t begin, std::uint64_t end) {
    std::uint64_t at = begin;
    while (at + 8 <= end) {
      std::uint8_t head[12];
      if (!ReadAt(file, at, head, 8)) return false;
      const std::uint32_t id = GetFourCC(head);
      const std::uint64_t size = GetLe32(head + 4);
      const std::uint64_t data = at + 8;
      if (data + size > end) return false;
      if (id == Code("LIST")) {
        if (size < 4 || !ReadAt(file, data, head + 8, 4)) return false;
        const std::uint32_t type = GetFourCC(head + 8);
        if (type == Code("hdrl") || type == Code("strl") || type == Code("movi") ||
            type == Code("rec ")) {
          if (!Walk(data + 4, data + size)) return false;
          if (type == Code("strl")) inAudioStream = false;
        }
      } else if (!Chunk(id, data, size)) {
        return false;
      }
      at = data + size + (size & 1);
    }
    return true;
  }

  bool Chunk(std::uint32_t id, std::uint64_t data, std::uint64_t size) {
    if (id == Code("strh") && size >= 4) {
      std::uint8_t type[4];
      if (!ReadAt(file, data, type, sizeof type)) return false;
      inAudioStream = !audioSeen && GetFourCC(type) == Code("auds");
      const int number = streams++;
      if (inAudioStream) {
        audioSeen = true;
        soundChunk = (static_cast<std::uint32_t>('0' + number / 10 % 10) << 24) |
                     (static_cast<std::uint32_t>('0' + number % 10) << 16) |
                     (Code("00wb") & 0xFFFF);
      }
    } else if (id == Code("strf") && inAudioStream && !formatRead) {
      formatRead = true;
      return ReadFormat(data, size);
    } else if (formatRead && id == soundChunk && size > 0) {
      if (sound.pcm.size() + size > kMaxSoundBytes) return false;
      const std::size_t had = sound.pcm.size();
      sound.pcm.resize(had + static_cast<std::size_t>(size));
      if (!ReadAt(file, data, sound.pcm.data() + had, static_cast<std::size_t>(size))) return false;
    }
    return true;
  }

  bool ReadFormat(std::uint64_t data, std::uint64_t size) {
    if (size < kWaveFormatBytes) return false;
    std::uint8_t wave[kWaveFormatBytes];
    if (!ReadAt(file, data, wave, sizeof wave)) return false;
    const std::uint32_t channels = GetLe16(wave + kWaveChannels);
    const std::uint32_t rate = GetLe32(wave + kWaveRate);
    const std::uint32_t bits = GetLe16(wave + kWaveBits);
    blockAlign = GetLe16(wave + kWaveBlockAlign);
    if (GetLe16(wave + kWaveTag) != kWavePcm || (bits != 8 && bits != 16) || channels == 0 ||
        channels > kMaxChannels || rate == 0 || rate > kMaxSampleRate ||
        blockAlign != channels * bits / 8)
      return false;
    sound.channels = static_cast<int>(channels);
    sound.sampleRate = static_cast<int>(rate);
    sound.bitsPerSample = static_cast<int>(bits);
    return true;
  }
};

}  // namespace

std::int64_t ClipSound::Microseconds() const {
  const std::int64_t frameBytes = std::int64_t{channels} * bitsPerSample / 8;
  if (frameBytes <= 0 || sampleRate <= 0) return 0;
  return static_cast<std::int64_t>(pcm.size()) / frameBytes * 1000000 / sampleRate;
}

std::optional<ClipSound> ReadClipSound(const std::string& path) {
  const FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::uint8_t head[12];
  if (!ReadAt(file.get(), 0, head, sizeof head) || GetFourCC(head) != Code("RIFF") ||
      GetFourCC(head + 8) != Code("AVI "))
    return std::nullopt;
  if (fseeko(file.get(), 0, SEEK_END) != 0) return std::nullopt;
  const std::uint64_t fileBytes = static_cast<std::uint64_t>(ftello(file.get()));
  const std::uint64_t end =
      std::min<std::uint64_t>(8 + std::uint64_t{GetLe32(head + 4)}, fileBytes);
  ClipSound sound;
  SoundWalker walker{file.get(), sound};
  if (!walker.Walk(12, end) || !walker.formatRead) return std::nullopt;
  // A chunk cut inside a sample frame: the part frame is not played.
  sound.pcm.resize(sound.pcm.size() / walker.blockAlign * walker.blockAlign);
  return sound;
}
