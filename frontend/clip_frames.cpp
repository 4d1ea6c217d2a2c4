#include "clip_frames.h"

#include <algorithm>
#include <cstdio>

#include "clipfile/clip_index.h"
#include "clipfile/dib_image.h"
#include "clipfile/stdio_file.h"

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
