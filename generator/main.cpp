// daselvideo: writes one eight-second AVI clip from its command line.
#include <cstdio>

#include "run.h"

int main(int argc, char** argv) {
  return RunGenerator(argc, argv, stdout);
}
