// STUB: replaced by the real generator.
#include <cstdio>
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::FILE* f = std::fopen(argv[2], "w");
  if (!f) return 1;
  std::fputs("#include \"sjis.h\"\nconst SjisDecodeTableType SjisDecodeTable = {};\n", f);
  std::fclose(f);
  return 0;
}
