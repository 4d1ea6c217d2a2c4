// One run of the generator, from the command line to the written clip.
#pragma once

#include <cstdio>

// Runs the generator in the current working directory. Error lines go to
// out. Returns the exit code: 0 for success, 1 for every failure.
int RunGenerator(int argc, const char* const* argv, std::FILE* out);
