#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "clipfile/clip_format.h"
#include "clipfile/riff.h"
#include "stock_common.h"

namespace stock {
namespace {

// dasel.wav: six seconds of a bell-like melody in C major over a soft chord
// pad, fading out at the end.

// The clip takes the first StockSoundBytes of the samples; the jingle is
// exactly that long.
constexpr int kSampleRate = static_cast<int>(SampleRate);
constexpr int kSoundSamples = static_cast<int>(StockSoundBytes / BlockAlign);
static_assert(BlockAlign == 2, "the jingle is 16-bit mono");
constexpr double kBeat = 0.3;  // seconds per melody step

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

}  // namespace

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

  // The file through the chunk layer: each chunk's size is patched when the
  // chunk is closed, so no size is worked out by hand.
  Bytes samples;
  for (double v : mix) {
    const int sample = std::clamp(RoundToInt(v * gain), -32768, 32767);
    Put16(samples, static_cast<std::uint32_t>(sample) & 0xFFFF);
  }
  Bytes format;
  Put16(format, 1);  // wFormatTag = PCM
  Put16(format, 1);  // nChannels
  Put32(format, SampleRate);
  Put32(format, SoundBytesPerSecond);
  Put16(format, BlockAlign);
  Put16(format, BitsPerSample);

  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* stream = open_memstream(&buffer, &length);
  if (stream == nullptr) return {};
  ChunkInfo wave;
  wave.listType = MakeFourCC('W', 'A', 'V', 'E');
  ChunkInfo fmt;
  fmt.id = MakeFourCC('f', 'm', 't', ' ');
  ChunkInfo data;
  data.id = MakeFourCC('d', 'a', 't', 'a');
  bool ok = CreateChunk(stream, wave, CreateRiff) == 0 && CreateChunk(stream, fmt, 0) == 0 &&
            std::fwrite(format.data(), 1, format.size(), stream) == format.size() &&
            AscendChunk(stream, fmt) == 0 && CreateChunk(stream, data, 0) == 0 &&
            std::fwrite(samples.data(), 1, samples.size(), stream) == samples.size() &&
            AscendChunk(stream, data) == 0 && AscendChunk(stream, wave) == 0;
  ok = std::fclose(stream) == 0 && ok;
  Bytes out;
  if (ok) out.assign(buffer, buffer + length);
  std::free(buffer);
  return out;
}

}  // namespace stock
