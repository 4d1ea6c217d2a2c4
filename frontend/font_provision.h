// Makes sure the generator's font file is in the working directory.
#pragma once

#include <string>
#include <vector>

#include "clipfile/contract.h"
#include "platform.h"

// When FontFileName does not open for reading in workFolder (where the
// generator runs), copies a file of that name from the fonts folders
// (searched through their subfolders, the first folder first), or else the
// default Mincho face, to FontFileName there. A readable file of that name
// is never touched. Nothing is reported: without a font the generator says
// so itself.
void ProvideFont(Platform& platform, const std::string& workFolder);

// The first file called name (letter case ignored) in folders and their
// subfolders, or empty.
std::string FindFontFile(const std::vector<std::string>& folders, const std::string& name);
