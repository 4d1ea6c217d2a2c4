// make_cp932_table: turns the published CP932 mapping (CP932.TXT) into the
// C++ source of SjisDecodeTable.
//
//   make_cp932_table <CP932.TXT> <out.cpp>
//
// Input lines are comments ("#..."), blank lines, or mappings of the form
//
//   0xCODE <blanks> 0xUUUU [<blanks> #comment]
//
// where CODE is two hex digits (a single byte) or four (a two-byte code) and
// UUUU is exactly four hex digits; blanks are tabs or spaces. A Unicode value
// of 0x0000 means "no character" and leaves the slot 0. Anything else is an
// error: the tool names the line, writes no output and exits with 1.
//
// Checks beyond the syntax keep the table consistent with the decoder:
// two-byte codes need a lead byte 0x81-0x9F or 0xE0-0xFC and a trail byte
// 0x40-0xFC other than 0x7F; single lead bytes map to nothing; no code is
// listed twice; surrogates and private-use characters are refused.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kSingleCount = 256;
constexpr std::size_t kBlockCount = 8192;

// The three arrays of SjisDecodeTable, plus which slots a line has set.
struct Table {
  std::array<std::uint16_t, kSingleCount> single{};
  std::array<std::uint16_t, kBlockCount> lead80{};
  std::array<std::uint16_t, kBlockCount> leadE0{};
  std::array<bool, 0x10000> listed{};
  std::size_t entries = 0;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads "0x" and a run of hex digits at pos; stores the value and the digit
// count. Fails on a missing prefix, no digits, or more than four digits.
bool ReadHex(std::string_view line, std::size_t& pos, unsigned& value, std::size_t& digits) {
  if (line.substr(pos, 2) != "0x" && line.substr(pos, 2) != "0X") return false;
  pos += 2;
  value = 0;
  digits = 0;
  while (pos < line.size() && HexDigit(line[pos]) >= 0) {
    if (++digits > 4) return false;
    value = value * 16 + static_cast<unsigned>(HexDigit(line[pos]));
    ++pos;
  }
  return digits > 0;
}

std::size_t SkipBlanks(std::string_view line, std::size_t pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  return pos;
}

bool IsLeadByte(unsigned b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool IsTrailByte(unsigned b) {
  return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

// Parses one line into the table. Returns an error text, or nothing on success.
std::optional<std::string> ParseLine(std::string_view line, Table& table) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t pos = SkipBlanks(line, 0);
  if (pos == line.size() || line[pos] == '#') return std::nullopt;
  if (pos != 0) return "leading blanks before the code";

  unsigned code = 0;
  std::size_t codeDigits = 0;
  if (!ReadHex(line, pos, code, codeDigits) || (codeDigits != 2 && codeDigits != 4))
    return "the code must be 0x and two or four hex digits";
  std::size_t afterCode = pos;
  pos = SkipBlanks(line, pos);
  if (pos == afterCode) return "the code must be followed by a tab or space";

  unsigned unit = 0;
  std::size_t unitDigits = 0;
  if (!ReadHex(line, pos, unit, unitDigits) || unitDigits != 4)
    return "the Unicode value must be 0x and four hex digits";
  std::size_t afterUnit = pos;
  pos = SkipBlanks(line, pos);
  if (pos < line.size() && (pos == afterUnit || line[pos] != '#'))
    return "unexpected text after the Unicode value";

  if (unit >= 0xD800 && unit <= 0xDFFF) return "a surrogate is not a character";
  if (unit >= 0xE000 && unit <= 0xF8FF) return "private-use characters are not mapped";
  if (table.listed[code]) return "the code is listed twice";
  table.listed[code] = true;
  ++table.entries;

  if (codeDigits == 2) {
    // The decoder takes every byte 0x80-0x9F and 0xE0-0xFF as a lead byte.
    if (unit != 0 && ((code >= 0x80 && code <= 0x9F) || code >= 0xE0))
      return "a lead byte cannot map to a character on its own";
    table.single[code] = static_cast<std::uint16_t>(unit);
    return std::nullopt;
  }
  if (!IsLeadByte(code >> 8) || !IsTrailByte(code & 0xFF))
    return "not a Shift_JIS lead/trail byte pair";
  if (code < 0xA000)
    table.lead80[code - 0x8000] = static_cast<std::uint16_t>(unit);
  else
    table.leadE0[code - 0xE000] = static_cast<std::uint16_t>(unit);
  return std::nullopt;
}

template <std::size_t N>
void WriteArray(std::FILE* out, const char* comment, const std::array<std::uint16_t, N>& values) {
  std::fprintf(out, "    {\n        // %s\n", comment);
  for (std::size_t i = 0; i < N; ++i) {
    std::fprintf(out, "%s0x%04X,%s", i % 8 == 0 ? "        " : " ", values[i],
                 i % 8 == 7 ? "\n" : "");
  }
  std::fprintf(out, "    },\n");
}

bool WriteTable(const char* path, const Table& table) {
  std::FILE* out = std::fopen(path, "w");
  if (!out) return false;
  std::fprintf(out,
               "// Generated by make_cp932_table from CP932.TXT. Do not edit.\n"
               "#include \"sjis.h\"\n\n"
               "const SjisDecodeTableType SjisDecodeTable = {\n");
  WriteArray(out, "single bytes 0x00-0xFF", table.single);
  WriteArray(out, "two-byte codes 0x8000-0x9FFF", table.lead80);
  WriteArray(out, "two-byte codes 0xE000-0xFFFF", table.leadE0);
  std::fprintf(out, "};\n");
  bool ok = std::ferror(out) == 0;
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_cp932_table <CP932.TXT> <out.cpp>\n");
    return 1;
  }
  const char* inputPath = argv[1];
  const char* outputPath = argv[2];

  std::ifstream input(inputPath, std::ios::binary);
  if (!input) {
    std::fprintf(stderr, "make_cp932_table: cannot open %s\n", inputPath);
    return 1;
  }
  Table table;
  std::string line;
  std::size_t lineNumber = 0;
  while (std::getline(input, line)) {
    ++lineNumber;
    if (std::optional<std::string> error = ParseLine(line, table)) {
      std::fprintf(stderr, "make_cp932_table: %s:%zu: %s: %s\n", inputPath, lineNumber,
                   error->c_str(), line.c_str());
      return 1;
    }
  }
  if (input.bad()) {
    std::fprintf(stderr, "make_cp932_table: cannot read %s\n", inputPath);
    return 1;
  }
  if (table.entries == 0) {
    std::fprintf(stderr, "make_cp932_table: %s: no mapping lines\n", inputPath);
    return 1;
  }
  if (!WriteTable(outputPath, table)) {
    std::fprintf(stderr, "make_cp932_table: cannot write %s: %s\n", outputPath,
                 std::strerror(errno));
    std::remove(outputPath);
    return 1;
  }
  return 0;
}
