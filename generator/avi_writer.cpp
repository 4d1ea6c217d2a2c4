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
#include "sparse_stream.h"

namespace {

constexpr std::uint32_t AviHasIndex = 0x10;    // avih dwFlags: an idx1 chunk follows the data
constexpr std::uint32_t IndexKeyFrame = 0x10;  // idx1 dwFlags: the frame stands alone
// The "movi" list's header starts here, so that its first data chunk starts
// at byte 4096; the JUNK chunk fills the gap after the headers.
constexpr std::uint64_t MoviHeaderOffset = 4084;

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
// when any of the three fails.
template <class Body>
bool Chunk(std::FILE* stream, std::uint32_t id, Body body) {
  ChunkInfo chunk;
  chunk.id = id;
  if (CreateChunk(stream, chunk, 0) != 0) return false;
  const bool written = body(chunk);
  return AscendChunk(stream, chunk) == 0 && written;
}

// The same for the RIFF form (CreateRiff) or a LIST (CreateList) of type.
template <class Body>
bool List(std::FILE* stream, std::uint32_t mode, std::uint32_t type, Body body) {
  ChunkInfo list;
  list.listType = type;
  if (CreateChunk(stream, list, mode) != 0) return false;
  const bool written = body(list);
  return AscendChunk(stream, list) == 0 && written;
}

// What fills a gap of the laid-out clip: a frame's share of the sound track
// or its picture. The gap's tag is the frame's number and the kind.
enum class Fill : std::uint32_t { Sound = 0, Picture = 1 };

std::uint32_t FillTag(std::uint32_t frame, Fill fill) {
  return frame * 2 + static_cast<std::uint32_t>(fill);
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
             return WriteBitmapInfoHeader(s, bitmap) == 1 &&
                    std::fwrite(palette, 1, PaletteBytes, s) == PaletteBytes;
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
  const std::int64_t here = StreamTell(s);
  if (here < 0) return false;
  for (std::int64_t left = end - here; left > 0;) {
    const std::size_t piece = static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(Zeros().size())));
    if (std::fwrite(Zeros().data(), 1, piece, s) != piece) return false;
    left -= static_cast<std::int64_t>(piece);
  }
  return true;
}

// The "movi" list, its data left as gaps, and the index of its chunks. Each
// index entry's offset counts from the "movi" code to the chunk's header.
bool WriteMovieAndIndex(SparseStream& plan, std::uint32_t frameBytes) {
  std::FILE* s = plan.stream();
  const std::uint32_t soundCode = MakeFourCC('0', '1', 'w', 'b');
  const std::uint32_t pictureCode = MakeFourCC('0', '0', 'd', 'b');
  std::array<std::int32_t, FrameCount> soundOffsets{};
  std::array<std::int32_t, FrameCount> pictureOffsets{};

  const bool movie =
      List(s, CreateList, MakeFourCC('m', 'o', 'v', 'i'), [&](const ChunkInfo& movi) {
        bool ok = true;
        for (std::uint32_t i = 0; i < FrameCount && ok; ++i) {
          ok = Chunk(s, soundCode,
                     [&](const ChunkInfo& chunk) {
                       soundOffsets[i] = chunk.dataOffset - ChunkHeaderBytes - movi.dataOffset;
                       return plan.Skip(SoundBytesPerFrame, FillTag(i, Fill::Sound));
                     }) &&
               Chunk(s, pictureCode, [&](const ChunkInfo& chunk) {
                 pictureOffsets[i] = chunk.dataOffset - ChunkHeaderBytes - movi.dataOffset;
                 return plan.Skip(frameBytes, FillTag(i, Fill::Picture));
               });
        }
        return ok;
      });

  return movie && Chunk(s, MakeFourCC('i', 'd', 'x', '1'), [&](const ChunkInfo&) {
           bool ok = true;
           for (std::uint32_t i = 0; i < FrameCount && ok; ++i) {
             AVIINDEXENTRY sound;
             sound.ckid = soundCode;
             sound.dwChunkOffset = static_cast<std::uint32_t>(soundOffsets[i]);
             sound.dwChunkLength = SoundBytesPerFrame;
             AVIINDEXENTRY picture;
             picture.ckid = pictureCode;
             picture.dwFlags = IndexKeyFrame;
             picture.dwChunkOffset = static_cast<std::uint32_t>(pictureOffsets[i]);
             picture.dwChunkLength = frameBytes;
             ok = WriteIndexEntry(s, sound) == 1 && WriteIndexEntry(s, picture) == 1;
           }
           return ok;
         });
}

// The clip's whole chunk tree, laid out on plan with the frames' data as
// gaps; riff is the form's record when it returns true.
bool WriteChunkTree(SparseStream& plan, const ClipSettings& settings, std::uint32_t frameBytes,
                    const std::uint8_t* palette, ChunkInfo& riff) {
  std::FILE* s = plan.stream();
  riff.listType = MakeFourCC('A', 'V', 'I', ' ');
  if (CreateChunk(s, riff, CreateRiff) != 0) return false;
  const bool written = List(s, CreateList, MakeFourCC('h', 'd', 'r', 'l'),
                            [&](const ChunkInfo&) {
                              return WriteMainHeaderChunk(s, settings) &&
                                     WriteVideoStreamList(s, settings, frameBytes, palette) &&
                                     WriteAudioStreamList(s);
                            }) &&
                       Chunk(s, MakeFourCC('J', 'U', 'N', 'K'),
                             [&](const ChunkInfo&) { return PadTo(s, MoviHeaderOffset); }) &&
                       WriteMovieAndIndex(plan, frameBytes);
  return AscendChunk(s, riff) == 0 && written;
}

// Copies the laid-out clip to out, each gap filled with its frame's data.
bool CopyOut(ClipOutput& out, const SparseStream& plan, const std::uint8_t* rows,
             const std::uint8_t* stock) {
  const bool whole =
      plan.Visit([&](const std::uint8_t* bytes, std::size_t count) { PutBytes(out, bytes, count); },
                 [&](const SparseStream::Gap& gap) {
                   const std::uint32_t frame = gap.tag / 2;
                   if (static_cast<Fill>(gap.tag % 2) == Fill::Sound) {
                     const std::size_t begin = std::size_t{frame} * SoundBytesPerFrame;
                     PutSoundTrack(out, stock, begin, begin + gap.size);
                   } else if (frame < LeadInFrames) {
                     PutRepeated(out, LeadInPixels(), gap.size);
                   } else {
                     PutBytes(out, rows, gap.size);
                   }
                 });
  Flush(out);
  return whole && !out.failed;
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

  // Every buffer is read at fixed positions, so each must hold what is read.
  if (!materials.picture || !materials.stockSound) return 1;
  const std::vector<std::uint8_t>& picture = materials.picture->bytes;
  const std::vector<std::uint8_t>& stock = *materials.stockSound;
  if (picture.size() < PixelOffset + frameBytes || stock.size() < StockSoundBytes) return 1;

  // The tree goes through the chunk layer in memory first, every size
  // patched there; nothing reaches the output when it does not fit the
  // 32-bit sizes and offsets of RIFF.
  SparseStream plan;
  ChunkInfo riff;
  if (!plan.stream() || !WriteChunkTree(plan, settings, static_cast<std::uint32_t>(frameBytes),
                                        picture.data() + PaletteOffset, riff)) {
    return 1;
  }

  if (std::setvbuf(stream, nullptr, _IONBF, 0) != 0) return 1;
  // The RIFF size goes in last, so that a clip cut short reads as
  // unfinished. An output that cannot seek (a pipe) gets it with the header.
  // Positions all come from the plan, never from the output, so a device
  // whose position stays 0 (/dev/null) takes the clip like a file.
  const bool seekable = StreamTell(stream) >= 0;
  const std::int64_t riffSizeAt = SizeFieldOffset(riff);
  std::uint8_t riffSize[4];
  const std::uint8_t unfinished[4] = {0, 0, 0, 0};
  if (!plan.Read(riffSizeAt, riffSize, sizeof riffSize)) return 1;
  if (seekable && (fseeko(plan.stream(), riffSizeAt, SEEK_SET) != 0 ||
                   std::fwrite(unfinished, 1, sizeof unfinished, plan.stream()) != 4)) {
    return 1;
  }

  ClipOutput out{stream};
  bool ok = CopyOut(out, plan, picture.data() + PixelOffset, stock.data());
  if (ok && seekable) ok = PatchBytes(stream, riffSizeAt, riffSize, sizeof riffSize) == 0;
  // Push the buffered tail out now, so a full disk is reported here.
  return ok && std::fflush(stream) == 0 ? 0 : 1;
}
