// Reading the generator's command line into ClipSettings.
#include "clip_settings.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "sjis.h"

namespace {

// An option as the argument arg: the option's lower-case form or its
// upper-case one, exactly.
bool Matches(const char* arg, const char* option) {
  const char lower = option[1];
  const char upper = static_cast<char>(lower - 'a' + 'A');
  return arg[0] == option[0] && (arg[1] == lower || arg[1] == upper) && arg[2] == '\0';
}

// Reads an integer the way "%d" does: leading white space, an optional sign,
// decimal digits up to the first other character. A value beyond the 32-bit
// range reads as the nearest limit. Returns false when no digit is read.
bool ReadMargin(const char* text, std::int32_t& value) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (IsMessageSpace(*p)) ++p;  // the same white space as between words
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  if (*p < '0' || *p > '9') return false;
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > kLimit) magnitude = kLimit;  // saturate, keep scanning the digits
  }
  std::int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > std::numeric_limits<std::int32_t>::max()) {
    signedValue = std::numeric_limits<std::int32_t>::max();
  }
  value = static_cast<std::int32_t>(signedValue);
  return true;
}

// The first word of a value, as "%s" reads it.
std::string FirstWord(const char* text) {
  const auto words = MessageWords(std::string_view(text));
  return words.empty() ? std::string() : std::string(words.front());
}

void ApplyMessage(ClipSettings& settings, const char* value) {
  std::string word = FirstWord(value);
  settings.message.clear();
  settings.messageUnencodable = false;
  settings.messageTooLong = word.size() > MaxFieldBytes;
  if (settings.messageTooLong || word.empty()) return;
  // The decoder gives at most one unit per byte, plus the terminator.
  std::vector<char16_t> units(word.size() + 1, u'\0');
  if (SjisToUcs2(word.c_str(), units.data()) == 1) settings.message = units.data();
}

// The message in UTF-8: read as its CP932 bytes would be. A value CP932
// cannot hold clears the message and marks it.
void ApplyText(ClipSettings& settings, const char* value) {
  const std::optional<std::string> bytes = Utf8ToCp932(value);
  ApplyMessage(settings, bytes ? bytes->c_str() : "");
  settings.messageUnencodable = !bytes;
}

// The pixel margin: percent of the height, truncated toward zero, computed
// wide enough not to overflow and kept within 32 bits.
std::int32_t MarginToPixels(std::int32_t percent, std::int32_t height) {
  std::int64_t pixels = std::int64_t{percent} * height / 100;
  if (pixels > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (pixels < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(pixels);
}

}  // namespace

void ParseOptions(ClipSettings& settings, int argc, const char* const* argv) {
  settings = ClipSettings{};
  int cursor = 1;
  // Takes the argument after the cursor as the option's value when the
  // argument at the cursor is the option (or its long form) and a value
  // follows.
  auto takeValue = [&](const char* option, std::string_view longForm = {}) -> const char* {
    const bool matches = cursor < argc && (Matches(argv[cursor], option) ||
                                           (!longForm.empty() && argv[cursor] == longForm));
    if (matches && cursor + 1 < argc) {
      ++cursor;
      return argv[cursor];
    }
    return nullptr;
  };
  while (cursor < argc) {
    const int start = cursor;
    // Five tests at each position, always in this order; a test that takes
    // a value moves the cursor, so the later tests look at that value.
    takeValue(option::MarginX);  // the column is always centred: the value is dropped
    if (const char* v = takeValue(option::MarginY)) ReadMargin(v, settings.marginY);
    if (const char* v = takeValue(option::Output)) {
      settings.outputPathTooLong = std::strlen(v) > MaxFieldBytes;
      settings.outputPath = settings.outputPathTooLong ? std::string() : std::string(v);
    }
    if (const char* v = takeValue(option::Face)) {
      // An over-long face path is passed over like a face that does not open.
      settings.facePath = std::strlen(v) > MaxFieldBytes ? std::string() : std::string(v);
    }
    if (const char* v = takeValue(option::Message, option::Text)) {
      if (argv[cursor - 1] == option::Text) {
        ApplyText(settings, v);
      } else {
        ApplyMessage(settings, v);
      }
    }
    // An argument that no test took, neither as an option nor as a value,
    // may ask for the usage or the version; the first such request counts.
    if (cursor == start && settings.request == ClipSettings::Request::Clip) {
      if (argv[cursor] == option::Help) settings.request = ClipSettings::Request::Usage;
      if (argv[cursor] == option::Version) settings.request = ClipSettings::Request::Version;
    }
    ++cursor;
  }
  settings.marginY = MarginToPixels(settings.marginY, settings.height);
}
