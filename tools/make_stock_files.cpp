// make_stock_files: draws and writes the stock files that ship beside the
// programs.
//
//   make_stock_files <output-dir> [<icon-dir>]
//
// writes dasel.bmp (the 640 x 480 8-bit template picture), dasel.wav (the
// six-second jingle), face.bmp (the 1-bit face mark) and korvatmail.ico (the
// 32 x 32 16-colour application icon) into <output-dir>; the icon goes to
// <icon-dir> instead when that is given. To regenerate the checked-in copies,
// from the repository root after building the tool:
//
//   build/tools/make_stock_files data frontend/resources
//
// The output is the same bytes on every run and every machine: the drawing
// and the synthesis use integers, or doubles through nothing but +, -, *, /
// and sqrt (all exactly rounded in IEEE arithmetic); sine and exponential are
// our own polynomials below rather than the C library's, whose last bits
// differ between implementations. The only "random" numbers (the stars) come
// from a fixed-seed generator of our own. Every multi-byte number is written
// byte by byte, little-endian.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Byte writers

void Put8(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

void Put16(Bytes& out, std::uint32_t v) {
  Put8(out, v);
  Put8(out, v >> 8);
}

void Put32(Bytes& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

void PutTag(Bytes& out, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) Put8(out, static_cast<std::uint8_t>(tag[i]));
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "make_stock_files: cannot create %s\n", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) std::fprintf(stderr, "make_stock_files: cannot write %s\n", path.c_str());
  return ok && closed;
}

// ---------------------------------------------------------------------------
// Portable arithmetic

constexpr double kPi = 3.14159265358979323846;

double Floor(double x) {
  const double t = static_cast<double>(static_cast<long long>(x));
  return t > x ? t - 1.0 : t;
}

// sin(2 * pi * turns): reduced to a quarter wave, then a Taylor polynomial up
// to x^13 (error below 1e-9 on [0, pi/2]).
double SinTurns(double turns) {
  double f = turns - Floor(turns);  // [0, 1)
  double sign = 1.0;
  if (f >= 0.5) {
    f -= 0.5;
    sign = -1.0;
  }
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

// e^x for x <= 0: a Taylor polynomial of x / 1024, squared ten times.
double ExpNeg(double x) {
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
  const double t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0 - 2.0 * t);
}

int RoundToInt(double v) {
  return static_cast<int>(Floor(v + 0.5));
}

// A small linear congruential generator (Knuth's MMIX constants) with a
// fixed seed, so the stars fall on the same pixels every run.
struct Lcg {
  std::uint64_t state;
  std::uint32_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
};

// ---------------------------------------------------------------------------
// BMP helpers

// The 14-byte file header and the 40-byte info header of an uncompressed,
// bottom-up BMP.
void PutBmpHeaders(Bytes& out, int width, int height, int bitsPerPixel, int paletteEntries) {
  const std::uint32_t stride = static_cast<std::uint32_t>((width * bitsPerPixel + 31) / 32 * 4);
  const std::uint32_t imageSize = stride * static_cast<std::uint32_t>(height);
  const std::uint32_t offBits = 14 + 40 + 4 * static_cast<std::uint32_t>(paletteEntries);
  Put8(out, 'B');  // bfType "BM"
  Put8(out, 'M');
  Put32(out, offBits + imageSize);                         // bfSize
  Put16(out, 0);                                           // bfReserved1
  Put16(out, 0);                                           // bfReserved2
  Put32(out, offBits);                                     // bfOffBits
  Put32(out, 40);                                          // biSize
  Put32(out, static_cast<std::uint32_t>(width));           // biWidth
  Put32(out, static_cast<std::uint32_t>(height));          // biHeight (positive: bottom-up)
  Put16(out, 1);                                           // biPlanes
  Put16(out, static_cast<std::uint32_t>(bitsPerPixel));    // biBitCount
  Put32(out, 0);                                           // biCompression = BI_RGB
  Put32(out, imageSize);                                   // biSizeImage
  Put32(out, 2835);                                        // biXPelsPerMeter (72 dpi)
  Put32(out, 2835);                                        // biYPelsPerMeter
  Put32(out, static_cast<std::uint32_t>(paletteEntries));  // biClrUsed
  Put32(out, 0);                                           // biClrImportant
}

struct Rgb {
  int r, g, b;
};

void PutPaletteEntry(Bytes& out, Rgb c) {
  Put8(out, static_cast<std::uint32_t>(c.b));
  Put8(out, static_cast<std::uint32_t>(c.g));
  Put8(out, static_cast<std::uint32_t>(c.r));
  Put8(out, 0);
}

Rgb Mix(Rgb a, Rgb b, double t) {
  return {RoundToInt(a.r + (b.r - a.r) * t), RoundToInt(a.g + (b.g - a.g) * t),
          RoundToInt(a.b + (b.b - a.b) * t)};
}

// Perceived brightness, weighted as for video luma.
int Brightness(Rgb c) {
  return 299 * c.r + 587 * c.g + 114 * c.b;
}

// Colour at position t (0..1) along a path of evenly spaced key colours.
template <std::size_t N>
Rgb Gradient(const std::array<Rgb, N>& keys, double t) {
  const double pos = Clamp01(t) * static_cast<double>(N - 1);
  std::size_t i = static_cast<std::size_t>(pos);
  if (i >= N - 1) i = N - 2;
  return Mix(keys[i], keys[i + 1], pos - static_cast<double>(i));
}

// ---------------------------------------------------------------------------
// dasel.bmp: a dusk landscape. The palette is a handful of smooth ramps; each
// pixel picks a position along one ramp and an 8 x 8 Bayer matrix dithers
// between neighbouring entries, so the gradients show no bands.

constexpr int kWidth = 640;
constexpr int kHeight = 480;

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
constexpr int kLeadInIndex = 240;  // the colour of the clip's first second
constexpr int kStampIndex = 255;   // everything stamped onto the template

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

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// dasel.wav: six seconds of a bell-like melody in C major over a soft chord
// pad, fading out at the end.

constexpr int kSampleRate = 22050;
constexpr int kSoundSamples = 6 * kSampleRate;  // 132300 samples = 264600 bytes
constexpr double kBeat = 0.3;                   // seconds per melody step

double NoteFrequency(int midi) {
  // 440 Hz * 2^((midi - 69) / 12), the twelfth root from a fixed constant.
  constexpr double kSemitone = 1.0594630943592953;
  double f = 440.0;
  for (int i = 69; i < midi; ++i) f *= kSemitone;
  for (int i = 69; i > midi; --i) f /= kSemitone;
  return f;
}

// Adds one struck note: a few partials, each decaying exponentially, with a
// short rising ramp at the start so the onset does not click.
void AddBell(std::vector<double>& mix, double start, int midi, double amplitude) {
  struct Partial {
    double ratio, level, decay;  // decay: time constant in seconds
  };
  constexpr Partial kPartials[] = {
      {1.0, 1.0, 0.9}, {2.0, 0.32, 0.45}, {3.0, 0.12, 0.25}, {4.2, 0.08, 0.12}};
  const double f = NoteFrequency(midi);
  const int first = RoundToInt(start * kSampleRate);
  const int attack = kSampleRate / 200;  // 5 ms
  for (int n = first; n < kSoundSamples; ++n) {
    const int k = n - first;
    const double t = static_cast<double>(k) / kSampleRate;
    double v = 0.0;
    for (const Partial& p : kPartials) {
      const double partialFrequency = f * p.ratio;
      if (partialFrequency > kSampleRate * 0.45) continue;
      v += p.level * ExpNeg(-t / p.decay) * SinTurns(partialFrequency * t);
    }
    const double ramp = k < attack ? static_cast<double>(k) / attack : 1.0;
    mix[static_cast<std::size_t>(n)] += amplitude * ramp * v;
  }
}

// Adds a held chord tone with a slow swell and a slow release.
void AddPad(std::vector<double>& mix, double start, double length, int midi, double amplitude) {
  const double f = NoteFrequency(midi);
  const int first = RoundToInt(start * kSampleRate);
  const int last = std::min(kSoundSamples, RoundToInt((start + length + 0.6) * kSampleRate));
  for (int n = first; n < last; ++n) {
    const double t = static_cast<double>(n - first) / kSampleRate;
    double env = SmoothStep(0.0, 0.35, t);
    if (t > length) env *= 1.0 - SmoothStep(length, length + 0.6, t);
    const double v = SinTurns(f * t) + 0.25 * SinTurns(2.0 * f * t) + 0.08 * SinTurns(3.0 * f * t);
    mix[static_cast<std::size_t>(n)] += amplitude * env * v;
  }
}

Bytes MakeJingle() {
  std::vector<double> mix(kSoundSamples, 0.0);

  // The tune: (step, note, loudness); steps of kBeat seconds from 0.1 s.
  struct Note {
    int step, midi;
    double level;
  };
  constexpr Note kTune[] = {
      {0, 76, 1.0},   {1, 79, 0.9},  {2, 84, 1.0},   {3, 79, 0.8},   // C: E G C' G
      {4, 81, 1.0},   {5, 84, 0.9},  {6, 77, 0.8},   {7, 81, 0.85},  // F: A C' F A
      {8, 79, 1.0},   {9, 83, 0.9},  {10, 86, 1.0},  {11, 83, 0.8},  // G: G B D' B
      {12, 84, 1.1},  {12, 76, 0.5}, {13, 79, 0.45}, {14, 88, 0.5},  // C: C' and a lift
      {15, 91, 0.35}, {16, 96, 0.25}};
  for (const Note& n : kTune) AddBell(mix, 0.1 + n.step * kBeat, n.midi, 0.30 * n.level);

  // The chords under it, with a low root struck at each change.
  struct Chord {
    int step, length;
    std::array<int, 3> notes;
    int bass;
  };
  constexpr Chord kChords[] = {{0, 4, {{60, 64, 67}}, 48},
                               {4, 4, {{60, 65, 69}}, 41},
                               {8, 4, {{59, 62, 67}}, 43},
                               {12, 5, {{60, 64, 67}}, 48}};
  for (const Chord& c : kChords) {
    const double start = 0.1 + c.step * kBeat;
    for (int note : c.notes) AddPad(mix, start, c.length * kBeat, note, 0.07);
    AddBell(mix, start, c.bass, 0.22);
  }

  // The last 1.4 seconds fade to silence; the very end is exactly zero.
  const int fadeStart = kSoundSamples - 14 * kSampleRate / 10;
  for (int n = fadeStart; n < kSoundSamples; ++n) {
    const double t = static_cast<double>(n - fadeStart) / (kSoundSamples - 1 - fadeStart);
    mix[static_cast<std::size_t>(n)] *= 1.0 - SmoothStep(0.0, 1.0, t);
  }

  // Normalise the loudest sample to -3 dBFS.
  double peak = 0.0;
  for (double v : mix) peak = std::max(peak, v < 0.0 ? -v : v);
  const double gain = peak > 0.0 ? 23197.0 / peak : 0.0;

  Bytes out;
  const std::uint32_t dataBytes = kSoundSamples * 2;
  PutTag(out, "RIFF");
  Put32(out, 4 + 8 + 16 + 8 + dataBytes);  // RIFF size: "WAVE" + both chunks
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  Put32(out, 16);               // chunk size
  Put16(out, 1);                // wFormatTag = PCM
  Put16(out, 1);                // nChannels
  Put32(out, kSampleRate);      // nSamplesPerSec
  Put32(out, kSampleRate * 2);  // nAvgBytesPerSec
  Put16(out, 2);                // nBlockAlign
  Put16(out, 16);               // wBitsPerSample
  PutTag(out, "data");
  Put32(out, dataBytes);
  for (double v : mix) {
    const int s = std::clamp(RoundToInt(v * gain), -32768, 32767);
    Put16(out, static_cast<std::uint32_t>(s) & 0xFFFF);
  }
  return out;
}

// ---------------------------------------------------------------------------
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

// Coverage (0..16) of the play triangle over pixel (x, y), from 4 x 4 samples.
int TriangleCoverage(int x, int y) {
  // Vertices in pixel units: left-top, left-bottom, right-middle.
  constexpr double ax = 12.0, ay = 9.0, bx = 12.0, by = 23.0, cx = 24.0, cy = 16.0;
  auto edge = [](double x0, double y0, double x1, double y1, double px, double py) {
    return (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0);
  };
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const double px = x + (sx + 0.5) / 4.0;
      const double py = y + (sy + 0.5) / 4.0;
      const double e0 = edge(ax, ay, bx, by, px, py);
      const double e1 = edge(bx, by, cx, cy, px, py);
      const double e2 = edge(cx, cy, ax, ay, px, py);
      if ((e0 <= 0 && e1 <= 0 && e2 <= 0) || (e0 >= 0 && e1 >= 0 && e2 >= 0)) ++inside;
    }
  }
  return inside;
}

// Colour index of icon pixel (x, y) counted from the top; kTransparent
// outside the emblem.
int IconPixel(int x, int y) {
  const double dx = x + 0.5 - kIconSize / 2.0;
  const double dy = y + 0.5 - kIconSize / 2.0;
  const double r2 = dx * dx + dy * dy;
  if (r2 > 15.6 * 15.6) return kTransparent;
  if (r2 > 14.2 * 14.2) return kRingDark;
  if (r2 > 12.4 * 12.4) return dy - dx < -4.0 ? kRingLight : kRing;
  if (r2 > 11.4 * 11.4) return kRingDark;
  const int coverage = TriangleCoverage(x, y);
  if (coverage >= 14) return kMark;
  if (coverage >= 10) return kMarkThreeQuarters;
  if (coverage >= 6) return kMarkHalf;
  if (coverage >= 2) return kMarkQuarter;
  // The disc: lighter towards the top left.
  const double shade = (dx + dy) / 22.0;  // about -1 (top left) .. +1
  if (shade < -0.55) return kDiscBright;
  if (shade < -0.05) return kDiscLight;
  if (shade < 0.5) return kDisc;
  return kDiscDeep;
}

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_stock_files <output-dir> [<icon-dir>]\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  const std::string iconDir = std::string(argc == 3 ? argv[2] : argv[1]) + "/";
  bool ok = WriteFile(dir + "dasel.bmp", MakeTemplate());
  ok = WriteFile(dir + "dasel.wav", MakeJingle()) && ok;
  ok = WriteFile(dir + "face.bmp", MakeFace()) && ok;
  ok = WriteFile(iconDir + "korvatmail.ico", MakeIcon()) && ok;
  return ok ? 0 : 1;
}
