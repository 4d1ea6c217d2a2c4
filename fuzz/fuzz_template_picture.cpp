// Template pictures: any bytes as the stock template. The template check
// decides whether the clip writer may take the picture; a picture it accepts
// is written into a whole clip in memory, which must then hold the template's
// palette and pixel rows where the clip's layout puts them.
//
// Input: the bytes of a BMP file. Seed the run with data/dasel.bmp (the
// script does): a usable template is 308278 bytes long.
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "avi_writer.h"
#include "clip_assembly.h"
#include "clip_layout.h"
#include "clipfile/byte_order.h"
#include "clipfile/dib_image.h"
#include "clipfile/stdio_file.h"
#include "fuzz_check.h"

namespace {

using cliplayout::ClipBytes;

// A stock sound whose bytes all differ from their neighbours, the sound
// track it makes, and a lead-in frame.
struct Materials {
  std::vector<std::uint8_t> stock = [] {
    std::vector<std::uint8_t> s(StockSoundBytes);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    return s;
  }();
  std::vector<std::uint8_t> track = [this] {
    std::vector<std::uint8_t> t(SoundTrackBytes, 0);
    std::copy(stock.begin(), stock.end(), t.begin() + StockSoundOffset);
    return t;
  }();
  std::vector<std::uint8_t> leadIn = std::vector<std::uint8_t>(FrameBytes, LeadInIndex);
};

const Materials& Fixed() {
  static const Materials materials;
  return materials;
}

// One clip's worth of memory, kept for the whole run; a little spare room
// shows a writer that runs past the clip's end.
std::vector<std::uint8_t>& OutputBuffer() {
  static std::vector<std::uint8_t> buffer(ClipBytes + 4096);
  return buffer;
}

// Writes a clip from this picture into memory; returns WriteClip's result
// and the number of bytes written.
int WriteInMemory(const DibImage& picture, std::size_t& written) {
  std::vector<std::uint8_t>& buffer = OutputBuffer();
  FilePtr stream(fmemopen(buffer.data(), buffer.size(), "w+b"));
  FUZZ_CHECK(stream != nullptr);
  ClipMaterials materials;
  materials.picture = picture;
  materials.leadInFrame = Fixed().leadIn;
  materials.soundTrack = Fixed().track;
  const int result = WriteClip(stream.get(), ClipSettings{}, materials);
  FUZZ_CHECK(fseeko(stream.get(), 0, SEEK_END) == 0);
  written = static_cast<std::size_t>(ftello(stream.get()));
  return result;
}

void CheckClip(const DibImage& picture, std::size_t written) {
  const std::vector<std::uint8_t>& clip = OutputBuffer();
  const std::vector<std::uint8_t>& image = picture.bytes;
  FUZZ_CHECK(written == ClipBytes);
  FUZZ_CHECK(GetLe32(&clip[4]) == ClipBytes - 8);
  // "strf" of the picture stream: 8-byte header and 40-byte info header,
  // then the template's palette unchanged.
  FUZZ_CHECK(std::equal(image.begin() + PaletteOffset, image.begin() + PixelOffset,
                        clip.begin() + cliplayout::PaletteData));
  for (std::size_t i = 0; i < FrameCount; ++i) {
    FUZZ_CHECK(std::equal(Fixed().track.begin() + SoundBytesPerFrame * i,
                          Fixed().track.begin() + SoundBytesPerFrame * (i + 1),
                          clip.begin() + cliplayout::SoundData(i)));
    const std::uint8_t* rows =
        i < LeadInFrames ? Fixed().leadIn.data() : image.data() + PixelOffset;
    FUZZ_CHECK(std::equal(rows, rows + FrameBytes, clip.begin() + cliplayout::PictureData(i)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The template check on the raw bytes must only read what is there.
  const DibImage raw{std::vector<std::uint8_t>(data, data + size)};
  const bool rawUsable = IsTemplateUsable(raw);

  std::optional<DibImage> picture = LoadDibFromBytes(raw.bytes);
  if (picture && IsTemplateUsable(*picture)) {
    std::size_t written = 0;
    FUZZ_CHECK(WriteInMemory(*picture, written) == 0);
    CheckClip(*picture, written);
  } else if (rawUsable) {
    // Usable by its header but not loadable (bfSize disagrees with the
    // length): the writer reads at fixed positions and must stay inside the
    // bytes it is given.
    std::size_t written = 0;
    if (WriteInMemory(raw, written) == 0) CheckClip(raw, written);
  }
  return 0;
}
