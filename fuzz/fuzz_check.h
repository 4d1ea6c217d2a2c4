// A property check for fuzz targets. A failed check aborts, which libFuzzer
// reports like a crash and keeps the input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

// True when every byte of bytes[0..count) is a or b. The check is kept out
// of the coverage instrumentation: it is not the code under test, and a
// traced comparison for each byte of a frame costs more than the code fuzzed.
__attribute__((no_sanitize("coverage"))) inline bool OnlyBytes(const std::uint8_t* bytes,
                                                               std::size_t count, std::uint8_t a,
                                                               std::uint8_t b) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != a && bytes[i] != b) return false;
  }
  return true;
}
