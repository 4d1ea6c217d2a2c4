// Reads the pictures of an uncompressed 8-bit AVI clip, such as the
// generator's temp.avi, straight from the file: its palette, its size and
// rate, and where each video frame lies. The preview uses it to show a frame
// at once, without waiting for a media pipeline, and to stand in for frames
// that a media backend hands over in a form it cannot convert.
#pragma once

#include <QImage>
#include <QList>
#include <QRgb>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

  // The frame shown at time microseconds after the start, clamped to the clip.
  int FrameAt(std::int64_t microseconds) const;
};

// The layout of the clip at path, or nothing when the file cannot be read or
// is not an AVI file whose first video stream is 8-bit uncompressed frames.
std::optional<ClipFrames> IndexClip(const std::string& path);

// Frame number index of the clip as an opaque 32-bit picture, top row first;
// a null image when it cannot be read.
QImage ReadClipFrame(const ClipFrames& clip, int index);
