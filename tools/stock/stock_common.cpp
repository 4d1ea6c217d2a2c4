/*
 * Writes finished files to disk and supplies the arithmetic, colour and BMP helpers that the
 * drawing code builds on. Floor is the base of the rounding: SinTurns folds its angle with it, and
 * Mix reaches it through RoundToInt. The arithmetic keeps no state, so equal arguments give equal
 * results.
 */
#include "stock_common.h"

#include <cstdio>

#include "clipfile/bmp_header.h"

namespace stock {

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "make_stock_files: cannot create %s\n", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closes the file even after a short write. Buffered bytes may reach the disk only here, so a
  // failed close counts as a failed write.
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) std::fprintf(stderr, "make_stock_files: cannot write %s\n", path.c_str());
  return ok && closed;
}

double Floor(double x) {
  // The cast cuts towards zero, so -1.5 becomes -1 and needs the step down to -2. x must fit a
  // long long.
  const double t = static_cast<double>(static_cast<long long>(x));
  return t > x ? t - 1.0 : t;
}

// Reduced to a quarter wave, then a Taylor polynomial up to x^13 (error below
// 1e-9 on [0, pi/2]).
double SinTurns(double turns) {
  double f = turns - Floor(turns);  // [0, 1)
  double sign = 1.0;
  if (f >= 0.5) {
    f -= 0.5;
    sign = -1.0;
  }
  // Mirrors the second quarter onto the first: 0.9 turns became 0.4 with a minus sign and now
  // becomes 0.1.
  if (f > 0.25) f = 0.5 - f;  // [0, 0.25]
  const double x = 2.0 * kPi * f;
  const double x2 = x * x;
  double term = x;
  double sum = x;
  for (int k = 1; k <= 6; ++k) {
    term = -term * x2 / static_cast<double>((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sign * sum;
}

// A Taylor polynomial of x / 1024, squared ten times.
double ExpNeg(double x) {
  // Keeps y above -0.69, where few terms are enough.
  if (x < -700.0) return 0.0;
  const double y = x / 1024.0;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k <= 8; ++k) {
    term = term * y / static_cast<double>(k);
    sum += term;
  }
  for (int i = 0; i < 10; ++i) sum *= sum;
  return sum;
}

double Clamp01(double v) {
  return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

double SmoothStep(double e0, double e1, double x) {
  // e0 and e1 must differ. SmoothStep(0.0, 0.6, 0.15) has t = 0.25 and returns 0.15625.
  const double t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0 - 2.0 * t);
}

int RoundToInt(double v) {
  return static_cast<int>(Floor(v + 0.5));
}

Rgb Mix(Rgb a, Rgb b, double t) {
  // t is not clamped here; Gradient passes 0..1.
  return {RoundToInt(a.r + (b.r - a.r) * t), RoundToInt(a.g + (b.g - a.g) * t),
          RoundToInt(a.b + (b.b - a.b) * t)};
}

int Brightness(Rgb c) {
  // The weights add up to 1000, so white gives 255000.
  return 299 * c.r + 587 * c.g + 114 * c.b;
}

void PutBmpHeaders(Bytes& out, int width, int height, int bitsPerPixel, int paletteEntries) {
  bmp::HeaderFields fields;
  fields.width = width;
  fields.height = height;  // positive: bottom-up
  fields.bitCount = static_cast<std::uint16_t>(bitsPerPixel);
  fields.paletteEntries = static_cast<std::uint32_t>(paletteEntries);
  fields.colorsUsed = static_cast<std::uint32_t>(paletteEntries);
  fields.pixelsPerMeter = 2835;  // 72 dpi
  const auto headers = bmp::HeaderBytes(fields);
  out.insert(out.end(), headers.begin(), headers.end());
}

void PutPaletteEntry(Bytes& out, Rgb c) {
  // Blue comes first and the fourth byte is zero, so white reads back as 0x00FFFFFF.
  Put8(out, static_cast<std::uint32_t>(c.b));
  Put8(out, static_cast<std::uint32_t>(c.g));
  Put8(out, static_cast<std::uint32_t>(c.r));
  Put8(out, 0);
}

}  // namespace stock
