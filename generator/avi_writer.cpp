#include "avi_writer.h"

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "clipfile/byte_order.h"
#include "clipfile/clip_format.h"
#include "clipfile/riff.h"

namespace {

constexpr std::uint32_t AviHasIndex = 0x10;    // avih dwFlags: an idx1 chunk follows the data
constexpr std::uint32_t IndexKeyFrame = 0x10;  // idx1 dwFlags: the frame stands alone
// The "movi" list's header starts here, so that its first data chunk starts
// at byte 4096; the JUNK chunk fills the gap after the headers.
constexpr std::int64_t MoviHeaderOffset = 4084;

// ---- The records

// A record's bytes, laid out in order on the stack and written with one
// write. Room for the largest record; a record that would not fit is not
// written at all.
class RecordBytes {
 public:
  void push_back(std::uint8_t byte) {
    if (size_ < bytes_.size()) bytes_[size_] = byte;
    ++size_;
  }
  std::size_t size() const { return size_; }
  std::uint8_t* data() { return bytes_.data(); }

  int WriteTo(std::FILE* stream) const {
    return size_ <= bytes_.size() && std::fwrite(bytes_.data(), 1, size_, stream) == size_ ? 1 : 0;
  }

 private:
  std::array<std::uint8_t, 64> bytes_{};
  std::size_t size_ = 0;
};

// ---- The chunk tree

// Starts a plain chunk, lets body write its data and closes the chunk. False
// when any of the three fails; a chunk whose data failed is left open, its
// size still zero, and nothing more is written.
template <class Body>
bool Chunk(std::FILE* stream, std::uint32_t id, Body body) {
  ChunkInfo chunk;
  chunk.id = id;
  return CreateChunk(stream, chunk, 0) == 0 && body(chunk) && AscendChunk(stream, chunk) == 0;
}

// The same for the RIFF form (CreateRiff) or a LIST (CreateList) of type.
template <class Body>
bool List(std::FILE* stream, std::uint32_t mode, std::uint32_t type, Body body) {
  ChunkInfo list;
  list.listType = type;
  return CreateChunk(stream, list, mode) == 0 && body(list) && AscendChunk(stream, list) == 0;
}

bool Put(std::FILE* stream, const std::uint8_t* bytes, std::size_t count) {
  return std::fwrite(bytes, 1, count, stream) == count;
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

bool WriteMainHeaderChunk(std::FILE* s, const ClipSettings& settings) {
  MainAVIHeader main;
  main.dwMicroSecPerFrame = 1000000 / FramesPerSecond;
  main.dwFlags = AviHasIndex;
  main.dwTotalFrames = FrameCount;
  main.dwStreams = 2;
  main.dwWidth = static_cast<std::uint32_t>(settings.width);
  main.dwHeight = static_cast<std::uint32_t>(settings.height);
  return Chunk(s, MakeFourCC('a', 'v', 'i', 'h'),
               [&](const ChunkInfo&) { return WriteMainHeader(s, main) == 1; });
}

// Stream 0: 8-bit pictures with the template's palette.
bool WriteVideoStreamList(std::FILE* s, const ClipSettings& settings, std::uint32_t frameBytes,
                          const std::uint8_t* palette) {
  AVIStreamHeader video;
  video.fccType = MakeFourCC('v', 'i', 'd', 's');
  video.fccHandler = MakeFourCC('D', 'I', 'B', ' ');
  video.dwScale = 100;  // the rate in hundredths of a frame per second
  video.dwRate = 100 * FramesPerSecond;
  video.dwLength = FrameCount;
  video.dwSuggestedBufferSize = frameBytes;

  BitmapInfoHeader bitmap;
  bitmap.biWidth = settings.width;
  bitmap.biHeight = settings.height;
  bitmap.biPlanes = 1;
  bitmap.biBitCount = 8;
  bitmap.biSizeImage = frameBytes;
  bitmap.biClrUsed = PaletteEntries;

  return List(s, CreateList, MakeFourCC('s', 't', 'r', 'l'), [&](const ChunkInfo&) {
    return Chunk(s, MakeFourCC('s', 't', 'r', 'h'),
                 [&](const ChunkInfo&) { return WriteStreamHeader(s, video) == 1; }) &&
           Chunk(s, MakeFourCC('s', 't', 'r', 'f'), [&](const ChunkInfo&) {
             return WriteBitmapInfoHeader(s, bitmap) == 1 && Put(s, palette, PaletteBytes);
           });
  });
}

// Stream 1: the sound, 16-bit mono PCM.
bool WriteAudioStreamList(std::FILE* s) {
  const WaveFormatEx wave = ClipWaveFormat();
  AVIStreamHeader audio;
  audio.fccType = MakeFourCC('a', 'u', 'd', 's');
  audio.fccHandler = MakeFourCC(1, 0, 0, 0);
  audio.dwScale = wave.nBlockAlign;  // the rate in bytes per second: whole samples
  audio.dwRate = wave.nBlockAlign * wave.nSamplesPerSec;
  audio.dwLength = SoundTrackSamples;
  audio.dwSuggestedBufferSize = audio.dwRate / FramesPerSecond;
  audio.dwSampleSize = wave.nBlockAlign;

  return List(s, CreateList, MakeFourCC('s', 't', 'r', 'l'), [&](const ChunkInfo&) {
    return Chunk(s, MakeFourCC('s', 't', 'r', 'h'),
                 [&](const ChunkInfo&) { return WriteStreamHeader(s, audio) == 1; }) &&
           Chunk(s, MakeFourCC('s', 't', 'r', 'f'),
                 [&](const ChunkInfo&) { return WriteWaveFormat(s, wave) == 1; });
  });
}

// Zero bytes up to the "movi" list's header; none when the headers already
// reach it.
bool PadTo(std::FILE* s, std::int64_t end) {
  static constexpr std::array<std::uint8_t, 4096> zeros{};
  const std::int64_t here = StreamTell(s);
  if (here < 0) return false;
  for (std::int64_t left = end - here; left > 0;) {
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(left, zeros.size()));
    if (!Put(s, zeros.data(), piece)) return false;
    left -= static_cast<std::int64_t>(piece);
  }
  return true;
}

// The "movi" list, each frame's sound and picture as a chunk, and the index
// of those chunks. Each index entry's offset counts from the "movi" code to
// the chunk's header.
bool WriteMovieAndIndex(std::FILE* s, std::uint32_t frameBytes, const ClipMaterials& materials) {
  const std::uint32_t soundCode = MakeFourCC('0', '1', 'w', 'b');
  const std::uint32_t pictureCode = MakeFourCC('0', '0', 'd', 'b');
  const std::uint8_t* sound = materials.soundTrack->data();
  const std::uint8_t* leadIn = materials.leadInFrame->data();
  const std::uint8_t* rows = materials.picture->bytes.data() + PixelOffset;
  std::array<std::int32_t, FrameCount> soundOffsets{};
  std::array<std::int32_t, FrameCount> pictureOffsets{};

  const bool movie =
      List(s, CreateList, MakeFourCC('m', 'o', 'v', 'i'), [&](const ChunkInfo& movi) {
        // The list's base: the position of its "movi" code.
        const std::int32_t base = movi.dataOffset;
        bool ok = true;
        for (std::uint32_t i = 0; i < FrameCount && ok; ++i) {
          ok = Chunk(s, soundCode,
                     [&](const ChunkInfo& chunk) {
                       soundOffsets[i] = chunk.dataOffset - ChunkHeaderBytes - base;
                       return Put(s, sound + std::size_t{i} * SoundBytesPerFrame,
                                  SoundBytesPerFrame);
                     }) &&
               Chunk(s, pictureCode, [&](const ChunkInfo& chunk) {
                 pictureOffsets[i] = chunk.dataOffset - ChunkHeaderBytes - base;
                 return Put(s, i < LeadInFrames ? leadIn : rows, frameBytes);
               });
        }
        return ok;
      });

  return movie && Chunk(s, MakeFourCC('i', 'd', 'x', '1'), [&](const ChunkInfo&) {
           bool ok = true;
           for (std::uint32_t i = 0; i < FrameCount && ok; ++i) {
             AVIINDEXENTRY soundEntry;
             soundEntry.ckid = soundCode;
             soundEntry.dwChunkOffset = static_cast<std::uint32_t>(soundOffsets[i]);
             soundEntry.dwChunkLength = SoundBytesPerFrame;
             AVIINDEXENTRY pictureEntry;
             pictureEntry.ckid = pictureCode;
             pictureEntry.dwFlags = IndexKeyFrame;
             pictureEntry.dwChunkOffset = static_cast<std::uint32_t>(pictureOffsets[i]);
             pictureEntry.dwChunkLength = frameBytes;
             ok = WriteIndexEntry(s, soundEntry) == 1 && WriteIndexEntry(s, pictureEntry) == 1;
           }
           return ok;
         });
}

}  // namespace

int WriteMainHeader(std::FILE* stream, const MainAVIHeader& header) {
  RecordBytes b;
  AppendLe32(b, header.dwMicroSecPerFrame);
  AppendLe32(b, header.dwMaxBytesPerSec);
  AppendLe32(b, header.dwPaddingGranularity);
  AppendLe32(b, header.dwFlags);
  AppendLe32(b, header.dwTotalFrames);
  AppendLe32(b, header.dwInitialFrames);
  AppendLe32(b, header.dwStreams);
  AppendLe32(b, header.dwSuggestedBufferSize);
  AppendLe32(b, header.dwWidth);
  AppendLe32(b, header.dwHeight);
  for (std::size_t i = 0; i < std::size(header.dwReserved); ++i) {
    AppendLe32(b, 0);  // dwReserved: always zero, whatever the record holds
  }
  return b.WriteTo(stream);
}

int WriteStreamHeader(std::FILE* stream, const AVIStreamHeader& header) {
  RecordBytes b;
  AppendFourCC(b, header.fccType);
  AppendFourCC(b, header.fccHandler);
  AppendLe32(b, header.dwFlags);
  AppendLe16(b, header.wPriority);
  AppendLe16(b, header.wLanguage);
  AppendLe32(b, header.dwInitialFrames);
  AppendLe32(b, header.dwScale);
  AppendLe32(b, header.dwRate);
  AppendLe32(b, header.dwStart);
  AppendLe32(b, header.dwLength);
  AppendLe32(b, header.dwSuggestedBufferSize);
  AppendLe32(b, header.dwQuality);
  AppendLe32(b, header.dwSampleSize);
  for (std::int16_t side : header.rcFrame) {  // left, top, right, bottom
    AppendLe16(b, static_cast<std::uint16_t>(side));
  }
  return b.WriteTo(stream);
}

int WriteBitmapInfoHeader(std::FILE* stream, const BitmapInfoHeader& header) {
  RecordBytes b;
  AppendLe32(b, 0);  // biSize: the record's own size, set below
  AppendLe32(b, static_cast<std::uint32_t>(header.biWidth));
  AppendLe32(b, static_cast<std::uint32_t>(header.biHeight));
  AppendLe16(b, header.biPlanes);
  AppendLe16(b, header.biBitCount);
  AppendLe32(b, header.biCompression);
  AppendLe32(b, header.biSizeImage);
  AppendLe32(b, static_cast<std::uint32_t>(header.biXPelsPerMeter));
  AppendLe32(b, static_cast<std::uint32_t>(header.biYPelsPerMeter));
  AppendLe32(b, header.biClrUsed);
  AppendLe32(b, header.biClrImportant);
  PutLe32(b.data(), static_cast<std::uint32_t>(b.size()));  // whatever the record says
  return b.WriteTo(stream);
}

int WriteWaveFormat(std::FILE* stream, const WaveFormatEx& format) {
  RecordBytes b;
  AppendLe16(b, format.wFormatTag);
  AppendLe16(b, format.nChannels);
  AppendLe32(b, format.nSamplesPerSec);
  AppendLe32(b, format.nAvgBytesPerSec);
  AppendLe16(b, format.nBlockAlign);
  AppendLe16(b, format.wBitsPerSample);
  AppendLe16(b, 0);  // cbSize, always 0: no extra bytes follow
  return b.WriteTo(stream);
}

int WriteIndexEntry(std::FILE* stream, const AVIINDEXENTRY& entry) {
  RecordBytes b;
  AppendFourCC(b, entry.ckid);
  AppendLe32(b, entry.dwFlags);
  AppendLe32(b, entry.dwChunkOffset);
  AppendLe32(b, entry.dwChunkLength);
  return b.WriteTo(stream);
}

int WriteClip(std::FILE* stream, const ClipSettings& settings, const ClipMaterials& materials) {
  if (stream == nullptr || settings.width <= 0 || settings.height <= 0) return 1;
  const std::uint64_t frameBytes = DibStride(static_cast<std::uint64_t>(settings.width), 8) *
                                   static_cast<std::uint64_t>(settings.height);
  // A chunk's size is a 32-bit number.
  if (frameBytes > std::numeric_limits<std::uint32_t>::max()) return 1;

  // Every buffer is read at fixed positions, so each must hold what is read;
  // otherwise nothing is written.
  if (!materials.picture || !materials.leadInFrame || !materials.soundTrack) return 1;
  if (materials.picture->bytes.size() < PixelOffset + frameBytes ||
      materials.leadInFrame->size() < frameBytes ||
      materials.soundTrack->size() < std::size_t{SoundBytesPerFrame} * FrameCount) {
    return 1;
  }
  // A seek where the stream stands tells the C library the position, so that
  // telling it for each chunk asks the system nothing.
  if (fseeko(stream, 0, SEEK_CUR) != 0) return 1;
  const auto frame = static_cast<std::uint32_t>(frameBytes);
  const std::uint8_t* palette = materials.picture->bytes.data() + PaletteOffset;

  // One pass from the start: each chunk is closed by patching its size in
  // place, and the RIFF form's size goes in last, so a clip cut short (a full
  // disk) keeps a zero there and reads as unfinished. The first failure ends
  // the pass.
  ChunkInfo riff;
  riff.listType = MakeFourCC('A', 'V', 'I', ' ');
  const bool written = CreateChunk(stream, riff, CreateRiff) == 0 &&
                       List(stream, CreateList, MakeFourCC('h', 'd', 'r', 'l'),
                            [&](const ChunkInfo&) {
                              return WriteMainHeaderChunk(stream, settings) &&
                                     WriteVideoStreamList(stream, settings, frame, palette) &&
                                     WriteAudioStreamList(stream);
                            }) &&
                       Chunk(stream, MakeFourCC('J', 'U', 'N', 'K'),
                             [&](const ChunkInfo&) { return PadTo(stream, MoviHeaderOffset); }) &&
                       WriteMovieAndIndex(stream, frame, materials) && std::ferror(stream) == 0 &&
                       AscendChunk(stream, riff) == 0;
  // The buffered tail goes out now, so a full disk is reported here.
  return written && std::fflush(stream) == 0 ? 0 : 1;
}
