#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "clipfile/clip_format.h"
#include "stock_common.h"

namespace stock {
namespace {

// dasel.bmp: a dusk landscape. The palette is a handful of smooth ramps; each
// pixel picks a position along one ramp and an 8 x 8 Bayer matrix dithers
// between neighbouring entries, so the gradients show no bands.

constexpr int kWidth = FrameWidth;
constexpr int kHeight = FrameHeight;

// Palette layout of the template.
constexpr int kSkyBase = 0;  // 0..127: sky, zenith to horizon
constexpr int kSkyCount = 128;
constexpr int kFarHillBase = 128;  // 128..159: far hills, ridge to foot
constexpr int kFarHillCount = 32;
constexpr int kNearHillBase = 160;  // 160..191: near hills, ridge to foot
constexpr int kNearHillCount = 32;
constexpr int kStarBase = 192;  // 192..199: stars, faint to bright
constexpr int kStarCount = 8;
constexpr int kMoonBase = 200;  // 200..231: night sky at the moon to moonlight
constexpr int kMoonCount = 32;
constexpr int kLeadInIndex = LeadInIndex;  // the colour of the clip's first second
constexpr int kStampIndex = StampIndex;    // everything stamped onto the template

constexpr Rgb kLeadInColour = {14, 18, 46};
constexpr Rgb kStampColour = {255, 255, 255};

const std::array<Rgb, 5> kSkyKeys = {
    {{8, 10, 32}, {14, 18, 50}, {30, 30, 78}, {78, 50, 100}, {150, 82, 96}}};
const std::array<Rgb, 2> kFarHillKeys = {{{52, 44, 92}, {26, 26, 60}}};
const std::array<Rgb, 2> kNearHillKeys = {{{22, 30, 52}, {6, 10, 20}}};
const std::array<Rgb, 2> kStarKeys = {{{96, 104, 140}, {236, 236, 214}}};
const std::array<Rgb, 3> kMoonKeys = {{{9, 11, 36}, {80, 86, 120}, {250, 244, 214}}};

constexpr int kBayer8[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                               {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                               {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                               {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// Picks the entry of a ramp for position t (0..1) at pixel (x, y).
int Dither(int base, int count, double t, int x, int y) {
  const int steps = static_cast<int>(Floor(Clamp01(t) * (count - 1) * 64.0));
  const int index = (steps + kBayer8[y & 7][x & 7]) / 64;
  return base + std::min(index, count - 1);
}

// The geometry of the scene, in pixels from the top-left corner.
constexpr double kHorizonY = 372.0;
constexpr double kMoonX = 532.0;
constexpr double kMoonY = 96.0;
constexpr double kMoonRadius = 30.0;
constexpr double kShadowDx = -13.0;  // the dark disc that carves the crescent
constexpr double kShadowDy = -7.0;
constexpr double kShadowRadius = 27.0;
constexpr double kHaloRadius = 95.0;

double FarRidge(double x) {
  const double u = x / kWidth;
  return 318.0 + 16.0 * SinTurns(0.9 * u + 0.10) + 9.0 * SinTurns(2.3 * u + 0.55) +
         4.0 * SinTurns(5.1 * u + 0.20);
}

double NearRidge(double x) {
  const double u = x / kWidth;
  return 392.0 + 22.0 * SinTurns(0.7 * u + 0.62) + 10.0 * SinTurns(1.9 * u + 0.05) +
         3.5 * SinTurns(4.3 * u + 0.40);
}

// Sky position: 0 at the zenith, 1 at the horizon, bending so that most of
// the sky stays deep blue and the warm glow gathers near the ridge.
double SkyPosition(double y) {
  const double t = Clamp01(y / kHorizonY);
  return t * t * (0.35 + 0.65 * t);
}

// How much of pixel (x, y) the lit crescent covers, from 4 x 4 samples.
double MoonCoverage(int x, int y) {
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const double px = x + (sx + 0.5) / 4.0;
      const double py = y + (sy + 0.5) / 4.0;
      const double dx = px - kMoonX;
      const double dy = py - kMoonY;
      const double ex = dx - kShadowDx;
      const double ey = dy - kShadowDy;
      if (dx * dx + dy * dy <= kMoonRadius * kMoonRadius &&
          ex * ex + ey * ey > kShadowRadius * kShadowRadius)
        ++inside;
    }
  }
  return inside / 16.0;
}

struct Star {
  int x, y, brightness;  // brightness 0..kStarCount-1
};

std::vector<Star> PlaceStars() {
  Lcg rng{20240611};
  std::vector<Star> stars;
  while (stars.size() < 46) {
    const int x = 4 + rng.Below(kWidth - 8);
    const int y = 4 + rng.Below(260);
    const int brightness = rng.Below(kStarCount);
    const double dx = x - kMoonX;
    const double dy = y - kMoonY;
    // Keep clear of the moon's glow, leave the middle band (where the
    // message is set) nearly empty, and thin the stars out towards the glow.
    if (dx * dx + dy * dy < (kHaloRadius + 10.0) * (kHaloRadius + 10.0)) continue;
    if (x > 190 && x < 450 && rng.Below(4) != 0) continue;
    if (y > 200 && rng.Below(2) != 0) continue;
    if (y + 20 > FarRidge(x)) continue;
    stars.push_back({x, y, brightness});
  }
  return stars;
}

}  // namespace

Bytes MakeTemplate() {
  std::vector<std::uint8_t> pixels(kWidth * kHeight);  // top-down here
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double cx = x + 0.5;
      const double cy = y + 0.5;
      int index;
      const double nearTop = NearRidge(cx);
      const double farTop = FarRidge(cx);
      if (cy >= nearTop) {
        // Near hills: a faint rim of light at the ridge, darkening downwards.
        const double depth = (cy - nearTop) / (kHeight - nearTop + 1.0);
        index = Dither(kNearHillBase, kNearHillCount, SmoothStep(0.0, 0.6, depth), x, y);
      } else if (cy >= farTop) {
        // Far hills: lighter with haze at the ridge, darker at their foot.
        const double depth = (cy - farTop) / (nearTop - farTop + 30.0);
        index = Dither(kFarHillBase, kFarHillCount, SmoothStep(0.0, 1.0, depth), x, y);
      } else {
        const double dx = cx - kMoonX;
        const double dy = cy - kMoonY;
        const double distance = std::sqrt(dx * dx + dy * dy);
        const double coverage = MoonCoverage(x, y);
        double moon = 0.0;
        if (distance < kHaloRadius) {
          const double halo = 1.0 - distance / kHaloRadius;
          moon = 0.5 * halo * halo * halo;
        }
        if (coverage > 0.0) moon = moon + (1.0 - moon) * coverage;
        // The glow takes over from the sky only where it is the brighter of
        // the two, so its faint rim melts into the sky without a ring.
        const double sky = SkyPosition(cy);
        if (moon > 0.0 &&
            Brightness(Gradient(kMoonKeys, moon)) > Brightness(Gradient(kSkyKeys, sky))) {
          index = Dither(kMoonBase, kMoonCount, moon, x, y);
        } else {
          index = Dither(kSkyBase, kSkyCount, sky, x, y);
        }
      }
      pixels[y * kWidth + x] = static_cast<std::uint8_t>(index);
    }
  }
  for (const Star& s : PlaceStars()) {
    pixels[s.y * kWidth + s.x] = static_cast<std::uint8_t>(kStarBase + s.brightness);
    if (s.brightness >= kStarCount - 2) {
      // The brightest stars get a soft cross of fainter pixels.
      const std::uint8_t arm = static_cast<std::uint8_t>(kStarBase + s.brightness / 3);
      pixels[(s.y - 1) * kWidth + s.x] = arm;
      pixels[(s.y + 1) * kWidth + s.x] = arm;
      pixels[s.y * kWidth + s.x - 1] = arm;
      pixels[s.y * kWidth + s.x + 1] = arm;
    }
  }

  Bytes out;
  PutBmpHeaders(out, kWidth, kHeight, 8, 256);
  for (int i = 0; i < 256; ++i) {
    Rgb c = {0, 0, 0};
    if (i < kSkyBase + kSkyCount) {
      c = Gradient(kSkyKeys, static_cast<double>(i - kSkyBase) / (kSkyCount - 1));
    } else if (i < kFarHillBase + kFarHillCount) {
      c = Gradient(kFarHillKeys, static_cast<double>(i - kFarHillBase) / (kFarHillCount - 1));
    } else if (i < kNearHillBase + kNearHillCount) {
      c = Gradient(kNearHillKeys, static_cast<double>(i - kNearHillBase) / (kNearHillCount - 1));
    } else if (i < kStarBase + kStarCount) {
      c = Gradient(kStarKeys, static_cast<double>(i - kStarBase) / (kStarCount - 1));
    } else if (i < kMoonBase + kMoonCount) {
      c = Gradient(kMoonKeys, static_cast<double>(i - kMoonBase) / (kMoonCount - 1));
    } else if (i == kLeadInIndex) {
      c = kLeadInColour;
    } else if (i == kStampIndex) {
      c = kStampColour;
    }
    PutPaletteEntry(out, c);
  }
  for (int row = kHeight - 1; row >= 0; --row)  // bottom-up
    out.insert(out.end(), pixels.begin() + row * kWidth, pixels.begin() + (row + 1) * kWidth);
  return out;
}

}  // namespace stock
