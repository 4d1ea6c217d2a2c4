/*
 * Builds the generator's arguments as a vector, one element for each: the output option and its
 * value first, then at most one more pair, chosen by the mode.
 */
#include "generator_command.h"

#include <string_view>

#include "sjis.h"

std::optional<std::vector<std::string>> GeneratorArguments(MarkMode mode, const QString& message,
                                                           const std::string& path) {
  std::vector<std::string> args{option::Output, ClipFileName};
  switch (mode) {
    case MarkMode::kStock:
      args.insert(args.end(), {option::Face, StockFaceFileName});
      break;
    case MarkMode::kMessage:
      if (!message.isEmpty()) {
        std::optional<std::string> bytes =
            Ucs2ToSjis(std::u16string_view(reinterpret_cast<const char16_t*>(message.utf16()),
                                           static_cast<size_t>(message.size())));
        // An absent result keeps this case apart from an empty message, which gives a valid list
        // without the option.
        if (!bytes) return std::nullopt;
        args.insert(args.end(), {option::Message, *bytes});
      }
      break;
    case MarkMode::kBitmap:
      if (!path.empty()) args.insert(args.end(), {option::Face, path});
      break;
  }
  return args;
}
