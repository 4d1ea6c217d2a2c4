// The generator's long options beside its single-letter ones: the usage and
// version texts and the message given in UTF-8.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 text to CP932 bytes through the code-page encoder. Nothing when the
// text is not well-formed UTF-8 or holds a character without a CP932 code.
std::optional<std::string> Utf8ToCp932(std::string_view text);

// The usage: the options, the files read, the error lines and an example.
void PrintUsage(std::FILE* out);
void PrintVersion(std::FILE* out);
