/*
 * Merges the font folders Qt reports with those of fontconfig, and builds the dialog's font from
 * the Japanese family found, or from a fixed family name when none is.
 */
#include "font_lookup.h"

#include <QStandardPaths>
#include <algorithm>

#include "clipfile/font_lookup.h"
#include "file_names.h"

std::vector<std::string> SystemFontsFolders() {
  std::vector<std::string> folders;
  // Skips empty names and repeats; the first mention keeps its place, so Qt's folders precede
  // fontconfig's.
  auto add = [&](const std::string& folder) {
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  };
  for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::FontsLocation))
    add(NameBytes(folder));
  for (const std::string& folder : FontconfigFolders()) add(folder);
  return folders;
}

QFont JapaneseDialogFont(int pointSize) {
  const std::string family = FindJapaneseUiFamily();
  QFont font(family.empty() ? QStringLiteral("IPAGothic") : QString::fromStdString(family),
             pointSize);
  font.setStyleHint(QFont::SansSerif);
  return font;
}
