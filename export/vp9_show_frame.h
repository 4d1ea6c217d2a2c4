// Repeated pictures in VP9 without running the encoder: a frame whose header
// sets show_existing_frame shows again a picture the decoder holds in one of
// its reference slots, and takes one byte. The export follows which picture
// each slot holds by reading the headers of the frames libvpx writes, and
// writes each repeat as such a frame naming a slot that holds its picture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace daselexport {

// The reference slots of a VP9 decoder.
inline constexpr int kVp9Slots = 8;

// What the uncompressed header of one VP9 frame says about the slots.
struct Vp9FrameHeader {
  int profile = 0;
  bool showExisting = false;  // shows the picture in slotShown and changes no slot
  int slotShown = 0;
  bool keyFrame = false;
  bool shown = false;           // show_frame: the frame's own picture is shown
  unsigned refreshedSlots = 0;  // bit i set: slot i now holds this frame's picture
};

// The headers of the frames in one packet of a VP9 stream, in decoding
// order: one frame, or a superframe (several frames and an index of their
// sizes at the end). None for bytes that are not VP9 frames.
std::optional<std::vector<Vp9FrameHeader>> ReadVp9Packet(const std::uint8_t* data,
                                                         std::size_t size);

// Which picture each slot of a decoder holds, as the packets of a stream go by.
class Vp9Slots {
 public:
  // Follows one packet of the stream, which shows the picture of time pts.
  // False, with the slots unchanged, for bytes that are not VP9 frames.
  bool Follow(const std::uint8_t* data, std::size_t size, std::int64_t pts);
  // A slot that holds the picture shown at pts, or none.
  std::optional<int> SlotHolding(std::int64_t pts) const;
  // The stream's profile, as its frames give it.
  int profile() const { return profile_; }

 private:
  // The time of the picture each slot holds; none for empty slots and for
  // pictures that were never shown (a hidden reference frame's).
  std::array<std::optional<std::int64_t>, kVp9Slots> held_{};
  int profile_ = 0;
};

// A frame that shows again the picture in slot, in a stream of profile.
std::vector<std::uint8_t> ShowExistingFrame(int profile, int slot);

}  // namespace daselexport
