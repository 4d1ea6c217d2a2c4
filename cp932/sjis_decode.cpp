// STUB
#include "sjis.h"
std::uint16_t SjisCodeToUcs2(std::uint16_t) { return 0; }
int SjisToUcs2(const char*, char16_t* t) { if (t) *t = 0; return 1; }
