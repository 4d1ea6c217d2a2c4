#include "font_lookup.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

#include "contract.h"

namespace {

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
struct ConfigDeleter {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
using Config = std::unique_ptr<FcConfig, ConfigDeleter>;

// Whether path opens for reading, without waiting on it: a pipe or a device
// of that name counts as there (and is refused when the font is opened).
bool OpensForReading(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool NamesMincho(std::string_view family) {
  std::string lower(family);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("mincho") != std::string::npos ||
         family.find("\xE6\x98\x8E\xE6\x9C\x9D") != std::string_view::npos;  // 明朝
}

bool FamilyIsMincho(FcPattern* font) {
  FcChar8* family = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    if (NamesMincho(reinterpret_cast<const char*>(family))) return true;
  }
  return false;
}

bool CoversJapanese(FcPattern* font) {
  FcLangSet* langs = nullptr;
  return FcPatternGetLangSet(font, FC_LANG, 0, &langs) == FcResultMatch &&
         FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
}

// fontconfig's best match for request in config (null: the current one).
Pattern Match(FcConfig* config, const char* request) {
  Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>(request)));
  if (!pattern) return nullptr;
  FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  return Pattern(FcFontMatch(config, pattern.get(), &result));
}

// The string property of a face; empty when it has none.
std::string Property(FcPattern* font, const char* property) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(font, property, 0, &value) != FcResultMatch) return {};
  return reinterpret_cast<const char*>(value);
}

// The file among the fonts of config that has the name of the font file
// the programs agree on (letter case ignored), the first in the order of
// their paths when there are several; empty when there is none.
std::string FileOfTheAgreedName(FcConfig* config) {
  const Pattern any(FcPatternCreate());
  FcObjectSet* properties = FcObjectSetBuild(FC_FILE, nullptr);
  if (!any || !properties) {
    if (properties) FcObjectSetDestroy(properties);
    return {};
  }
  FcFontSet* fonts = FcFontList(config, any.get(), properties);
  FcObjectSetDestroy(properties);
  if (!fonts) return {};
  std::string found;
  for (int i = 0; i < fonts->nfont; ++i) {
    const std::string file = Property(fonts->fonts[i], FC_FILE);
    const std::size_t slash = file.rfind('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    if (::strcasecmp(name.c_str(), FontFileName) == 0 && (found.empty() || file < found)) {
      found = file;
    }
  }
  FcFontSetDestroy(fonts);
  return found;
}

// The file of fontconfig's best match for request, when that face is a
// Mincho or covers Japanese (fontconfig always offers some face).
std::string JapaneseFile(FcConfig* config, const char* request) {
  const Pattern match = Match(config, request);
  if (!match || !(FamilyIsMincho(match.get()) || CoversJapanese(match.get()))) return {};
  return Property(match.get(), FC_FILE);
}

}  // namespace

std::string FindMinchoFont() {
  // A configuration of its own, released when the lookup is done: nothing of
  // fontconfig's stays behind for the rest of a generator's run.
  const Config config(FcInitLoadConfigAndFonts());
  if (!config) return {};
  std::string file = FileOfTheAgreedName(config.get());
  if (file.empty()) file = JapaneseFile(config.get(), "IPAMincho:style=Regular");
  if (file.empty()) file = JapaneseFile(config.get(), "serif:lang=ja");
  return file;
}

std::string LocateFont() {
  return OpensForReading(FontFileName) ? std::string(FontFileName) : FindMinchoFont();
}

std::string FindJapaneseUiFamily() {
  // The configuration the process already has (a dialog's toolkit loads it):
  // the face is asked for once per window.
  if (!FcInit()) return {};
  // A proportional face first: its kana are as narrow as those of the
  // Windows UI faces that the dialog's layout was made for.
  const Pattern match = Match(nullptr, "IPAPGothic,Noto Sans CJK JP,sans-serif:lang=ja");
  if (!match || !CoversJapanese(match.get())) return {};
  return Property(match.get(), FC_FAMILY);
}
