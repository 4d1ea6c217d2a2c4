// What the stock-file products share: byte writers, arithmetic that gives the
// same bits on every machine, colours and the BMP headers.
//
// The output is the same bytes on every run and every machine: the drawing
// and the synthesis use integers, or doubles through nothing but +, -, *, /
// and sqrt (all exactly rounded in IEEE arithmetic); sine and exponential are
// our own polynomials rather than the C library's, whose last bits differ
// between implementations. Every multi-byte number is written byte by byte,
// little-endian unless a format says otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace stock {

using Bytes = std::vector<std::uint8_t>;

// ---- Byte writers

inline void Put8(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}
inline void Put16(Bytes& out, std::uint32_t v) {
  Put8(out, v);
  Put8(out, v >> 8);
}
inline void Put32(Bytes& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
inline void PutTag(Bytes& out, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) Put8(out, static_cast<std::uint8_t>(tag[i]));
}

// Writes bytes to path; on failure says so on standard error.
bool WriteFile(const std::string& path, const Bytes& bytes);

// ---- Portable arithmetic

inline constexpr double kPi = 3.14159265358979323846;

double Floor(double x);
// sin(2 * pi * turns).
double SinTurns(double turns);
// e^x for x <= 0.
double ExpNeg(double x);
double Clamp01(double v);
double SmoothStep(double e0, double e1, double x);
int RoundToInt(double v);

// A small linear congruential generator (Knuth's MMIX constants) with a
// fixed seed, so that "random" choices fall the same way every run.
struct Lcg {
  std::uint64_t state;
  std::uint32_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
};

// ---- Colours

struct Rgb {
  int r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t);
// Perceived brightness, weighted as for video luma.
int Brightness(Rgb c);

// Colour at position t (0..1) along a path of evenly spaced key colours.
template <std::size_t N>
Rgb Gradient(const std::array<Rgb, N>& keys, double t) {
  const double pos = Clamp01(t) * static_cast<double>(N - 1);
  std::size_t i = static_cast<std::size_t>(pos);
  if (i >= N - 1) i = N - 2;
  return Mix(keys[i], keys[i + 1], pos - static_cast<double>(i));
}

// ---- BMP

// The 14-byte file header and the 40-byte info header of an uncompressed,
// bottom-up BMP at 72 dpi whose palette has paletteEntries colours, all used
// (clipfile/bmp_header.h lays them out).
void PutBmpHeaders(Bytes& out, int width, int height, int bitsPerPixel, int paletteEntries);
// One RGBQUAD.
void PutPaletteEntry(Bytes& out, Rgb c);

// ---- The products, one file each

Bytes MakeTemplate();  // dasel.bmp
Bytes MakeJingle();    // dasel.wav
Bytes MakeFace();      // face.bmp
Bytes MakeIcon();      // korvatmail.ico
// The same emblem as the icon as an RGBA PNG of size x size pixels.
Bytes MakeDesktopIcon(int size);

}  // namespace stock
