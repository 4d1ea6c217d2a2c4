// Writes the uncompressed AVI clip.
#pragma once

#include <cstdint>
#include <cstdio>

#include "clip_settings.h"

struct MainAVIHeader {
  std::uint32_t dwMicroSecPerFrame = 0;
  std::uint32_t dwMaxBytesPerSec = 0;
  std::uint32_t dwPaddingGranularity = 0;
  std::uint32_t dwFlags = 0;
  std::uint32_t dwTotalFrames = 0;
  std::uint32_t dwInitialFrames = 0;
  std::uint32_t dwStreams = 0;
  std::uint32_t dwSuggestedBufferSize = 0;
  std::uint32_t dwWidth = 0;
  std::uint32_t dwHeight = 0;
  std::uint32_t dwReserved[4] = {0, 0, 0, 0};
};

struct AVIStreamHeader {
  std::uint32_t fccType = 0;
  std::uint32_t fccHandler = 0;
  std::uint32_t dwFlags = 0;
  std::uint16_t wPriority = 0;
  std::uint16_t wLanguage = 0;
  std::uint32_t dwInitialFrames = 0;
  std::uint32_t dwScale = 0;
  std::uint32_t dwRate = 0;
  std::uint32_t dwStart = 0;
  std::uint32_t dwLength = 0;
  std::uint32_t dwSuggestedBufferSize = 0;
  std::uint32_t dwQuality = 0;
  std::uint32_t dwSampleSize = 0;
  std::int16_t rcFrame[4] = {0, 0, 0, 0};
};

struct BitmapInfoHeader {
  std::uint32_t biSize = 0;
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0;
  std::uint16_t biPlanes = 0;
  std::uint16_t biBitCount = 0;
  std::uint32_t biCompression = 0;
  std::uint32_t biSizeImage = 0;
  std::int32_t biXPelsPerMeter = 0;
  std::int32_t biYPelsPerMeter = 0;
  std::uint32_t biClrUsed = 0;
  std::uint32_t biClrImportant = 0;
};

struct WaveFormatEx {
  std::uint16_t wFormatTag = 0;
  std::uint16_t nChannels = 0;
  std::uint32_t nSamplesPerSec = 0;
  std::uint32_t nAvgBytesPerSec = 0;
  std::uint16_t nBlockAlign = 0;
  std::uint16_t wBitsPerSample = 0;
  std::uint16_t cbSize = 0;
};

struct AVIINDEXENTRY {
  std::uint32_t ckid = 0;
  std::uint32_t dwFlags = 0;
  std::uint32_t dwChunkOffset = 0;
  std::uint32_t dwChunkLength = 0;
};

// Each writes its record at the stream's position, field by field in the
// order above, little-endian, with one write; the record's size in the file
// is what its fields take. Returns the number of records written: 1, or 0
// when the write failed.
int WriteMainHeader(std::FILE* stream, const MainAVIHeader& header);
int WriteStreamHeader(std::FILE* stream, const AVIStreamHeader& header);
int WriteBitmapInfoHeader(std::FILE* stream, const BitmapInfoHeader& header);
int WriteWaveFormat(std::FILE* stream, const WaveFormatEx& format);
int WriteIndexEntry(std::FILE* stream, const AVIINDEXENTRY& entry);

// Writes the whole clip onto stream from its current position (0), in one
// pass through the chunk layer, and leaves it at the clip's end; the only
// moves back are the chunks' size patches, so the stream must be able to
// seek and tell its position (a file; see RunGenerator for other outputs).
// Returns 0 when every write, patch and the final flush succeeded, 1
// otherwise (the caller reports it and removes the file); the first failure
// ends the pass, leaving the RIFF size zero. The materials must all be
// present and the picture usable as a template; otherwise nothing is
// written and the result is 1.
int WriteClip(std::FILE* stream, const ClipSettings& settings, const ClipMaterials& materials);
