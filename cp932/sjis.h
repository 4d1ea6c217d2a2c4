// Shift_JIS (Windows code page 932) to UCS-2 and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The decode table, generated from CP932.TXT: direct-indexed arrays.
struct SjisDecodeTableType {
  std::uint16_t single[256];   // single bytes
  std::uint16_t lead80[8192];  // codes 0x8000-0x9FFF
  std::uint16_t leadE0[8192];  // codes 0xE000-0xFFFF
};
extern const SjisDecodeTableType SjisDecodeTable;

// One code to one UCS-2 unit; 0 for no character.
std::uint16_t SjisCodeToUcs2(std::uint16_t code);

// Decodes a zero-terminated byte string into target (room for one unit per
// source byte plus the terminator). 1 on success, 0 for a null pointer.
int SjisToUcs2(const char* source, char16_t* target);

// The encoder for typed text: each UTF-16 unit to its CP932 bytes. Returns
// nothing when some character has no CP932 code; badIndex (if given) then
// receives the position of the first such unit.
std::optional<std::string> Ucs2ToSjis(std::u16string_view text, std::size_t* badIndex = nullptr);

// The CP932 code of one unit (one or two bytes as a number), or 0 for none.
std::uint16_t Ucs2ToSjisCode(char16_t unit);
