// Reads an uncompressed AVI clip, such as the generator's temp.avi, straight
// from the file: the palette, size and rate of its 8-bit pictures and where
// each video frame lies, and the PCM samples of its sound. The preview paints
// the frames and plays the sound with these.
#pragma once

#include <QImage>
#include <QList>
#include <QRgb>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clipfile/clip_index.h"

struct ClipFrames {
  std::string path;  // the bytes of the file name
  int width = 0;
  int height = 0;  // rows stored bottom-up
  std::uint32_t rate = 0;
  std::uint32_t scale = 0;  // rate / scale frames per second
  QList<QRgb> palette;      // opaque colours
  struct Place {
    std::uint64_t offset;  // of the frame's bytes in the file
    std::uint32_t size;
  };
  std::vector<Place> frames;  // the video stream's frames in order
  // The first audio stream's PCM format and chunks, where it has one.
  std::optional<ClipIndex::Sound> sound;

  // The frame shown at time microseconds after the start, clamped to the clip.
  int FrameAt(std::int64_t microseconds) const;
};

// The layout of the clip at path, or nothing when the file cannot be read or
// is not an AVI file whose first video stream is 8-bit uncompressed frames.
std::optional<ClipFrames> IndexClip(const std::string& path);

// Frame number index of the clip as an opaque 32-bit picture, top row first;
// a null image when it cannot be read.
QImage ReadClipFrame(const ClipFrames& clip, int index);

// The sound of a clip: the PCM samples of its first audio stream, the
// stream's chunks joined in order.
struct ClipSound {
  int channels = 0;
  int sampleRate = 0;             // sample frames a second
  int bitsPerSample = 0;          // 8 (unsigned) or 16 (signed, little-endian)
  std::vector<std::uint8_t> pcm;  // whole sample frames only

  // The length of the sound in microseconds.
  std::int64_t Microseconds() const;
};

// The sound of clip, or nothing when it has no audio stream of 8- or 16-bit
// PCM or its samples cannot be read.
std::optional<ClipSound> ReadClipSound(const ClipFrames& clip);
