// The Japanese face of the dialog; fontconfig is asked through
// clipfile/font_lookup.h.
#pragma once

#include <QFont>
#include <QString>
#include <string>
#include <vector>

// The Japanese user-interface face at pointSize.
QFont JapaneseDialogFont(int pointSize);
