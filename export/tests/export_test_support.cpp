/*
 * Makes the stock clip and its exports, and reads media files back as plain numbers that tests can
 * compare. The tools run as child processes: daselvideo writes the clip, and ffmpeg or ffprobe
 * print decoded data or stream fields, which the readers cut into vectors or a map. The stock
 * files are built inside the constructor of a static object, and later calls share them. A tool
 * that fails in these steps raises std::runtime_error.
 */
#include "export_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::RunProgram;

extern "C" {
#include <libavutil/log.h>
}

namespace exporttest {

namespace {

// The tests read the library's results, not FFmpeg's log.
const int kQuietLog = [] {
  // Runs when the constant is initialised, so no test has to call it.
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}();

// CP932 bytes of the UTF-8 text, through iconv as a user would do it.
std::string ToCp932(const std::string& utf8) {
  testsupport::ScratchDir dir;
  testsupport::WriteFile(dir / "utf8.txt", std::vector<std::uint8_t>(utf8.begin(), utf8.end()));
  ProgramResult r = RunProgram(dir.path(), {"iconv", "-f", "UTF-8", "-t", "CP932", "utf8.txt"});
  if (r.exitCode != 0) throw std::runtime_error("iconv failed: " + r.errors);
  return r.output;
}

// ffmpeg applies options to the file named after them, so outputArgs stand after -i and before the
// closing "-", which means standard output. An -ss among them therefore drops decoded pictures
// instead of seeking in the input.
std::string Decode(const fs::path& file, const std::vector<std::string>& outputArgs) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-i", file.string()};
  argv.insert(argv.end(), outputArgs.begin(), outputArgs.end());
  argv.push_back("-");
  ProgramResult r = RunProgram(fs::current_path(), argv);
  if (r.exitCode != 0) throw std::runtime_error("ffmpeg could not decode " + file.string());
  return r.output;
}

}  // namespace

fs::path MakeClip(const fs::path& dir, const std::string& name) {
  testsupport::CopyWorkspace(dir);
  ProgramResult r =
      testsupport::RunDaselvideo(dir, {"-o", name, "-f", "face.bmp", "-m", ToCp932(kMessageUtf8)});
  if (r.exitCode != 0) throw std::runtime_error("daselvideo failed: " + r.output);
  return dir / name;
}

// dir_ is declared before clip_ and so exists when MakeClip needs its path. exported() uses dir_
// alone, which lets the constructor call it.
StockExports::StockExports() : clip_(MakeClip(dir_.path(), "clip.avi")) {
  for (auto format : {daselexport::ExportFormat::Mp4, daselexport::ExportFormat::WebM}) {
    const auto result = daselexport::ExportClip(clip_, exported(format), format);
    if (result.status != daselexport::ExportStatus::Done) {
      throw std::runtime_error("the stock export failed: " + result.message);
    }
  }
}

const StockExports& StockExports::Get() {
  // If the constructor throws, the static stays uninitialised and the next call tries the whole
  // build again.
  static const StockExports exports;
  return exports;
}

fs::path StockExports::exported(daselexport::ExportFormat format) const {
  return dir_ / (format == daselexport::ExportFormat::Mp4 ? "clip.mp4" : "clip.webm");
}

ProgramResult RunDaselexport(const fs::path& dir, const std::vector<std::string>& args,
                             unsigned long fileSizeLimit) {
  std::vector<std::string> argv{DASELEXPORT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(dir, argv, fileSizeLimit);
}

std::map<std::string, std::string> Probe(const fs::path& file, const char* kind) {
  ProgramResult r = RunProgram(
      fs::current_path(),
      {"ffprobe", "-v", "error", "-select_streams", std::string(kind) + ":0", "-show_entries",
       "stream=codec_name,profile,level,width,height,pix_fmt,r_frame_rate,sample_rate,channels,"
       "color_space,color_range,color_primaries,color_transfer:stream_disposition=default:"
       "format=duration",
       "-of", "flat", file.string()});
  if (r.exitCode != 0) throw std::runtime_error("ffprobe failed on " + file.string());
  // Lines like streams.stream.0.codec_name="h264", streams.stream.0.disposition.default=1
  // and format.duration="8.000000".
  std::map<std::string, std::string> values;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    // The prefix has 17 characters, and its index is 0 because one stream is selected:
    // streams.stream.0.width=640 is stored as width, while format.duration keeps its full name.
    if (key.rfind("streams.stream.0.", 0) == 0) key = key.substr(17);
    std::string value = line.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    values[key] = value;
  }
  return values;
}

std::vector<std::vector<std::uint8_t>> LumaFrames(const fs::path& file, int width, int height) {
  const std::string raw = Decode(file, {"-f", "rawvideo", "-pix_fmt", "yuv420p"});
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  // In yuv420p two quarter-size chroma planes follow the luma: 640x480 has 307200 luma bytes in a
  // frame of 460800. Raw video has no header, so width and height must be the file's own, or
  // frames are cut in the wrong places.
  const std::size_t frameBytes = luma * 3 / 2;
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
    frames.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(at),
                        raw.begin() + static_cast<std::ptrdiff_t>(at + luma));
  }
  return frames;
}

double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  // Avoids dividing by zero. One pixel off by 1 in 640x480 gives about 103 dB, so 1000 stands
  // apart from a near match.
  if (sum == 0) return 1000;
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

std::vector<std::int16_t> Sound(const fs::path& file, int rate) {
  const std::string raw =
      Decode(file, {"-vn", "-f", "s16le", "-ac", "1", "-ar", std::to_string(rate)});
  std::vector<std::int16_t> samples(raw.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // char may be signed, so each byte goes through uint8_t: 0x80 0x01 must give 384, and a
    // sign-extended low byte would overwrite the high one.
    const auto low = static_cast<std::uint8_t>(raw[2 * i]);
    const auto high = static_cast<std::uint8_t>(raw[2 * i + 1]);
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
  }
  return samples;
}

double Onset(const std::vector<std::int16_t>& samples, int rate, int threshold) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // In int, -32768 has the magnitude 32768, which int16_t cannot hold. At rate 22050, a first
    // hit at index 11025 returns 0.5.
    if (std::abs(static_cast<int>(samples[i])) >= threshold) {
      return static_cast<double>(i) / rate;
    }
  }
  return -1;
}

std::vector<std::uint8_t> RgbPictureAt(const fs::path& file, double seconds) {
  // Decoded from the start, not sought: a palette clip carries its palette
  // with the first picture only.
  const std::string raw = Decode(file, {"-ss", std::to_string(seconds), "-frames:v", "1", "-f",
                                        "rawvideo", "-pix_fmt", "rgb24"});
  return std::vector<std::uint8_t>(raw.begin(), raw.end());
}

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order, so sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace exporttest
