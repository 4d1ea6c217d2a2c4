// What the programs agree on. The dialog knows the generator only as a
// program that it runs in a working folder, and the clip only as a file
// there: these are the names, options, limits and failure lines of that
// agreement. The generator, the dialog, the tools and the tests take them
// from here.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// ---- The files of the working folder

inline constexpr char GeneratorName[] = "daselvideo";
inline constexpr char TemplateFileName[] = "dasel.bmp";  // the stock picture
inline constexpr char SoundFileName[] = "dasel.wav";     // the stock sound
inline constexpr char StockFaceFileName[] = "face.bmp";  // the face of the stock mode
inline constexpr char FontFileName[] = "msmincho.ttc";   // the message's font
inline constexpr char ClipFileName[] = "temp.avi";       // the clip the dialog has made

// ---- The generator's options

// Each takes the next argument as its value; the upper-case letter acts as
// the lower-case one.
namespace option {
inline constexpr char MarginX[] = "-x";  // taken and dropped
inline constexpr char MarginY[] = "-y";  // percent
inline constexpr char Output[] = "-o";
inline constexpr char Face[] = "-f";
inline constexpr char Message[] = "-m";             // Shift_JIS (CP932) bytes
inline constexpr std::string_view Text = "--text";  // the message in UTF-8
inline constexpr std::string_view Help = "--help";  // takes no value
inline constexpr std::string_view Version = "--version";
}  // namespace option

// ---- The message

// The longest message the clip's column takes, in UTF-16 units (one a
// character of the code page).
inline constexpr std::size_t MaxMessageUnits = 9;

// The generator takes the first word of the message: the words are split at
// the white space of the C locale only. Bytes and characters from 0x80 up
// are never white space, so Shift_JIS text and an ideographic space stay in
// the word.
inline constexpr std::string_view MessageSpaces = " \t\n\v\f\r";

constexpr bool IsMessageSpace(char32_t c) {
  return c < 0x80 && MessageSpaces.find(static_cast<char>(c)) != std::string_view::npos;
}

// The words of text, in order, as the generator tells them apart.
template <class Char>
std::vector<std::basic_string_view<Char>> MessageWords(std::basic_string_view<Char> text) {
  std::vector<std::basic_string_view<Char>> words;
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && IsMessageSpace(static_cast<char32_t>(text[i]))) ++i;
    if (i == text.size()) return words;
    const std::size_t start = i;
    while (i < text.size() && !IsMessageSpace(static_cast<char32_t>(text[i]))) ++i;
    words.push_back(text.substr(start, i - start));
  }
}

// ---- Failures

// The one line each failure of the generator prints on standard output, in
// the order the run checks them; the exit status is then 1.
namespace errorline {
inline constexpr char Font[] = "Error:FontFile or Fontlibrary not found\n";
inline constexpr char Text[] = "Error:Text has a character that CP932 cannot hold\n";
inline constexpr char Length[] = "Error:Mojisu is not correct\n";
inline constexpr char Wave[] = "Error:wave file cannot open\n";
inline constexpr char Open[] = "Error:output file cannot open\n";
inline constexpr char Write[] = "Error:output file cannot write\n";
}  // namespace errorline
