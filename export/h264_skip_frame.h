// Repeated pictures in H.264 without running the encoder: a P slice in
// which every macroblock is skipped decodes to an exact copy of the picture
// before it, and costs a few bytes. The export sends each new picture to
// x264 as an IDR frame and writes its repeats with these slices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace daselexport {

// What a skipped P slice must agree on with the stream's parameter sets.
struct SkipSliceParams {
  int ppsId = 0;
  int log2MaxFrameNum = 4;
  int macroblocks = 0;
  bool weightedPrediction = false;
  bool deblockingControl = false;
};

// Reads the sequence and picture parameter sets in an encoder's Annex B
// header (its extradata). None when the stream is one these slices do not
// fit: CABAC, interlaced, picture order counted in the slices (B-frames),
// scaling matrices, slice groups or redundant pictures.
std::optional<SkipSliceParams> ReadSkipSliceParams(const std::uint8_t* header, std::size_t size);

// One access unit in Annex B form: a non-IDR reference P slice of skipped
// macroblocks with this frame_num (counted from the last IDR picture, which
// has 0), so the decoder repeats the previous picture.
std::vector<std::uint8_t> SkipFrame(const SkipSliceParams& params, unsigned frameNum);

}  // namespace daselexport
