/*
 * Parses just enough of each VP9 frame header to tell which reference slots the frame overwrites,
 * and builds the tiny frames that show a held picture again. ReadVp9Packet splits a packet into
 * frames and reads each header; Follow turns those headers into a table of picture times per slot;
 * SlotHolding searches that table. Packets must reach Follow in decoding order, without gaps, or
 * the table no longer matches a decoder's slots. The slot found and the stream's profile are what
 * ShowExistingFrame needs.
 */
#include "vp9_show_frame.h"

namespace daselexport {

namespace {

constexpr unsigned kFrameMarker = 2;
constexpr unsigned kSyncCode = 0x498342;
constexpr unsigned kRgbColourSpace = 7;
constexpr unsigned kAllSlots = (1u << kVp9Slots) - 1;
constexpr int kSlotBits = 3;
static_assert(kVp9Slots == 1 << kSlotBits, "frame_to_show_map_idx names every slot");

// Reads bits most significant first; past the end it reads zeros and notes
// the overrun.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned Bits(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
      unsigned bit = 0;
      if (position_ < size_ * 8) {
        bit = (data_[position_ / 8] >> (7 - position_ % 8)) & 1;
      } else {
        overrun_ = true;
      }
      // The position advances past the end too, so a caller can read a whole run of fields and
      // test overrun() once afterwards.
      ++position_;
      value = (value << 1) | bit;
    }
    return value;
  }
  bool overrun() const { return overrun_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
  bool overrun_ = false;
};

// The uncompressed header of one frame, up to what decides the slots.
std::optional<Vp9FrameHeader> ReadFrameHeader(const std::uint8_t* data, std::size_t size) {
  BitReader in(data, size);
  Vp9FrameHeader header;
  if (in.Bits(2) != kFrameMarker) return std::nullopt;
  const unsigned low = in.Bits(1);
  // The low bit comes first in the stream: bits 1 then 0 give profile 1, bits 0 then 1 give
  // profile 2.
  header.profile = static_cast<int>((in.Bits(1) << 1) | low);
  if (header.profile == 3 && in.Bits(1) != 0) return std::nullopt;  // reserved_zero
  header.showExisting = in.Bits(1) != 0;
  // Such a frame ends here for our purpose; refreshedSlots stays 0, so Follow changes no slot for
  // it.
  if (header.showExisting) {
    header.slotShown = static_cast<int>(in.Bits(kSlotBits));
    header.shown = true;
    if (in.overrun()) return std::nullopt;
    return header;
  }
  header.keyFrame = in.Bits(1) == 0;  // frame_type 0: a key frame
  header.shown = in.Bits(1) != 0;
  const bool errorResilient = in.Bits(1) != 0;
  if (header.keyFrame) {
    if (in.Bits(24) != kSyncCode) return std::nullopt;
    header.refreshedSlots = kAllSlots;  // a key frame replaces every slot
  } else {
    // The intra-only bit is coded only for hidden frames. Reading it for a shown frame would shift
    // each later field by one bit, refresh flags included.
    const bool intraOnly = header.shown ? false : in.Bits(1) != 0;
    if (!errorResilient) in.Bits(2);  // reset_frame_context
    if (intraOnly) {
      if (in.Bits(24) != kSyncCode) return std::nullopt;
      // Profile 0 codes no colour fields here. For the others they must be consumed exactly, since
      // the refresh flags follow them.
      if (header.profile > 0) {
        if (header.profile >= 2) in.Bits(1);  // ten_or_twelve_bit
        const bool rgb = in.Bits(3) == kRgbColourSpace;
        if (!rgb) in.Bits(1);  // color_range
        const bool subsamplingCoded = header.profile == 1 || header.profile == 3;
        if (subsamplingCoded && !rgb) in.Bits(2);  // subsampling_x, subsampling_y
        if (subsamplingCoded && in.Bits(1) != 0) return std::nullopt;  // reserved_zero
      }
    }
    header.refreshedSlots = in.Bits(kVp9Slots);  // refresh_frame_flags
  }
  if (in.overrun()) return std::nullopt;
  return header;
}

}  // namespace

std::optional<std::vector<Vp9FrameHeader>> ReadVp9Packet(const std::uint8_t* data,
                                                         std::size_t size) {
  if (data == nullptr || size == 0) return std::nullopt;
  // A superframe ends in an index: a marker byte, the frames' sizes (1 to 4
  // bytes each, little-endian) and the marker byte again.
  std::vector<std::size_t> sizes;
  std::size_t framesEnd = size;
  const std::uint8_t marker = data[size - 1];
  // Example: marker 0xc9 has top bits 110, then 01 for two-byte sizes and 001 for two frames, so
  // the index takes 2 + 2 * 2 = 6 bytes.
  if ((marker & 0xe0) == 0xc0) {
    const std::size_t frames = (marker & 7u) + 1;
    const std::size_t sizeBytes = ((marker >> 3) & 3u) + 1;
    const std::size_t indexSize = 2 + sizeBytes * frames;
    // Both marker copies must agree; otherwise the last byte is taken as ordinary frame data and
    // the packet as a single frame.
    if (size >= indexSize && data[size - indexSize] == marker) {
      framesEnd = size - indexSize;
      const std::uint8_t* entry = data + framesEnd + 1;
      for (std::size_t f = 0; f < frames; ++f) {
        std::size_t frameSize = 0;
        for (std::size_t b = 0; b < sizeBytes; ++b) {
          frameSize |= static_cast<std::size_t>(entry[f * sizeBytes + b]) << (8 * b);
        }
        sizes.push_back(frameSize);
      }
    }
  }
  if (sizes.empty()) sizes.push_back(size);

  std::vector<Vp9FrameHeader> headers;
  std::size_t at = 0;
  for (std::size_t frameSize : sizes) {
    // at never exceeds framesEnd, so the subtraction cannot wrap, and no frame can reach into the
    // index.
    if (frameSize == 0 || frameSize > framesEnd - at) return std::nullopt;
    const auto header = ReadFrameHeader(data + at, frameSize);
    if (!header) return std::nullopt;
    headers.push_back(*header);
    at += frameSize;
  }
  return headers;
}

bool Vp9Slots::Follow(const std::uint8_t* data, std::size_t size, std::int64_t pts) {
  // The whole packet is parsed before any slot is touched, which is what keeps the table unchanged
  // on failure.
  const auto headers = ReadVp9Packet(data, size);
  if (!headers) return false;
  for (const Vp9FrameHeader& header : *headers) {
    profile_ = header.profile;
    for (int slot = 0; slot < kVp9Slots; ++slot) {
      // Example: a packet with pts 7 holds a hidden frame with flags 0x04 and a shown one with
      // 0x01; slot 2 becomes none and slot 0 becomes 7.
      if (header.refreshedSlots & (1u << slot)) {
        // Only a shown picture is the picture of this time; a hidden one
        // (an alternate reference) is a picture of its own.
        held_[static_cast<std::size_t>(slot)] =
            header.shown ? std::optional<std::int64_t>(pts) : std::nullopt;
      }
    }
  }
  return true;
}

std::optional<int> Vp9Slots::SlotHolding(std::int64_t pts) const {
  for (int slot = 0; slot < kVp9Slots; ++slot) {
    // An empty slot never equals a time, so it cannot match; among several matches the lowest slot
    // wins.
    if (held_[static_cast<std::size_t>(slot)] == pts) return slot;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> ShowExistingFrame(int profile, int slot) {
  // frame_marker, profile_low_bit, profile_high_bit, reserved_zero (profile
  // 3 only), show_existing_frame = 1, frame_to_show_map_idx; then zeros to
  // the byte's end.
  unsigned bits = kFrameMarker;
  int count = 2;
  const auto put = [&](unsigned value, int width) {
    bits = (bits << width) | value;
    count += width;
  };
  put(static_cast<unsigned>(profile) & 1, 1);
  put((static_cast<unsigned>(profile) >> 1) & 1, 1);
  if (profile == 3) put(0, 1);
  put(1, 1);
  put(static_cast<unsigned>(slot) & (kVp9Slots - 1), kSlotBits);
  // The outer remainder turns 8 into 0 when the bits already fill a byte. Profile 0 with slot 3
  // gives 10001011, the single byte 0x8b; profile 3 has nine bits, so seven zeros follow and two
  // bytes result.
  const int padding = (8 - count % 8) % 8;
  bits <<= padding;
  count += padding;
  std::vector<std::uint8_t> frame;
  for (int shift = count - 8; shift >= 0; shift -= 8) {
    frame.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  return frame;
}

}  // namespace daselexport
