// What the front-end harness and its peer programs share: the one moment
// they report, a window's first paint on screen, and their memory.
#pragma once

#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstring>

namespace bench {

// The monotonic clock in nanoseconds; one clock for every process of a run.
inline long long MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Shows window and runs the event loop until the window system has exposed
// it and it has painted; returns that moment (MonotonicNs), or -1.
inline long long ShowAndWaitOnScreen(QWidget& window, int timeoutMs = 10000) {
  window.show();
  const long long until = MonotonicNs() + static_cast<long long>(timeoutMs) * 1000000;
  while (!(window.windowHandle() && window.windowHandle()->isExposed())) {
    if (MonotonicNs() > until) return -1;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // The expose is answered with a paint; let it reach the screen.
  QCoreApplication::processEvents();
  return MonotonicNs();
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
inline long StatusKiB(const char* field) {
  long value = -1;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::strncmp(line, field, length) == 0 && line[length] == ':')
        value = std::strtol(line + length + 1, nullptr, 10);
    std::fclose(status);
  }
  return value;
}

}  // namespace bench
