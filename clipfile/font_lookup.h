// The one way to find the font the message is set in: the font file in the
// working folder, then the Mincho face that fontconfig knows. Beside it, what
// else the programs ask fontconfig: its font folders and the dialog's face.
#pragma once

#include <string>

// The file of the system's Mincho face as fontconfig finds it: a font file
// called FontFileName (letter case ignored) in the font folders, else IPA
// Mincho, else the Japanese serif face fontconfig gives, taken only when its
// family is a Mincho or it covers Japanese. Empty when there is none. Both
// the generator (LocateFont) and the dialog, which copies it into its work
// folder, go by this rule; fontconfig answers from its caches, so no font
// folder is read file by file.
std::string FindMinchoFont();

// FontFileName when it opens for reading in the working folder, else
// FindMinchoFont(); empty when neither is there.
std::string LocateFont();

// The family of a Japanese sans-serif face for a user interface, a
// proportional one where there is one; empty when fontconfig has none.
std::string FindJapaneseUiFamily();
