// UCS-2 to Shift_JIS (CP932): the decode table read backwards.
#include <array>

#include "sjis.h"

namespace {

// Where a character has several codes, the one with the lowest rank is used:
// a single byte, then JIS X 0208, then NEC row 13, then the IBM extensions,
// then the NEC-selected IBM extensions. Within one rank the lowest code wins.
int CodeRank(unsigned code) {
  if (code < 0x100) return 0;
  unsigned lead = code >> 8;
  if (lead == 0x87) return 2;
  if (lead >= 0xFA && lead <= 0xFC) return 3;
  if (lead == 0xED || lead == 0xEE) return 4;
  return 1;
}

using EncodeTable = std::array<std::uint16_t, 0x10000>;

void AddCode(EncodeTable& table, unsigned code) {
  std::uint16_t unit = SjisCodeToUcs2(static_cast<std::uint16_t>(code));
  if (unit == 0) return;
  std::uint16_t& slot = table[unit];
  if (slot == 0 || CodeRank(code) < CodeRank(slot)) slot = static_cast<std::uint16_t>(code);
}

// Built once, on first use, from every code of the decode table.
const EncodeTable& Encoder() {
  static const EncodeTable table = [] {
    EncodeTable t{};
    for (unsigned code = 0; code < 0x100; ++code) AddCode(t, code);
    for (unsigned code = 0x8000; code <= 0x9FFF; ++code) AddCode(t, code);
    for (unsigned code = 0xE000; code <= 0xFFFF; ++code) AddCode(t, code);
    return t;
  }();
  return table;
}

}  // namespace

std::uint16_t Ucs2ToSjisCode(char16_t unit) {
  return Encoder()[unit];
}

std::optional<std::string> Ucs2ToSjis(std::u16string_view text, std::size_t* badIndex) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint16_t code = Ucs2ToSjisCode(text[i]);
    if (code == 0) {
      if (badIndex != nullptr) *badIndex = i;
      return std::nullopt;
    }
    if (code >= 0x100) bytes.push_back(static_cast<char>(code >> 8));
    bytes.push_back(static_cast<char>(code & 0xFF));
  }
  return bytes;
}
