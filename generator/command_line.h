// The generator's long options beside its single-letter ones: the usage and
// version texts and the message given in UTF-8; and every line a failed run
// prints.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view HelpOption = "--help";
inline constexpr std::string_view VersionOption = "--version";
// Another form of "-m" whose value is UTF-8 instead of Shift_JIS.
inline constexpr std::string_view TextOption = "--text";

// The one line each failure prints on standard output, in the order the run
// checks them.
namespace errorline {
inline constexpr char Font[] = "Error:FontFile or Fontlibrary not found\n";
inline constexpr char Text[] = "Error:Text has a character that CP932 cannot hold\n";
inline constexpr char Length[] = "Error:Mojisu is not correct\n";
inline constexpr char Wave[] = "Error:wave file cannot open\n";
inline constexpr char Open[] = "Error:output file cannot open\n";
inline constexpr char Write[] = "Error:output file cannot write\n";
}  // namespace errorline

// UTF-8 text to CP932 bytes through the code-page encoder. Nothing when the
// text is not well-formed UTF-8 or holds a character without a CP932 code.
std::optional<std::string> Utf8ToCp932(std::string_view text);

// The usage: the options, the files read, the error lines and an example.
void PrintUsage(std::FILE* out);
void PrintVersion(std::FILE* out);
