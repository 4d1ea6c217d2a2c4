#include "clip_index.h"

#include <sys/types.h>

#include <algorithm>

#include "byte_order.h"
#include "riff.h"

namespace {

// Sizes beyond these are not a clip this reader is meant for.
constexpr std::size_t MaxChunks = 1u << 20;
// The part of a stream header read here: fccType at 0, dwScale at 20,
// dwRate at 24.
constexpr std::size_t StreamHeaderRead = 28;
// WAVEFORMATEX: the part read, and its fields.
constexpr std::size_t WaveFormatBytes = 16;
constexpr std::size_t WaveTag = 0, WaveChannels = 2, WaveRate = 4, WaveBlockAlign = 12,
                      WaveBits = 14;
constexpr std::uint32_t WavePcm = 1;
constexpr std::uint32_t MaxChannels = 8;
constexpr std::uint32_t MaxSampleRate = 384000;
// BITMAPINFOHEADER: its size and the fields read.
constexpr std::size_t BitmapInfoBytes = 40;
constexpr std::size_t BihWidth = 4, BihHeight = 8, BihBitCount = 14, BihCompression = 16,
                      BihClrUsed = 32;

struct Reader {
  std::FILE* file;
  std::int64_t fileBytes;

  // A chunk found in parent whose data lies within parent and the file.
  bool Find(ChunkInfo& chunk, const ChunkInfo& parent, std::uint32_t mode) const {
    return DescendChunk(file, chunk, &parent, mode) == 0 && ChunkEnd(chunk) <= ChunkEnd(parent) &&
           ChunkEnd(chunk) <= fileBytes;
  }

  bool Read(const ChunkInfo& chunk, std::uint64_t at, std::uint8_t* bytes,
            std::size_t count) const {
    return fseeko(file, static_cast<off_t>(chunk.dataOffset + at), SEEK_SET) == 0 &&
           std::fread(bytes, 1, count, file) == count;
  }

  // The picture format in strf: size, depth and palette.
  bool ReadFormat(const ChunkInfo& strf, ClipIndex& clip) const {
    if (strf.size < BitmapInfoBytes) return false;
    std::uint8_t bih[BitmapInfoBytes];
    if (!Read(strf, 0, bih, sizeof bih)) return false;
    const std::uint32_t headerBytes = GetLe32(bih);
    const auto width = static_cast<std::int32_t>(GetLe32(bih + BihWidth));
    const auto height = static_cast<std::int32_t>(GetLe32(bih + BihHeight));
    if (headerBytes < BitmapInfoBytes || GetLe16(bih + BihBitCount) != 8 ||
        GetLe32(bih + BihCompression) != 0 || width <= 0 || width > MaxClipSide || height <= 0 ||
        height > MaxClipSide)
      return false;
    std::uint64_t entries = GetLe32(bih + BihClrUsed);
    if (entries == 0 || entries > clip.palette.size()) entries = clip.palette.size();
    // The palette may be cut short by the chunk; the colours it lacks are black.
    entries = std::min<std::uint64_t>(entries,
                                      strf.size > headerBytes ? (strf.size - headerBytes) / 4 : 0);
    std::array<std::uint8_t, 4 * 256> bytes{};
    if (entries > 0 && !Read(strf, headerBytes, bytes.data(), entries * 4)) return false;
    // Blue, green, red and a reserved byte.
    for (std::size_t i = 0; i < entries; ++i) {
      clip.palette[i] = (std::uint32_t{bytes[4 * i + 2]} << 16) |
                        (std::uint32_t{bytes[4 * i + 1]} << 8) | bytes[4 * i];
    }
    clip.width = width;
    clip.height = height;
    return true;
  }

  // The sound format in strf: PCM of 8 or 16 bits.
  bool ReadSoundFormat(const ChunkInfo& strf, ClipIndex::Sound& sound) const {
    std::uint8_t wave[WaveFormatBytes];
    if (strf.size < sizeof wave || !Read(strf, 0, wave, sizeof wave)) return false;
    const std::uint32_t channels = GetLe16(wave + WaveChannels);
    const std::uint32_t rate = GetLe32(wave + WaveRate);
    const std::uint32_t bits = GetLe16(wave + WaveBits);
    if (GetLe16(wave + WaveTag) != WavePcm || (bits != 8 && bits != 16) || channels == 0 ||
        channels > MaxChannels || rate == 0 || rate > MaxSampleRate ||
        GetLe16(wave + WaveBlockAlign) != channels * bits / 8)
      return false;
    sound.channels = static_cast<int>(channels);
    sound.sampleRate = static_cast<int>(rate);
    sound.bitsPerSample = static_cast<int>(bits);
    return true;
  }

  // The first picture stream and the first sound stream of hdrl, with the
  // chunk codes of their data ("NNdb" and "NNwb", NN the stream's number).
  bool ReadStreams(const ChunkInfo& hdrl, ClipIndex& clip, std::uint32_t& frameCode,
                   std::uint32_t& soundCode) const {
    bool picture = false;
    bool soundSeen = false;
    for (int stream = 0; stream < 100; ++stream) {
      ChunkInfo strl;
      strl.listType = MakeFourCC('s', 't', 'r', 'l');
      if (!Find(strl, hdrl, FindList)) break;
      ChunkInfo strh;
      strh.id = MakeFourCC('s', 't', 'r', 'h');
      std::uint8_t header[StreamHeaderRead];
      if (Find(strh, strl, FindChunk) && strh.size >= sizeof header &&
          Read(strh, 0, header, sizeof header) && AscendChunk(file, strh) == 0) {
        const std::uint32_t type = GetFourCC(header);
        ChunkInfo strf;
        strf.id = MakeFourCC('s', 't', 'r', 'f');
        const auto code = [stream](std::uint8_t c, std::uint8_t d) {
          return MakeFourCC(static_cast<std::uint8_t>('0' + stream / 10),
                            static_cast<std::uint8_t>('0' + stream % 10), c, d);
        };
        if (!picture && type == MakeFourCC('v', 'i', 'd', 's')) {
          clip.scale = GetLe32(header + 20);
          clip.rate = GetLe32(header + 24);
          if (!Find(strf, strl, FindChunk) || !ReadFormat(strf, clip)) return false;
          picture = true;
          frameCode = code('d', 'b');
        } else if (!soundSeen && type == MakeFourCC('a', 'u', 'd', 's')) {
          soundSeen = true;
          ClipIndex::Sound sound;
          if (Find(strf, strl, FindChunk) && ReadSoundFormat(strf, sound)) {
            clip.sound = std::move(sound);
            soundCode = code('w', 'b');
          }
        }
      }
      if (AscendChunk(file, strl) != 0) break;
    }
    return picture;
  }
};

}  // namespace

std::optional<ClipIndex> ReadClipIndex(std::FILE* file) {
  if (file == nullptr || fseeko(file, 0, SEEK_END) != 0) return std::nullopt;
  Reader reader{file, StreamTell(file)};
  if (reader.fileBytes < 0 || fseeko(file, 0, SEEK_SET) != 0) return std::nullopt;

  // The form must be the file's first chunk.
  ChunkInfo riff;
  riff.listType = MakeFourCC('A', 'V', 'I', ' ');
  if (DescendChunk(file, riff, nullptr, FindRiff) != 0 || riff.dataOffset != ChunkHeaderBytes) {
    return std::nullopt;
  }
  // A form longer than the file is read as far as the file goes.
  riff.size = static_cast<std::uint32_t>(
      std::min<std::int64_t>(riff.size, reader.fileBytes - riff.dataOffset));

  ClipIndex clip;
  std::uint32_t frameCode = 0;
  std::uint32_t soundCode = 0;
  ChunkInfo hdrl;
  hdrl.listType = MakeFourCC('h', 'd', 'r', 'l');
  if (!reader.Find(hdrl, riff, FindList) || !reader.ReadStreams(hdrl, clip, frameCode, soundCode) ||
      AscendChunk(file, hdrl) != 0) {
    return std::nullopt;
  }

  // Both streams' chunks in one walk of the movi list, each in its order.
  ChunkInfo movi;
  movi.listType = MakeFourCC('m', 'o', 'v', 'i');
  if (!reader.Find(movi, riff, FindList)) return std::nullopt;
  for (;;) {
    ChunkInfo chunk;
    if (DescendChunk(file, chunk, &movi, 0) != 0) break;
    if (ChunkEnd(chunk) > ChunkEnd(movi) || ChunkEnd(chunk) > reader.fileBytes) return std::nullopt;
    // The search takes any chunk and leaves its code unread.
    std::uint8_t code[4];
    if (fseeko(file, static_cast<off_t>(chunk.dataOffset - ChunkHeaderBytes), SEEK_SET) != 0 ||
        std::fread(code, 1, sizeof code, file) != sizeof code)
      return std::nullopt;
    std::vector<ClipIndex::Place>* places = nullptr;
    if (GetFourCC(code) == frameCode) places = &clip.frames;
    if (clip.sound && GetFourCC(code) == soundCode) places = &clip.sound->chunks;
    if (places != nullptr && chunk.size > 0) {
      if (places->size() >= MaxChunks) return std::nullopt;
      places->push_back({static_cast<std::uint64_t>(chunk.dataOffset), chunk.size});
    }
    if (AscendChunk(file, chunk) != 0) break;
  }
  if (clip.frames.empty()) return std::nullopt;
  return clip;
}
