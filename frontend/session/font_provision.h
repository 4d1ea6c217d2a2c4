// Makes sure the generator's font file is in the working directory.
#pragma once

#include <string>

#include "clipfile/contract.h"
#include "platform.h"

// When FontFileName does not open for reading in workFolder (where the
// generator runs), copies the platform's Mincho face there under that name:
// the file the generator itself would take without one (FindMinchoFont in
// clipfile/font_lookup.h, which prefers a font file of that name in the
// system's font folders). A readable regular file of that name is never
// touched; anything else of that name (a pipe, a device) is replaced.
// Nothing is reported: without a font the generator says so itself.
void ProvideFont(Platform& platform, const std::string& workFolder);
