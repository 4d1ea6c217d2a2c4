// Checks, before a run, a picture that the user named for bitmap mode: the
// generator passes silently over one that it cannot stamp, and the dialog
// says why instead.
#pragma once

#include <QString>
#include <string>

// Why the generator would pass over the picture at path (the bytes of its
// name), or read other colours than it holds, in Japanese; empty when it
// would stamp it as it is or when path is empty.
// Decided by the generator's own BMP reader from the file's header and its
// length; the pixel rows are not read.
QString BitmapProblem(const std::string& path);
