// Shift_JIS (CP932) to UCS-2: direct lookups in the generated SjisDecodeTable.
#include "sjis.h"

std::uint16_t SjisCodeToUcs2(std::uint16_t code) {
  if (code < 0x100) return SjisDecodeTable.single[code];
  if (code >= 0x8000 && code <= 0x9FFF) return SjisDecodeTable.lead80[code - 0x8000];
  if (code >= 0xE000) return SjisDecodeTable.leadE0[code - 0xE000];
  return 0;
}

int SjisToUcs2(const char* source, char16_t* target) {
  if (source == nullptr || target == nullptr) return 0;
  const auto* cursor = reinterpret_cast<const unsigned char*>(source);
  while (*cursor != 0) {
    unsigned byte = *cursor;
    std::uint16_t unit = 0;
    if (byte < 0x80 || (byte >= 0xA0 && byte <= 0xDF)) {
      unit = SjisDecodeTable.single[byte];
      cursor += 1;
    } else {
      // Lead byte (0x80-0x9F, 0xE0-0xFF): any non-zero next byte is its
      // trail byte; a lead byte right before the terminator is dropped.
      unsigned trail = cursor[1];
      if (trail == 0) break;
      unit = SjisCodeToUcs2(static_cast<std::uint16_t>(byte << 8 | trail));
      cursor += 2;
    }
    if (unit != 0) *target++ = unit;
  }
  *target = 0;
  return 1;
}
