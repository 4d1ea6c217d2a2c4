// Where this system keeps its fonts, and the Japanese face of the dialog,
// as Qt sees them; fontconfig is asked through clipfile/font_lookup.h.
#pragma once

#include <QFont>
#include <QString>
#include <string>
#include <vector>

// The folders where this system keeps font files, the user's first.
std::vector<std::string> SystemFontsFolders();
// The Japanese user-interface face at pointSize.
QFont JapaneseDialogFont(int pointSize);
