#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "stock_common.h"

namespace stock {
namespace {

// face.bmp: a smiling face in white lines on black, 1 bit per pixel.

constexpr int kFaceSize = 160;

bool FacePixel(int x, int y) {
  const double cx = x + 0.5 - kFaceSize / 2.0;
  const double cy = y + 0.5 - kFaceSize / 2.0;  // downwards
  const double r = std::sqrt(cx * cx + cy * cy);
  // The outline ring.
  if (r >= 68.0 && r <= 76.0) return true;
  // Two eyes: upright ellipses.
  for (double ex : {-24.0, 24.0}) {
    const double u = (cx - ex) / 7.5;
    const double v = (cy + 18.0) / 11.5;
    if (u * u + v * v <= 1.0) return true;
  }
  // The smile: a band along an arc below the centre, with round ends.
  const double mx = cx;
  const double my = cy + 6.0;  // the arc's centre sits a little above the middle
  const double d = std::sqrt(mx * mx + my * my);
  constexpr double kSmileRadius = 38.0;
  constexpr double kHalfThickness = 4.5;
  constexpr double kEndX = 28.0;  // |x| at the ends of the arc
  if (my > 0.0 && mx >= -kEndX && mx <= kEndX && d >= kSmileRadius - kHalfThickness &&
      d <= kSmileRadius + kHalfThickness)
    return true;
  const double endY = std::sqrt(kSmileRadius * kSmileRadius - kEndX * kEndX);
  for (double ex : {-kEndX, kEndX}) {
    const double ux = mx - ex;
    const double uy = my - endY;
    if (ux * ux + uy * uy <= kHalfThickness * kHalfThickness) return true;
  }
  return false;
}

}  // namespace

Bytes MakeFace() {
  Bytes out;
  PutBmpHeaders(out, kFaceSize, kFaceSize, 1, 2);
  PutPaletteEntry(out, {0, 0, 0});        // entry 0: black, left alone when stamped
  PutPaletteEntry(out, {255, 255, 255});  // entry 1: white, the mark
  const int stride = (kFaceSize + 31) / 32 * 4;
  for (int y = kFaceSize - 1; y >= 0; --y) {  // bottom-up
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride), 0);
    for (int x = 0; x < kFaceSize; ++x)
      if (FacePixel(x, y)) row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace stock
