// STUB
#include "sjis.h"
std::optional<std::string> Ucs2ToSjis(std::u16string_view, std::size_t*) { return std::string(); }
std::uint16_t Ucs2ToSjisCode(char16_t) { return 0; }
