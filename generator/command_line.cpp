// The usage and version texts and the UTF-8 message option.
#include "command_line.h"

#include <cstdint>

#include "clipfile/contract.h"
#include "install_layout.h"
#include "sjis.h"

namespace {

// The code point of the UTF-8 sequence at text[i], moving i past it; -1 for
// a sequence that is not well-formed (a stray or missing continuation byte,
// an over-long form, a surrogate, a value above U+10FFFF).
std::int32_t NextCodePoint(std::string_view text, std::size_t& i) {
  // The caller must pass i below text.size(). The lead byte is consumed before any check, so i
  // moves on even when the result is -1.
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int more = 0;
  std::int32_t value = 0;
  // least is the smallest value that needs a sequence of this length; the final test uses it to
  // refuse over-long forms.
  std::int32_t least = 0;
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start over-long forms, so
  // all of them fall through to -1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3, value = lead & 0x07, least = 0x10000;
  } else {
    return -1;
  }
  // Each continuation byte adds six bits. For E3 81 93 the lead leaves 0x3, then 0xC1, then
  // 0x3053.
  for (; more > 0; --more) {
    if (i >= text.size()) return -1;
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return -1;
    value = (value << 6) | (next & 0x3F);
    ++i;
  }
  // The lead byte alone cannot rule these out: E0 80 80 gives 0, below 0x800; ED A0 80 gives the
  // surrogate 0xD800; F4 90 80 80 gives 0x110000.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
  return value;
}

}  // namespace

// All or nothing: the first bad sequence drops the whole text, and ApplyText then sets
// messageUnencodable for malformed input as well as for characters without a code.
std::optional<std::string> Utf8ToCp932(std::string_view text) {
  std::u16string units;
  // A sequence of one to three bytes yields one unit, so the byte count is an upper bound.
  units.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::int32_t c = NextCodePoint(text, i);
    // CP932 has no character beyond the first plane.
    if (c < 0 || c > 0xFFFF) return std::nullopt;
    // The cast loses nothing: c is at most 0xFFFF here, and surrogates were already refused.
    units.push_back(static_cast<char16_t>(c));
  }
  return Ucs2ToSjis(units);
}

void PrintUsage(std::FILE* out) {
  // The arguments must keep the order of the conversions in the text, where FontFileName appears
  // twice. Each %s reads up to a null byte, so the option views must point at terminated strings.
  std::fprintf(out,
               "Usage: daselvideo [-o CLIP] [-f PICTURE] [-m SJIS | --text TEXT] [-y PERCENT]\n"
               "Writes an eight-second AVI clip: the stock picture with the white pixels of a\n"
               "face picture and of a vertical message stamped in, and the stock sound.\n"
               "\n"
               "Each option takes the next argument as its value; -O, -F, -M, -Y and -X act as\n"
               "their lower-case forms, anything else is ignored.\n"
               "  -o CLIP      the clip to write (default a.avi)\n"
               "  -f PICTURE   a BMP face picture; its pure-white pixels are stamped, centred\n"
               "  -m SJIS      the message in Shift_JIS (CP932): its first word, at most 9\n"
               "               characters\n"
               "  %s TEXT  the message in UTF-8, turned into CP932 and then read as -m\n"
               "  -y PERCENT   the message column's top and bottom margin (default 5)\n"
               "  -x PERCENT   accepted and ignored: the column is always centred\n"
               "  %-12s print this text and exit\n"
               "  %-12s print the version and exit\n"
               "\n"
               "Files read: %s (the font), %s (the template picture) and\n"
               "%s (the sound), from the working directory. An installed daselvideo\n"
               "takes the stock files missing there from its data folder (share/daselvideo\n"
               "beside its bin folder) and, without %s, the IPA Mincho font found\n"
               "through fontconfig.\n"
               "\n"
               "On success nothing is printed and the exit status is 0. A failure prints one\n"
               "of these lines on standard output and exits with 1:\n"
               "  %s  %s  %s  %s  %s  %s"
               "\n"
               "Example:\n"
               "  daselvideo -o hello.avi --text \xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1"
               "\xE3\x81\xAF -y 10\n",
               option::Text.data(), option::Help.data(), option::Version.data(), FontFileName,
               TemplateFileName, SoundFileName, FontFileName, errorline::Font, errorline::Text,
               errorline::Length, errorline::Wave, errorline::Open, errorline::Write);
}

void PrintVersion(std::FILE* out) {
  std::fprintf(out, "daselvideo %s\n", DaselVersion);
}
