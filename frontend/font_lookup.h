// Where this system keeps its fonts, and which of them are Japanese: the
// Mincho face for the generator and the face of the dialog, through
// fontconfig.
#pragma once

#include <QFont>
#include <QString>
#include <string>
#include <vector>

// The folders where this system keeps font files, the user's first.
std::vector<std::string> SystemFontsFolders();
// The file of the default Mincho (serif Japanese) face, or empty.
std::string SystemMinchoFile();
// The Japanese user-interface face at pointSize.
QFont JapaneseDialogFont(int pointSize);

// The font folders that fontconfig searches.
std::vector<std::string> FontconfigFolders();
// The file of the face that fontconfig gives for family, when that face is
// a Mincho face or at least covers Japanese; empty otherwise.
std::string FontconfigJapaneseFile(const char* family);
// The family name of a Japanese sans-serif (user-interface) face, a
// proportional one where there is one.
QString FontconfigJapaneseUiFamily();
