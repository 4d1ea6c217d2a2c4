#include "font_lookup.h"

#include <fontconfig/fontconfig.h>

#include <QStandardPaths>
#include <algorithm>

#include "file_names.h"

namespace {

bool FamilyIsMincho(FcPattern* font) {
  FcChar8* family = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(family));
    if (name.contains(QStringLiteral("mincho"), Qt::CaseInsensitive) ||
        name.contains(QStringLiteral("明朝")))
      return true;
  }
  return false;
}

bool CoversJapanese(FcPattern* font) {
  FcLangSet* langs = nullptr;
  return FcPatternGetLangSet(font, FC_LANG, 0, &langs) == FcResultMatch &&
         FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
}

// The best match of fontconfig for a pattern, owned by the caller.
FcPattern* MatchFont(const char* pattern) {
  if (!FcInit()) return nullptr;
  FcPattern* request = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (!request) return nullptr;
  FcConfigSubstitute(nullptr, request, FcMatchPattern);
  FcDefaultSubstitute(request);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, request, &result);
  FcPatternDestroy(request);
  return match;
}

}  // namespace

std::vector<std::string> SystemFontsFolders() {
  std::vector<std::string> folders;
  auto add = [&](const std::string& folder) {
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  };
  for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::FontsLocation))
    add(NameBytes(folder));
  for (const std::string& folder : FontconfigFolders()) add(folder);
  return folders;
}

std::string SystemMinchoFile() {
  std::string file = FontconfigJapaneseFile("IPAMincho");
  return file.empty() ? FontconfigJapaneseFile("serif:lang=ja") : file;
}

QFont JapaneseDialogFont(int pointSize) {
  QFont font(FontconfigJapaneseUiFamily(), pointSize);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

std::vector<std::string> FontconfigFolders() {
  std::vector<std::string> folders;
  if (!FcInit()) return folders;
  FcStrList* list = FcConfigGetFontDirs(nullptr);
  if (!list) return folders;
  while (FcChar8* folder = FcStrListNext(list))
    folders.emplace_back(reinterpret_cast<const char*>(folder));
  FcStrListDone(list);
  return folders;
}

std::string FontconfigJapaneseFile(const char* family) {
  FcPattern* match = MatchFont(family);
  if (!match) return {};
  std::string file;
  FcChar8* path = nullptr;
  if ((FamilyIsMincho(match) || CoversJapanese(match)) &&
      FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
    file = reinterpret_cast<const char*>(path);
  FcPatternDestroy(match);
  return file;
}

QString FontconfigJapaneseUiFamily() {
  // A proportional face first: its kana are as narrow as those of the
  // Windows UI faces that the dialog's layout was made for.
  FcPattern* match = MatchFont("IPAPGothic,Noto Sans CJK JP,sans-serif:lang=ja");
  if (!match) return QStringLiteral("IPAGothic");
  QString family = QStringLiteral("IPAGothic");
  FcChar8* name = nullptr;
  if (CoversJapanese(match) && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
    family = QString::fromUtf8(reinterpret_cast<const char*>(name));
  FcPatternDestroy(match);
  return family;
}
