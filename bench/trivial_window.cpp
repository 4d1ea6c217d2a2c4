// The peer of the dialog's start: a trivial Qt Widgets window (one label),
// shown as soon as the application exists. Prints the monotonic clock, in
// nanoseconds, at the moment the window is on screen, and exits.
#include <QApplication>
#include <QLabel>
#include <cstdio>

#include "on_screen.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QLabel window(QStringLiteral("Dasel Video Maker"));
  window.resize(640, 480);
  const long long onScreen = bench::ShowAndWaitOnScreen(window);
  if (onScreen < 0) return 1;
  std::printf("on-screen %lld\nrss-kib %ld\n", onScreen, bench::StatusKiB("VmRSS"));
  return 0;
}
