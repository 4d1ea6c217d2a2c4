// File names are bytes; Qt shows and passes them as text. A name that is not
// UTF-8 does not survive the trip through QString, so every crossing between
// the two is made here.
#pragma once

#include <QString>
#include <string>

// The text shown for a name's bytes (bytes that are not UTF-8 show as U+FFFD).
QString DisplayName(const std::string& bytes);
// The bytes of a name typed as text.
std::string NameBytes(const QString& text);

// The bytes of a file that a Qt file dialog returned as text. A name that is
// not UTF-8 comes back with U+FFFD, which does not encode back; it is looked
// up among its folder's entries and taken when exactly one reads the same.
std::string ChosenFileBytes(const QString& chosen);

// folder/name; name alone for an empty folder.
std::string JoinPath(const std::string& folder, const std::string& name);
