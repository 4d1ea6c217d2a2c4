/*
 * Asks font_lookup for an installed Japanese family and falls back to IPAGothic when it names
 * none.
 */
#include "dialog_font.h"

#include "clipfile/font_lookup.h"

QFont JapaneseDialogFont(int pointSize) {
  const std::string family = FindJapaneseUiFamily();
  QFont font(family.empty() ? QStringLiteral("IPAGothic") : QString::fromStdString(family),
             pointSize);
  font.setStyleHint(QFont::SansSerif);
  return font;
}
