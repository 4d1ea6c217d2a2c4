#include "h264_skip_frame.h"

namespace daselexport {

namespace {

// The NAL units of an Annex B byte stream, each without its start code and
// with the emulation prevention bytes taken out.
std::vector<std::vector<std::uint8_t>> NalUnits(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<std::uint8_t>> units;
  std::size_t i = 0;
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      i += 3;
      std::vector<std::uint8_t> unit;
      int zeros = 0;
      while (i < size) {
        if (i + 2 < size && data[i] == 0 && data[i + 1] == 0 &&
            (data[i + 2] == 1 || (data[i + 2] == 0 && i + 3 < size && data[i + 3] == 1))) {
          break;
        }
        if (zeros >= 2 && data[i] == 3) {
          zeros = 0;
          ++i;
          continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        unit.push_back(data[i++]);
      }
      units.push_back(std::move(unit));
    } else {
      ++i;
    }
  }
  return units;
}

// Reads bits of an RBSP, most significant first; past the end it reads
// zeros and notes the overrun.
class BitReader {
 public:
  explicit BitReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  unsigned Bit() {
    if (position_ >= bytes_.size() * 8) {
      overrun_ = true;
      return 0;
    }
    const unsigned bit = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
    ++position_;
    return bit;
  }
  unsigned Bits(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | Bit();
    return value;
  }
  unsigned Ue() {
    int zeros = 0;
    while (Bit() == 0) {
      if (++zeros > 31 || overrun_) {
        overrun_ = true;
        return 0;
      }
    }
    return ((1u << zeros) - 1) + Bits(zeros);
  }
  int Se() {
    const unsigned code = Ue();
    return (code & 1) ? static_cast<int>((code + 1) / 2) : -static_cast<int>(code / 2);
  }
  bool overrun() const { return overrun_; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t position_ = 0;
  bool overrun_ = false;
};

class BitWriter {
 public:
  void Bits(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) Bit((value >> i) & 1);
  }
  void Ue(unsigned value) {
    const unsigned code = value + 1;
    int length = 0;
    while ((code >> length) > 1) ++length;
    Bits(0, length);
    Bits(code, length + 1);
  }
  void Se(int value) { Ue(value > 0 ? 2 * static_cast<unsigned>(value) - 1 : 2u * -value); }
  // rbsp_trailing_bits: a one, then zeros to the byte's end.
  std::vector<std::uint8_t> Finish() {
    Bit(1);
    while (filled_ != 0) Bit(0);
    return bytes_;
  }

 private:
  void Bit(unsigned bit) {
    current_ = static_cast<std::uint8_t>((current_ << 1) | bit);
    if (++filled_ == 8) {
      bytes_.push_back(current_);
      current_ = 0;
      filled_ = 0;
    }
  }
  std::vector<std::uint8_t> bytes_;
  std::uint8_t current_ = 0;
  int filled_ = 0;
};

constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalSlice = 1;
constexpr unsigned kSliceTypeP = 5;  // P, and every slice of the picture is P

bool HighProfile(unsigned profile) {
  for (unsigned p : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u}) {
    if (profile == p) return true;
  }
  return false;
}

bool ReadSps(const std::vector<std::uint8_t>& sps, SkipSliceParams& params) {
  BitReader in(sps);
  in.Bits(8);  // NAL header
  const unsigned profile = in.Bits(8);
  in.Bits(16);  // constraint flags, level
  in.Ue();      // seq_parameter_set_id
  if (HighProfile(profile)) {
    if (in.Ue() == 3) in.Bit();  // chroma_format_idc, separate_colour_plane_flag
    in.Ue();                     // bit depths
    in.Ue();
    in.Bit();                    // qpprime_y_zero_transform_bypass_flag
    if (in.Bit()) return false;  // scaling matrices
  }
  params.log2MaxFrameNum = static_cast<int>(in.Ue()) + 4;
  if (in.Ue() != 2) return false;  // pic_order_cnt_type: only 2 needs nothing in the slice
  in.Ue();                         // max_num_ref_frames
  in.Bit();                        // gaps_in_frame_num_value_allowed_flag
  const unsigned width = in.Ue() + 1;
  const unsigned height = in.Ue() + 1;
  if (in.Bit() != 1) return false;  // frame_mbs_only_flag
  params.macroblocks = static_cast<int>(width * height);
  return !in.overrun() && params.log2MaxFrameNum <= 16;
}

bool ReadPps(const std::vector<std::uint8_t>& pps, SkipSliceParams& params) {
  BitReader in(pps);
  in.Bits(8);
  params.ppsId = static_cast<int>(in.Ue());
  in.Ue();                         // seq_parameter_set_id
  if (in.Bit()) return false;      // entropy_coding_mode_flag: CABAC
  in.Bit();                        // bottom_field_pic_order_in_frame_present_flag
  if (in.Ue() != 0) return false;  // slice groups
  in.Ue();                         // num_ref_idx defaults (the slice overrides l0)
  in.Ue();
  params.weightedPrediction = in.Bit();
  in.Bits(2);  // weighted_bipred_idc
  in.Se();     // pic_init_qp, pic_init_qs, chroma_qp_index_offset
  in.Se();
  in.Se();
  params.deblockingControl = in.Bit();
  in.Bit();                    // constrained_intra_pred_flag
  if (in.Bit()) return false;  // redundant_pic_cnt_present_flag
  return !in.overrun();
}

}  // namespace

std::optional<SkipSliceParams> ReadSkipSliceParams(const std::uint8_t* header, std::size_t size) {
  SkipSliceParams params;
  bool sps = false, pps = false;
  for (const auto& unit : NalUnits(header, size)) {
    if (unit.empty()) continue;
    const int type = unit[0] & 0x1f;
    if (type == kNalSps) {
      if (sps || !ReadSps(unit, params)) return std::nullopt;
      sps = true;
    } else if (type == kNalPps) {
      if (pps || !ReadPps(unit, params)) return std::nullopt;
      pps = true;
    }
  }
  if (!sps || !pps || params.macroblocks <= 0) return std::nullopt;
  return params;
}

std::vector<std::uint8_t> SkipFrame(const SkipSliceParams& params, unsigned frameNum) {
  BitWriter out;
  out.Bits(0, 1);          // forbidden_zero_bit
  out.Bits(2, 2);          // nal_ref_idc: a reference picture
  out.Bits(kNalSlice, 5);  // coded slice of a non-IDR picture
  out.Ue(0);               // first_mb_in_slice
  out.Ue(kSliceTypeP);     // slice_type
  out.Ue(static_cast<unsigned>(params.ppsId));
  out.Bits(frameNum & ((1u << params.log2MaxFrameNum) - 1), params.log2MaxFrameNum);
  out.Bits(1, 1);  // num_ref_idx_active_override_flag
  out.Ue(0);       // one reference: the picture before
  out.Bits(0, 1);  // ref_pic_list_modification_flag_l0
  if (params.weightedPrediction) {
    out.Ue(0);       // luma_log2_weight_denom
    out.Ue(0);       // chroma_log2_weight_denom
    out.Bits(0, 1);  // luma_weight_l0_flag
    out.Bits(0, 1);  // chroma_weight_l0_flag
  }
  out.Bits(0, 1);                           // adaptive_ref_pic_marking_mode_flag: sliding window
  out.Se(0);                                // slice_qp_delta
  if (params.deblockingControl) out.Ue(1);  // disable_deblocking_filter_idc
  out.Ue(static_cast<unsigned>(params.macroblocks));  // mb_skip_run: all of them
  const std::vector<std::uint8_t> rbsp = out.Finish();

  std::vector<std::uint8_t> unit{0, 0, 0, 1};
  int zeros = 0;
  for (std::uint8_t byte : rbsp) {
    if (zeros >= 2 && byte <= 3) {
      unit.push_back(3);  // emulation prevention
      zeros = 0;
    }
    unit.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return unit;
}

}  // namespace daselexport
