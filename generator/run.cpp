// STUB
#include "run.h"
int RunGenerator(int, const char* const*, std::FILE*) { return 1; }
