#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "png_writer.h"
#include "stock_common.h"

namespace stock {
namespace {

// korvatmail.ico: one 32 x 32 image of 16 colours; a blue disc in a gold ring
// with a white play mark, its corners transparent through the AND mask.

constexpr int kIconSize = 32;

enum IconColour : int {
  kTransparent = 0,
  kRingDark,
  kRing,
  kRingLight,
  kDiscDeep,
  kDisc,
  kDiscLight,
  kDiscBright,
  kMarkQuarter,
  kMarkHalf,
  kMarkThreeQuarters,
  kMark,
  kIconColours = 16
};

const std::array<Rgb, kIconColours> kIconPalette = {{{0, 0, 0},
                                                     {122, 80, 16},
                                                     {206, 154, 42},
                                                     {246, 208, 96},
                                                     {16, 24, 70},
                                                     {28, 44, 110},
                                                     {44, 70, 150},
                                                     {66, 100, 188},
                                                     {92, 108, 168},
                                                     {152, 162, 202},
                                                     {208, 212, 234},
                                                     {255, 255, 255},
                                                     {128, 128, 128},
                                                     {192, 192, 192},
                                                     {64, 64, 64},
                                                     {0, 0, 128}}};

// Whether point (px, py) of the emblem, in icon pixels from the top-left
// corner, lies inside the play triangle.
bool InsideMark(double px, double py) {
  // Vertices: left-top, left-bottom, right-middle.
  constexpr double ax = 12.0, ay = 9.0, bx = 12.0, by = 23.0, cx = 24.0, cy = 16.0;
  auto edge = [](double x0, double y0, double x1, double y1, double x, double y) {
    return (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0);
  };
  const double e0 = edge(ax, ay, bx, by, px, py);
  const double e1 = edge(bx, by, cx, cy, px, py);
  const double e2 = edge(cx, cy, ax, ay, px, py);
  return (e0 <= 0 && e1 <= 0 && e2 <= 0) || (e0 >= 0 && e1 >= 0 && e2 >= 0);
}

// Coverage (0..16) of the play triangle over pixel (x, y), from 4 x 4 samples.
int TriangleCoverage(int x, int y) {
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy)
    for (int sx = 0; sx < 4; ++sx)
      if (InsideMark(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0)) ++inside;
  return inside;
}

constexpr int kInsideDisc = -1;

// The ring's colour at offset (dx, dy) from the emblem's centre, in icon
// pixels; kTransparent outside the emblem, kInsideDisc within the ring.
int RingAt(double dx, double dy) {
  const double r2 = dx * dx + dy * dy;
  if (r2 > 15.6 * 15.6) return kTransparent;
  if (r2 > 14.2 * 14.2) return kRingDark;
  if (r2 > 12.4 * 12.4) return dy - dx < -4.0 ? kRingLight : kRing;
  if (r2 > 11.4 * 11.4) return kRingDark;
  return kInsideDisc;
}

// The disc: lighter towards the top left.
int DiscAt(double dx, double dy) {
  const double shade = (dx + dy) / 22.0;  // about -1 (top left) .. +1
  if (shade < -0.55) return kDiscBright;
  if (shade < -0.05) return kDiscLight;
  if (shade < 0.5) return kDisc;
  return kDiscDeep;
}

// Colour index of icon pixel (x, y) counted from the top; kTransparent
// outside the emblem. The mark's edge is shaded by how much of the pixel it
// covers.
int IconPixel(int x, int y) {
  const double dx = x + 0.5 - kIconSize / 2.0;
  const double dy = y + 0.5 - kIconSize / 2.0;
  const int ring = RingAt(dx, dy);
  if (ring != kInsideDisc) return ring;
  const int coverage = TriangleCoverage(x, y);
  if (coverage >= 14) return kMark;
  if (coverage >= 10) return kMarkThreeQuarters;
  if (coverage >= 6) return kMarkHalf;
  if (coverage >= 2) return kMarkQuarter;
  return DiscAt(dx, dy);
}

// Colour index of the emblem at point (px, py), in icon pixels from the top
// left corner.
int EmblemAt(double px, double py) {
  const double dx = px - kIconSize / 2.0;
  const double dy = py - kIconSize / 2.0;
  const int ring = RingAt(dx, dy);
  if (ring != kInsideDisc) return ring;
  return InsideMark(px, py) ? kMark : DiscAt(dx, dy);
}

}  // namespace

Bytes MakeIcon() {
  const std::uint32_t xorStride = kIconSize * 4 / 8;          // 16 bytes
  const std::uint32_t andStride = (kIconSize + 31) / 32 * 4;  // 4 bytes
  const std::uint32_t imageBytes = 40 + 4 * kIconColours + (xorStride + andStride) * kIconSize;

  Bytes out;
  // ICONDIR
  Put16(out, 0);  // idReserved
  Put16(out, 1);  // idType = icon
  Put16(out, 1);  // idCount
  // ICONDIRENTRY
  Put8(out, kIconSize);     // bWidth
  Put8(out, kIconSize);     // bHeight
  Put8(out, kIconColours);  // bColorCount
  Put8(out, 0);             // bReserved
  Put16(out, 1);            // wPlanes
  Put16(out, 4);            // wBitCount
  Put32(out, imageBytes);   // dwBytesInRes
  Put32(out, 6 + 16);       // dwImageOffset
  // BITMAPINFOHEADER; the height counts the colour image and the mask.
  Put32(out, 40);                                   // biSize
  Put32(out, kIconSize);                            // biWidth
  Put32(out, 2 * kIconSize);                        // biHeight
  Put16(out, 1);                                    // biPlanes
  Put16(out, 4);                                    // biBitCount
  Put32(out, 0);                                    // biCompression = BI_RGB
  Put32(out, (xorStride + andStride) * kIconSize);  // biSizeImage
  Put32(out, 0);                                    // biXPelsPerMeter
  Put32(out, 0);                                    // biYPelsPerMeter
  Put32(out, 0);                                    // biClrUsed (all 16)
  Put32(out, 0);                                    // biClrImportant
  for (const Rgb& c : kIconPalette) PutPaletteEntry(out, c);
  // Colour image, bottom-up, two pixels per byte (high nibble first).
  for (int y = kIconSize - 1; y >= 0; --y) {
    for (int x = 0; x < kIconSize; x += 2)
      Put8(out, static_cast<std::uint32_t>((IconPixel(x, y) << 4) | IconPixel(x + 1, y)));
  }
  // AND mask, bottom-up, one bit per pixel: 1 = transparent.
  for (int y = kIconSize - 1; y >= 0; --y) {
    std::uint32_t bits = 0;
    for (int x = 0; x < kIconSize; ++x)
      if (IconPixel(x, y) == kTransparent) bits |= 0x80000000u >> x;
    for (int i = 3; i >= 0; --i) Put8(out, bits >> (8 * i));  // leftmost pixel in the first byte
  }
  return out;
}

}  // namespace stock

namespace stock {

// Each pixel averages 4 x 4 points of the emblem: the colour over the points
// inside it, the opacity from how many are inside.
Bytes MakeDesktopIcon(int size) {
  constexpr int kSamples = 4;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) *
                                 4);
  const double scale = static_cast<double>(kIconSize) / size;
  std::size_t at = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int inside = 0;
      int r = 0, g = 0, b = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double px = (x + (sx + 0.5) / kSamples) * scale;
          const double py = (y + (sy + 0.5) / kSamples) * scale;
          const int colour = EmblemAt(px, py);
          if (colour == kTransparent) continue;
          ++inside;
          r += kIconPalette[static_cast<std::size_t>(colour)].r;
          g += kIconPalette[static_cast<std::size_t>(colour)].g;
          b += kIconPalette[static_cast<std::size_t>(colour)].b;
        }
      }
      constexpr int kAll = kSamples * kSamples;
      const int half = inside / 2;
      rgba[at++] = static_cast<std::uint8_t>(inside == 0 ? 0 : (r + half) / inside);
      rgba[at++] = static_cast<std::uint8_t>(inside == 0 ? 0 : (g + half) / inside);
      rgba[at++] = static_cast<std::uint8_t>(inside == 0 ? 0 : (b + half) / inside);
      rgba[at++] = static_cast<std::uint8_t>((inside * 255 + kAll / 2) / kAll);
    }
  }
  return EncodePng(size, size, rgba);
}

}  // namespace stock
