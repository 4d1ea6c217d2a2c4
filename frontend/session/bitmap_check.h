// Checks, before a run, a picture that the user named for bitmap mode: the
// generator passes silently over one that it cannot stamp, and such a
// picture is converted for it instead.
#pragma once

#include <string>

// The generator would stamp the picture at path (the bytes of its name) as
// it is, with the colours it holds; also true when path is empty, which
// names no picture. Decided by the generator's own BMP reader from the
// file's header and its length; the pixel rows are not read.
bool GeneratorStampsAsIs(const std::string& path);
