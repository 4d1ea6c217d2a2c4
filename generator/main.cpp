// daselvideo: writes one eight-second AVI clip from its command line.
#include <malloc.h>

#include <cstdio>

#include "run.h"

int main(int argc, char** argv) {
  // The run's large buffers (the template, the lead-in frame, the sound
  // track, the message's canvas) come from the heap instead of a mapping
  // each, so that releasing them costs no unmapping: the process ends soon
  // after.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  return RunGenerator(argc, argv, stdout);
}
