#include "avi_writer.h"

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <vector>

#include "byte_order.h"
#include "riff.h"

namespace {

constexpr std::uint32_t FrameCount = 40;
constexpr std::uint32_t FramesPerSecond = 5;
constexpr std::uint32_t LeadInFrames = 5;  // the first second
constexpr std::size_t PaletteOffset = 54;
constexpr std::size_t PaletteBytes = 1024;
constexpr std::size_t PixelOffset = 1078;
constexpr std::int64_t MoviHeaderOffset = 4084;  // puts the first data chunk at 4096
constexpr std::uint32_t AviHasIndex = 0x10;
constexpr std::uint32_t IndexKeyFrame = 0x10;
constexpr std::uint32_t SoundTrackLength = 176400;  // 8 s of 2-byte samples at 22050 Hz

int WriteRecord(std::FILE* stream, const std::uint8_t* bytes, std::size_t size) {
  return static_cast<int>(std::fwrite(bytes, size, 1, stream));
}

bool WriteBytes(std::FILE* stream, const std::uint8_t* bytes, std::size_t size) {
  return size == 0 || std::fwrite(bytes, 1, size, stream) == size;
}

// Starts a plain chunk, a RIFF form or a LIST with a fresh record.
bool Start(std::FILE* stream, ChunkInfo& chunk, std::uint32_t code, std::uint32_t mode) {
  chunk = ChunkInfo{};
  if (mode == 0) {
    chunk.id = code;
  } else {
    chunk.listType = code;
  }
  return CreateChunk(stream, chunk, mode) == 0;
}

bool Close(std::FILE* stream, ChunkInfo& chunk) {
  return AscendChunk(stream, chunk) == 0;
}

// Offset of a chunk's header from the "movi" code, given the record of the
// chunk just started.
std::uint32_t MoviOffset(const ChunkInfo& chunk, std::int64_t listBase) {
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(chunk.dataOffset) - 8 - listBase);
}

}  // namespace

int WriteMainHeader(std::FILE* stream, const MainAVIHeader& header) {
  std::uint8_t b[56];
  PutLe32(b + 0, header.dwMicroSecPerFrame);      // dwMicroSecPerFrame
  PutLe32(b + 4, header.dwMaxBytesPerSec);        // dwMaxBytesPerSec
  PutLe32(b + 8, header.dwPaddingGranularity);    // dwPaddingGranularity
  PutLe32(b + 12, header.dwFlags);                // dwFlags
  PutLe32(b + 16, header.dwTotalFrames);          // dwTotalFrames
  PutLe32(b + 20, header.dwInitialFrames);        // dwInitialFrames
  PutLe32(b + 24, header.dwStreams);              // dwStreams
  PutLe32(b + 28, header.dwSuggestedBufferSize);  // dwSuggestedBufferSize
  PutLe32(b + 32, header.dwWidth);                // dwWidth
  PutLe32(b + 36, header.dwHeight);               // dwHeight
  PutLe32(b + 40, 0);                             // dwReserved[0], always zero
  PutLe32(b + 44, 0);                             // dwReserved[1]
  PutLe32(b + 48, 0);                             // dwReserved[2]
  PutLe32(b + 52, 0);                             // dwReserved[3]
  return WriteRecord(stream, b, sizeof b);
}

int WriteStreamHeader(std::FILE* stream, const AVIStreamHeader& header) {
  std::uint8_t b[56];
  PutFourCC(b + 0, header.fccType);                                // fccType
  PutFourCC(b + 4, header.fccHandler);                             // fccHandler
  PutLe32(b + 8, header.dwFlags);                                  // dwFlags
  PutLe16(b + 12, header.wPriority);                               // wPriority
  PutLe16(b + 14, header.wLanguage);                               // wLanguage
  PutLe32(b + 16, header.dwInitialFrames);                         // dwInitialFrames
  PutLe32(b + 20, header.dwScale);                                 // dwScale
  PutLe32(b + 24, header.dwRate);                                  // dwRate
  PutLe32(b + 28, header.dwStart);                                 // dwStart
  PutLe32(b + 32, header.dwLength);                                // dwLength
  PutLe32(b + 36, header.dwSuggestedBufferSize);                   // dwSuggestedBufferSize
  PutLe32(b + 40, header.dwQuality);                               // dwQuality
  PutLe32(b + 44, header.dwSampleSize);                            // dwSampleSize
  PutLe16(b + 48, static_cast<std::uint16_t>(header.rcFrame[0]));  // rcFrame.left
  PutLe16(b + 50, static_cast<std::uint16_t>(header.rcFrame[1]));  // rcFrame.top
  PutLe16(b + 52, static_cast<std::uint16_t>(header.rcFrame[2]));  // rcFrame.right
  PutLe16(b + 54, static_cast<std::uint16_t>(header.rcFrame[3]));  // rcFrame.bottom
  return WriteRecord(stream, b, sizeof b);
}

int WriteBitmapInfoHeader(std::FILE* stream, const BitmapInfoHeader& header) {
  std::uint8_t b[40];
  PutLe32(b + 0, 40);                                                   // biSize, always 40
  PutLe32(b + 4, static_cast<std::uint32_t>(header.biWidth));           // biWidth
  PutLe32(b + 8, static_cast<std::uint32_t>(header.biHeight));          // biHeight
  PutLe16(b + 12, header.biPlanes);                                     // biPlanes
  PutLe16(b + 14, header.biBitCount);                                   // biBitCount
  PutLe32(b + 16, header.biCompression);                                // biCompression
  PutLe32(b + 20, header.biSizeImage);                                  // biSizeImage
  PutLe32(b + 24, static_cast<std::uint32_t>(header.biXPelsPerMeter));  // biXPelsPerMeter
  PutLe32(b + 28, static_cast<std::uint32_t>(header.biYPelsPerMeter));  // biYPelsPerMeter
  PutLe32(b + 32, header.biClrUsed);                                    // biClrUsed
  PutLe32(b + 36, header.biClrImportant);                               // biClrImportant
  return WriteRecord(stream, b, sizeof b);
}

int WriteWaveFormat(std::FILE* stream, const WaveFormatEx& format) {
  std::uint8_t b[18];
  PutLe16(b + 0, format.wFormatTag);       // wFormatTag
  PutLe16(b + 2, format.nChannels);        // nChannels
  PutLe32(b + 4, format.nSamplesPerSec);   // nSamplesPerSec
  PutLe32(b + 8, format.nAvgBytesPerSec);  // nAvgBytesPerSec
  PutLe16(b + 12, format.nBlockAlign);     // nBlockAlign
  PutLe16(b + 14, format.wBitsPerSample);  // wBitsPerSample
  PutLe16(b + 16, 0);                      // cbSize, always 0: no extra bytes follow
  return WriteRecord(stream, b, sizeof b);
}

int WriteIndexEntry(std::FILE* stream, const AVIINDEXENTRY& entry) {
  std::uint8_t b[16];
  PutFourCC(b + 0, entry.ckid);          // ckid
  PutLe32(b + 4, entry.dwFlags);         // dwFlags
  PutLe32(b + 8, entry.dwChunkOffset);   // dwChunkOffset
  PutLe32(b + 12, entry.dwChunkLength);  // dwChunkLength
  return WriteRecord(stream, b, sizeof b);
}

int WriteClip(std::FILE* stream, const ClipSettings& settings, const ClipMaterials& materials) {
  if (stream == nullptr || settings.width <= 0 || settings.height <= 0) return 1;

  const std::uint64_t stride = DibStride(static_cast<std::uint64_t>(settings.width), 8);
  const std::uint64_t frameBytes64 = stride * static_cast<std::uint64_t>(settings.height);
  if (frameBytes64 > 0x7FFFFFFF) return 1;
  const std::uint32_t frameBytes = static_cast<std::uint32_t>(frameBytes64);

  WaveFormatEx wave;
  wave.wFormatTag = 1;  // PCM
  wave.nChannels = 1;
  wave.nSamplesPerSec = 22050;
  wave.nAvgBytesPerSec = 44100;
  wave.nBlockAlign = 2;
  wave.wBitsPerSample = 16;
  const std::uint32_t soundBytesPerFrame = wave.nAvgBytesPerSec / FramesPerSecond;

  // Every buffer is read at fixed positions, so each must hold what is read.
  if (!materials.picture || !materials.leadInFrame || !materials.soundTrack) return 1;
  const std::vector<std::uint8_t>& picture = materials.picture->bytes;
  const std::vector<std::uint8_t>& leadIn = *materials.leadInFrame;
  const std::vector<std::uint8_t>& sound = *materials.soundTrack;
  if (picture.size() < PixelOffset + frameBytes || leadIn.size() < frameBytes ||
      sound.size() < static_cast<std::size_t>(soundBytesPerFrame) * FrameCount) {
    return 1;
  }

  ChunkInfo riff;
  ChunkInfo list;
  ChunkInfo chunk;
  if (!Start(stream, riff, MakeFourCC('A', 'V', 'I', ' '), CreateRiff)) return 1;
  if (!Start(stream, list, MakeFourCC('h', 'd', 'r', 'l'), CreateList)) return 1;

  MainAVIHeader main;
  main.dwMicroSecPerFrame = 1000000 / FramesPerSecond;
  main.dwFlags = AviHasIndex;
  main.dwTotalFrames = FrameCount;
  main.dwStreams = 2;
  main.dwWidth = static_cast<std::uint32_t>(settings.width);
  main.dwHeight = static_cast<std::uint32_t>(settings.height);
  if (!Start(stream, chunk, MakeFourCC('a', 'v', 'i', 'h'), 0)) return 1;
  if (WriteMainHeader(stream, main) != 1) return 1;
  if (!Close(stream, chunk)) return 1;

  // Stream 0: the pictures.
  ChunkInfo streamList;
  if (!Start(stream, streamList, MakeFourCC('s', 't', 'r', 'l'), CreateList)) return 1;
  AVIStreamHeader video;
  video.fccType = MakeFourCC('v', 'i', 'd', 's');
  video.fccHandler = MakeFourCC('D', 'I', 'B', ' ');
  video.dwScale = 100;
  video.dwRate = 100 * FramesPerSecond;
  video.dwLength = FrameCount;
  video.dwSuggestedBufferSize = frameBytes;
  if (!Start(stream, chunk, MakeFourCC('s', 't', 'r', 'h'), 0)) return 1;
  if (WriteStreamHeader(stream, video) != 1) return 1;
  if (!Close(stream, chunk)) return 1;
  BitmapInfoHeader bitmap;
  bitmap.biSize = 40;
  bitmap.biWidth = settings.width;
  bitmap.biHeight = settings.height;
  bitmap.biPlanes = 1;
  bitmap.biBitCount = 8;
  bitmap.biSizeImage = frameBytes;
  bitmap.biClrUsed = 256;
  if (!Start(stream, chunk, MakeFourCC('s', 't', 'r', 'f'), 0)) return 1;
  if (WriteBitmapInfoHeader(stream, bitmap) != 1) return 1;
  if (!WriteBytes(stream, picture.data() + PaletteOffset, PaletteBytes)) return 1;
  if (!Close(stream, chunk)) return 1;
  if (!Close(stream, streamList)) return 1;

  // Stream 1: the sound.
  if (!Start(stream, streamList, MakeFourCC('s', 't', 'r', 'l'), CreateList)) return 1;
  AVIStreamHeader audio;
  audio.fccType = MakeFourCC('a', 'u', 'd', 's');
  audio.fccHandler = MakeFourCC(1, 0, 0, 0);
  audio.dwScale = wave.nBlockAlign;
  audio.dwRate = static_cast<std::uint32_t>(wave.nBlockAlign) * wave.nSamplesPerSec;
  audio.dwLength = SoundTrackLength;
  audio.dwSuggestedBufferSize = audio.dwRate / FramesPerSecond;
  audio.dwSampleSize = wave.nBlockAlign;
  if (!Start(stream, chunk, MakeFourCC('s', 't', 'r', 'h'), 0)) return 1;
  if (WriteStreamHeader(stream, audio) != 1) return 1;
  if (!Close(stream, chunk)) return 1;
  if (!Start(stream, chunk, MakeFourCC('s', 't', 'r', 'f'), 0)) return 1;
  if (WriteWaveFormat(stream, wave) != 1) return 1;
  if (!Close(stream, chunk)) return 1;
  if (!Close(stream, streamList)) return 1;
  if (!Close(stream, list)) return 1;

  // Zero bytes up to the "movi" list header, so its first data chunk starts
  // at byte 4096. Headers already past that point leave the chunk empty.
  if (!Start(stream, chunk, MakeFourCC('J', 'U', 'N', 'K'), 0)) return 1;
  const std::int64_t junkStart = StreamTell(stream);
  if (junkStart < 0) return 1;
  if (junkStart < MoviHeaderOffset) {
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(MoviHeaderOffset - junkStart));
    if (!WriteBytes(stream, zeros.data(), zeros.size())) return 1;
  }
  if (!Close(stream, chunk)) return 1;

  // The data chunks, one sound and one picture chunk for each frame.
  if (!Start(stream, list, MakeFourCC('m', 'o', 'v', 'i'), CreateList)) return 1;
  const std::int64_t listBase = list.dataOffset;  // where the "movi" code lies
  std::array<std::uint32_t, FrameCount> soundOffsets{};
  std::array<std::uint32_t, FrameCount> pictureOffsets{};
  for (std::uint32_t i = 0; i < FrameCount; ++i) {
    if (!Start(stream, chunk, MakeFourCC('0', '1', 'w', 'b'), 0)) return 1;
    soundOffsets[i] = MoviOffset(chunk, listBase);
    if (!WriteBytes(stream, sound.data() + static_cast<std::size_t>(i) * soundBytesPerFrame,
                    soundBytesPerFrame)) {
      return 1;
    }
    if (!Close(stream, chunk)) return 1;

    if (!Start(stream, chunk, MakeFourCC('0', '0', 'd', 'b'), 0)) return 1;
    pictureOffsets[i] = MoviOffset(chunk, listBase);
    const std::uint8_t* rows = i < LeadInFrames ? leadIn.data() : picture.data() + PixelOffset;
    if (!WriteBytes(stream, rows, frameBytes)) return 1;
    if (!Close(stream, chunk)) return 1;
  }
  if (!Close(stream, list)) return 1;

  if (!Start(stream, chunk, MakeFourCC('i', 'd', 'x', '1'), 0)) return 1;
  for (std::uint32_t i = 0; i < FrameCount; ++i) {
    AVIINDEXENTRY entry;
    entry.ckid = MakeFourCC('0', '1', 'w', 'b');
    entry.dwFlags = 0;
    entry.dwChunkOffset = soundOffsets[i];
    entry.dwChunkLength = soundBytesPerFrame;
    if (WriteIndexEntry(stream, entry) != 1) return 1;
    entry.ckid = MakeFourCC('0', '0', 'd', 'b');
    entry.dwFlags = IndexKeyFrame;
    entry.dwChunkOffset = pictureOffsets[i];
    entry.dwChunkLength = frameBytes;
    if (WriteIndexEntry(stream, entry) != 1) return 1;
  }
  if (!Close(stream, chunk)) return 1;
  if (!Close(stream, riff)) return 1;

  // Push the buffered tail out now, so a full disk is reported here.
  return std::fflush(stream) == 0 ? 0 : 1;
}
