#include "avi_writer.h"

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "clipfile/byte_order.h"
#include "clipfile/clip_format.h"
#include "clipfile/riff.h"

namespace {

constexpr std::uint32_t AviHasIndex = 0x10;    // avih dwFlags: an idx1 chunk follows the data
constexpr std::uint32_t IndexKeyFrame = 0x10;  // idx1 dwFlags: the frame stands alone
// The "movi" list's header starts here, so that its first data chunk starts
// at byte 4096; the JUNK chunk fills the gap after the headers.
constexpr std::uint64_t MoviHeaderOffset = 4084;

constexpr std::uint32_t ChunkHeaderBytes = 8;  // code and size
constexpr std::uint32_t ListHeaderBytes = 12;  // "RIFF" or "LIST", size and type
constexpr std::uint32_t ListTypeBytes = 4;     // counted in a list's size

// The sizes of every part of a clip whose frames are frameBytes each. Every
// size is known before the first byte is written, so each chunk header goes
// out once, with its size, and the file is written front to back.
struct ClipLayout {
  std::uint32_t frameBytes = 0;
  std::uint32_t headerListSize = 0;  // "hdrl", as its LIST header counts it
  std::uint32_t videoListSize = 0;   // "strl" of the pictures
  std::uint32_t audioListSize = 0;   // "strl" of the sound
  std::uint32_t junkSize = 0;
  std::uint32_t moviSize = 0;
  std::uint32_t indexSize = 0;
  std::uint32_t riffSize = 0;
};

// Nothing when the clip would not fit the 32-bit sizes and offsets of RIFF.
std::optional<ClipLayout> LayOutClip(std::uint64_t frameBytes) {
  const std::uint64_t videoList = ListTypeBytes + ChunkHeaderBytes + StreamHeaderBytes +
                                  ChunkHeaderBytes + BitmapInfoBytes + PaletteBytes;
  const std::uint64_t audioList =
      ListTypeBytes + ChunkHeaderBytes + StreamHeaderBytes + ChunkHeaderBytes + WaveFormatBytes;
  const std::uint64_t headerList = ListTypeBytes + ChunkHeaderBytes + MainHeaderBytes +
                                   ChunkHeaderBytes + videoList + ChunkHeaderBytes + audioList;
  // Headers already past the "movi" offset leave the JUNK chunk empty.
  const std::uint64_t junkData = ListHeaderBytes + ChunkHeaderBytes + headerList + ChunkHeaderBytes;
  const std::uint64_t junk = junkData < MoviHeaderOffset ? MoviHeaderOffset - junkData : 0;
  const std::uint64_t movi = ListTypeBytes + FrameCount * (ChunkHeaderBytes + SoundBytesPerFrame +
                                                           ChunkHeaderBytes + frameBytes);
  const std::uint64_t index = std::uint64_t{FrameCount} * 2 * IndexEntryBytes;
  const std::uint64_t riff = ListTypeBytes + ChunkHeaderBytes + headerList + ChunkHeaderBytes +
                             junk + ChunkHeaderBytes + movi + ChunkHeaderBytes + index;
  // The whole file, like every offset in it, stays within a signed 32-bit number.
  if (riff + ChunkHeaderBytes > 0x7FFFFFFF) return std::nullopt;
  ClipLayout layout;
  layout.frameBytes = static_cast<std::uint32_t>(frameBytes);
  layout.headerListSize = static_cast<std::uint32_t>(headerList);
  layout.videoListSize = static_cast<std::uint32_t>(videoList);
  layout.audioListSize = static_cast<std::uint32_t>(audioList);
  layout.junkSize = static_cast<std::uint32_t>(junk);
  layout.moviSize = static_cast<std::uint32_t>(movi);
  layout.indexSize = static_cast<std::uint32_t>(index);
  layout.riffSize = static_cast<std::uint32_t>(riff);
  return layout;
}

// The output while a clip is written: once a write fails, every later step
// writes nothing and the failure stays set.
//
// The stream is unbuffered, so each write is one system call, and small
// pieces (chunk headers, a frame's sound) are gathered here first: a frame
// then takes two writes, its sound with the chunk headers around it and its
// picture rows straight from the picture.
struct ClipOutput {
  std::FILE* stream;
  bool failed = false;
  std::size_t gathered = 0;
  std::array<std::uint8_t, 16384> pending{};
};

void WriteOut(ClipOutput& out, const std::uint8_t* bytes, std::size_t size) {
  if (!out.failed && size != 0 && std::fwrite(bytes, 1, size, out.stream) != size) {
    out.failed = true;
  }
}

// Writes what has been gathered.
void Flush(ClipOutput& out) {
  WriteOut(out, out.pending.data(), out.gathered);
  out.gathered = 0;
}

void PutBytes(ClipOutput& out, const std::uint8_t* bytes, std::size_t size) {
  if (out.gathered + size <= out.pending.size()) {
    std::copy_n(bytes, size, out.pending.data() + out.gathered);
    out.gathered += size;
    return;
  }
  Flush(out);
  WriteOut(out, bytes, size);
}

// One fixed-size record, serialised field by field.
template <class Record>
void PutRecord(ClipOutput& out, void (*serialise)(std::uint8_t*, const Record&), std::uint32_t size,
               const Record& record) {
  std::uint8_t bytes[LargestRecordBytes];
  serialise(bytes, record);
  PutBytes(out, bytes, size);
}

void PutChunkHeader(ClipOutput& out, std::uint32_t code, std::uint32_t size) {
  std::uint8_t header[ChunkHeaderBytes];
  FormatChunkHeader(header, code, size);
  PutBytes(out, header, sizeof header);
}

void PutListHeader(ClipOutput& out, std::uint32_t kind, std::uint32_t size, std::uint32_t type) {
  std::uint8_t header[ListHeaderBytes];
  FormatListHeader(header, kind, size, type);
  PutBytes(out, header, sizeof header);
}

WaveFormatEx ClipWaveFormat() {
  WaveFormatEx wave;
  wave.wFormatTag = 1;  // PCM
  wave.nChannels = 1;
  wave.nSamplesPerSec = SampleRate;
  wave.nAvgBytesPerSec = SoundBytesPerSecond;
  wave.nBlockAlign = BlockAlign;
  wave.wBitsPerSample = BitsPerSample;
  return wave;
}

void PutMainHeader(ClipOutput& out, const ClipSettings& settings) {
  MainAVIHeader main;
  main.dwMicroSecPerFrame = 1000000 / FramesPerSecond;
  main.dwFlags = AviHasIndex;
  main.dwTotalFrames = FrameCount;
  main.dwStreams = 2;
  main.dwWidth = static_cast<std::uint32_t>(settings.width);
  main.dwHeight = static_cast<std::uint32_t>(settings.height);
  PutChunkHeader(out, MakeFourCC('a', 'v', 'i', 'h'), MainHeaderBytes);
  PutRecord(out, SerialiseMainHeader, MainHeaderBytes, main);
}

// Stream 0: 8-bit pictures with the template's palette.
void PutVideoStreamList(ClipOutput& out, const ClipSettings& settings, const ClipLayout& layout,
                        const std::uint8_t* palette) {
  PutListHeader(out, ListCode, layout.videoListSize, MakeFourCC('s', 't', 'r', 'l'));
  AVIStreamHeader video;
  video.fccType = MakeFourCC('v', 'i', 'd', 's');
  video.fccHandler = MakeFourCC('D', 'I', 'B', ' ');
  video.dwScale = 100;  // the rate in hundredths of a frame per second
  video.dwRate = 100 * FramesPerSecond;
  video.dwLength = FrameCount;
  video.dwSuggestedBufferSize = layout.frameBytes;
  PutChunkHeader(out, MakeFourCC('s', 't', 'r', 'h'), StreamHeaderBytes);
  PutRecord(out, SerialiseStreamHeader, StreamHeaderBytes, video);

  BitmapInfoHeader bitmap;
  bitmap.biSize = BitmapInfoBytes;
  bitmap.biWidth = settings.width;
  bitmap.biHeight = settings.height;
  bitmap.biPlanes = 1;
  bitmap.biBitCount = 8;
  bitmap.biSizeImage = layout.frameBytes;
  bitmap.biClrUsed = PaletteEntries;
  PutChunkHeader(out, MakeFourCC('s', 't', 'r', 'f'), BitmapInfoBytes + PaletteBytes);
  PutRecord(out, SerialiseBitmapInfoHeader, BitmapInfoBytes, bitmap);
  PutBytes(out, palette, PaletteBytes);
}

// Stream 1: the sound, 16-bit mono PCM.
void PutAudioStreamList(ClipOutput& out, const ClipLayout& layout) {
  PutListHeader(out, ListCode, layout.audioListSize, MakeFourCC('s', 't', 'r', 'l'));
  const WaveFormatEx wave = ClipWaveFormat();
  AVIStreamHeader audio;
  audio.fccType = MakeFourCC('a', 'u', 'd', 's');
  audio.fccHandler = MakeFourCC(1, 0, 0, 0);
  audio.dwScale = BlockAlign;  // the rate in bytes per second: whole samples of BlockAlign bytes
  audio.dwRate = BlockAlign * SampleRate;
  audio.dwLength = SoundTrackSamples;
  audio.dwSuggestedBufferSize = SoundBytesPerFrame;
  audio.dwSampleSize = BlockAlign;
  PutChunkHeader(out, MakeFourCC('s', 't', 'r', 'h'), StreamHeaderBytes);
  PutRecord(out, SerialiseStreamHeader, StreamHeaderBytes, audio);
  PutChunkHeader(out, MakeFourCC('s', 't', 'r', 'f'), WaveFormatBytes);
  PutRecord(out, SerialiseWaveFormat, WaveFormatBytes, wave);
}

void PutHeaderList(ClipOutput& out, const ClipSettings& settings, const ClipLayout& layout,
                   const std::uint8_t* palette) {
  PutListHeader(out, ListCode, layout.headerListSize, MakeFourCC('h', 'd', 'r', 'l'));
  PutMainHeader(out, settings);
  PutVideoStreamList(out, settings, layout, palette);
  PutAudioStreamList(out, layout);
}

// A block of one repeated value: silence, padding and the lead-in frames are
// written from one of these, piece by piece, not from a buffer the size of
// what is written.
constexpr std::size_t RepeatBlockBytes = 65536;
using RepeatBlock = std::array<std::uint8_t, RepeatBlockBytes>;

const RepeatBlock& Zeros() {
  static const RepeatBlock zeros{};
  return zeros;
}

const RepeatBlock& LeadInPixels() {
  static const RepeatBlock pixels = [] {
    RepeatBlock block;
    block.fill(LeadInIndex);
    return block;
  }();
  return pixels;
}

void PutRepeated(ClipOutput& out, const RepeatBlock& block, std::uint64_t count) {
  while (count > 0 && !out.failed) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, block.size()));
    PutBytes(out, block.data(), piece);
    count -= piece;
  }
}

// Zero bytes up to the "movi" list's header.
void PutPadding(ClipOutput& out, const ClipLayout& layout) {
  PutChunkHeader(out, MakeFourCC('J', 'U', 'N', 'K'), layout.junkSize);
  PutRepeated(out, Zeros(), layout.junkSize);
}

// Bytes [begin, end) of the sound track: silence, with the stock sound from
// StockSoundOffset on.
void PutSoundTrack(ClipOutput& out, const std::uint8_t* stock, std::size_t begin, std::size_t end) {
  const std::size_t stockBegin = std::clamp(StockSoundOffset, begin, end);
  const std::size_t stockEnd = std::clamp(StockSoundOffset + StockSoundBytes, begin, end);
  PutRepeated(out, Zeros(), stockBegin - begin);
  // The stock sound's part is formed only when the range reaches into it.
  if (stockEnd > stockBegin) {
    PutBytes(out, stock + (stockBegin - StockSoundOffset), stockEnd - stockBegin);
  }
  PutRepeated(out, Zeros(), end - stockEnd);
}

// One sound chunk and one picture chunk for each frame; frames of the lead-in
// colour stand in for the picture during the first second.
void PutMovieList(ClipOutput& out, const ClipLayout& layout, const std::uint8_t* rows,
                  const std::uint8_t* stock) {
  PutListHeader(out, ListCode, layout.moviSize, MakeFourCC('m', 'o', 'v', 'i'));
  for (std::uint32_t i = 0; i < FrameCount; ++i) {
    const std::size_t soundStart = std::size_t{i} * SoundBytesPerFrame;
    PutChunkHeader(out, MakeFourCC('0', '1', 'w', 'b'), SoundBytesPerFrame);
    PutSoundTrack(out, stock, soundStart, soundStart + SoundBytesPerFrame);
    PutChunkHeader(out, MakeFourCC('0', '0', 'd', 'b'), layout.frameBytes);
    if (i < LeadInFrames) {
      PutRepeated(out, LeadInPixels(), layout.frameBytes);
    } else {
      PutBytes(out, rows, layout.frameBytes);
    }
  }
}

// Each entry's offset counts from the "movi" code to the chunk's header.
void PutIndex(ClipOutput& out, const ClipLayout& layout) {
  PutChunkHeader(out, MakeFourCC('i', 'd', 'x', '1'), layout.indexSize);
  const std::uint32_t frameChunks =
      ChunkHeaderBytes + SoundBytesPerFrame + ChunkHeaderBytes + layout.frameBytes;
  for (std::uint32_t i = 0; i < FrameCount && !out.failed; ++i) {
    const std::uint32_t soundChunk = ListTypeBytes + i * frameChunks;
    AVIINDEXENTRY entry;
    entry.ckid = MakeFourCC('0', '1', 'w', 'b');
    entry.dwFlags = 0;
    entry.dwChunkOffset = soundChunk;
    entry.dwChunkLength = SoundBytesPerFrame;
    PutRecord(out, SerialiseIndexEntry, IndexEntryBytes, entry);
    entry.ckid = MakeFourCC('0', '0', 'd', 'b');
    entry.dwFlags = IndexKeyFrame;
    entry.dwChunkOffset = soundChunk + ChunkHeaderBytes + SoundBytesPerFrame;
    entry.dwChunkLength = layout.frameBytes;
    PutRecord(out, SerialiseIndexEntry, IndexEntryBytes, entry);
  }
}

// The RIFF size goes in last, so that a clip cut short reads as unfinished.
// An output that cannot seek (a pipe) gets it with the header instead.
void PutRiffSize(ClipOutput& out, const ClipLayout& layout, bool seekable) {
  if (out.failed || !seekable) return;
  std::uint8_t field[4];
  PutLe32(field, layout.riffSize);
  if (PatchBytes(out.stream, 4, field, sizeof field) != 0) out.failed = true;
}

}  // namespace

void SerialiseMainHeader(std::uint8_t* b, const MainAVIHeader& header) {
  PutLe32(b + 0, header.dwMicroSecPerFrame);
  PutLe32(b + 4, header.dwMaxBytesPerSec);
  PutLe32(b + 8, header.dwPaddingGranularity);
  PutLe32(b + 12, header.dwFlags);
  PutLe32(b + 16, header.dwTotalFrames);
  PutLe32(b + 20, header.dwInitialFrames);
  PutLe32(b + 24, header.dwStreams);
  PutLe32(b + 28, header.dwSuggestedBufferSize);
  PutLe32(b + 32, header.dwWidth);
  PutLe32(b + 36, header.dwHeight);
  PutLe32(b + 40, 0);  // dwReserved[0], always zero
  PutLe32(b + 44, 0);  // dwReserved[1]
  PutLe32(b + 48, 0);  // dwReserved[2]
  PutLe32(b + 52, 0);  // dwReserved[3]
}

void SerialiseStreamHeader(std::uint8_t* b, const AVIStreamHeader& header) {
  PutFourCC(b + 0, header.fccType);
  PutFourCC(b + 4, header.fccHandler);
  PutLe32(b + 8, header.dwFlags);
  PutLe16(b + 12, header.wPriority);
  PutLe16(b + 14, header.wLanguage);
  PutLe32(b + 16, header.dwInitialFrames);
  PutLe32(b + 20, header.dwScale);
  PutLe32(b + 24, header.dwRate);
  PutLe32(b + 28, header.dwStart);
  PutLe32(b + 32, header.dwLength);
  PutLe32(b + 36, header.dwSuggestedBufferSize);
  PutLe32(b + 40, header.dwQuality);
  PutLe32(b + 44, header.dwSampleSize);
  PutLe16(b + 48, static_cast<std::uint16_t>(header.rcFrame[0]));  // rcFrame.left
  PutLe16(b + 50, static_cast<std::uint16_t>(header.rcFrame[1]));  // rcFrame.top
  PutLe16(b + 52, static_cast<std::uint16_t>(header.rcFrame[2]));  // rcFrame.right
  PutLe16(b + 54, static_cast<std::uint16_t>(header.rcFrame[3]));  // rcFrame.bottom
}

void SerialiseBitmapInfoHeader(std::uint8_t* b, const BitmapInfoHeader& header) {
  PutLe32(b + 0, BitmapInfoBytes);  // biSize, whatever the record says
  PutLe32(b + 4, static_cast<std::uint32_t>(header.biWidth));
  PutLe32(b + 8, static_cast<std::uint32_t>(header.biHeight));
  PutLe16(b + 12, header.biPlanes);
  PutLe16(b + 14, header.biBitCount);
  PutLe32(b + 16, header.biCompression);
  PutLe32(b + 20, header.biSizeImage);
  PutLe32(b + 24, static_cast<std::uint32_t>(header.biXPelsPerMeter));
  PutLe32(b + 28, static_cast<std::uint32_t>(header.biYPelsPerMeter));
  PutLe32(b + 32, header.biClrUsed);
  PutLe32(b + 36, header.biClrImportant);
}

void SerialiseWaveFormat(std::uint8_t* b, const WaveFormatEx& format) {
  PutLe16(b + 0, format.wFormatTag);
  PutLe16(b + 2, format.nChannels);
  PutLe32(b + 4, format.nSamplesPerSec);
  PutLe32(b + 8, format.nAvgBytesPerSec);
  PutLe16(b + 12, format.nBlockAlign);
  PutLe16(b + 14, format.wBitsPerSample);
  PutLe16(b + 16, 0);  // cbSize, always 0: no extra bytes follow
}

void SerialiseIndexEntry(std::uint8_t* b, const AVIINDEXENTRY& entry) {
  PutFourCC(b + 0, entry.ckid);
  PutLe32(b + 4, entry.dwFlags);
  PutLe32(b + 8, entry.dwChunkOffset);
  PutLe32(b + 12, entry.dwChunkLength);
}

int WriteClip(std::FILE* stream, const ClipSettings& settings, const ClipMaterials& materials) {
  if (stream == nullptr || settings.width <= 0 || settings.height <= 0) return 1;
  const std::uint64_t frameBytes = DibStride(static_cast<std::uint64_t>(settings.width), 8) *
                                   static_cast<std::uint64_t>(settings.height);
  const std::optional<ClipLayout> layout = LayOutClip(frameBytes);
  if (!layout) return 1;

  // Every buffer is read at fixed positions, so each must hold what is read.
  if (!materials.picture || !materials.stockSound) return 1;
  const std::vector<std::uint8_t>& picture = materials.picture->bytes;
  const std::vector<std::uint8_t>& stock = *materials.stockSound;
  if (picture.size() < PixelOffset + frameBytes || stock.size() < StockSoundBytes) return 1;

  if (std::setvbuf(stream, nullptr, _IONBF, 0) != 0) return 1;
  // Every position comes from the layout, never from the stream, so a device
  // whose position stays 0 (/dev/null) takes the clip like a file.
  const bool seekable = StreamTell(stream) >= 0;
  ClipOutput out{stream};
  PutListHeader(out, RiffCode, seekable ? 0 : layout->riffSize, MakeFourCC('A', 'V', 'I', ' '));
  PutHeaderList(out, settings, *layout, picture.data() + PaletteOffset);
  PutPadding(out, *layout);
  PutMovieList(out, *layout, picture.data() + PixelOffset, stock.data());
  PutIndex(out, *layout);
  Flush(out);
  PutRiffSize(out, *layout, seekable);
  // Push the buffered tail out now, so a full disk is reported here.
  if (!out.failed && std::fflush(stream) != 0) out.failed = true;
  return out.failed ? 1 : 0;
}
