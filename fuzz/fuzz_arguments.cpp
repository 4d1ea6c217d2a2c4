// Whole argument lists: the input split at its zero bytes into arguments,
// the first one standing for the program name, read by the option parser.
//
// Input: arguments separated by zero bytes, for example
// "daselvideo\0-o\0out.avi\0-m\0<Shift_JIS bytes>".
#include <cstdint>
#include <string>
#include <vector>

#include "clip_settings.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<const char*> argv;
  for (const std::string& piece : pieces) argv.push_back(piece.c_str());
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);  // as the C runtime leaves it

  ClipSettings settings;
  settings.message = u"left over";
  ParseOptions(settings, argc, argv.data());
  FUZZ_CHECK(settings.width == FrameWidth && settings.height == FrameHeight);
  FUZZ_CHECK(settings.outputPath.size() <= MaxFieldBytes);
  FUZZ_CHECK(settings.facePath.size() <= MaxFieldBytes);
  FUZZ_CHECK(settings.message.size() <= MaxFieldBytes);
  FUZZ_CHECK(!settings.outputPathTooLong || settings.outputPath.empty());
  FUZZ_CHECK(!settings.messageTooLong || settings.message.empty());
  FUZZ_CHECK(settings.message.find(u'\0') == std::u16string::npos);

  // The parser starts from its defaults, so a second reading agrees.
  ClipSettings again;
  ParseOptions(again, argc, argv.data());
  FUZZ_CHECK(again.marginY == settings.marginY && again.outputPath == settings.outputPath &&
             again.facePath == settings.facePath && again.message == settings.message);
  return 0;
}
