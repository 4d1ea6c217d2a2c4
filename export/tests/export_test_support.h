// What the export's tests share: a real clip made by daselvideo, the built
// daselexport, and FFmpeg's command-line tools as an independent reader of
// the files the export writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "export_clip.h"
#include "workspace.h"

namespace daselexport {
inline void PrintTo(ExportFormat format, std::ostream* os) {
  *os << (format == ExportFormat::Mp4 ? "MP4" : "WebM");
}
}  // namespace daselexport

namespace exporttest {

// The clip's picture size, which the exports keep.
inline constexpr int kWidth = 640;
inline constexpr int kHeight = 480;

// The message of the stock test clip: nine characters, in UTF-8.
inline constexpr const char* kMessageUtf8 = "謹賀新年おめでとう";

// Makes the stock clip in dir (its stock files copied there first): the
// stock face and the nine-character message, as the dialog would ask for.
std::filesystem::path MakeClip(const std::filesystem::path& dir, const std::string& name);

// The stock clip and its export to each format through ExportClip, made on
// first use and kept until the test program ends: each export takes a
// noticeable part of a second. Throws std::runtime_error when one fails.
class StockExports {
 public:
  static const StockExports& Get();
  const std::filesystem::path& clip() const { return clip_; }
  std::filesystem::path exported(daselexport::ExportFormat format) const;

 private:
  StockExports();
  testsupport::ScratchDir dir_;
  std::filesystem::path clip_;
};

// Runs the built daselexport in dir.
testsupport::ProgramResult RunDaselexport(const std::filesystem::path& dir,
                                          const std::vector<std::string>& args,
                                          unsigned long fileSizeLimit = 0);

// ffprobe's view of the first stream of a kind ("v" or "a"), its default
// flag ("disposition.default") and the container ("format.duration"), as
// key=value pairs.
std::map<std::string, std::string> Probe(const std::filesystem::path& file, const char* kind);

// The luma planes of every picture, decoded by ffmpeg to yuv420p.
std::vector<std::vector<std::uint8_t>> LumaFrames(const std::filesystem::path& file, int width,
                                                  int height);

// Peak signal-to-noise ratio of b against a, in dB (1000 when equal).
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// The sound decoded by ffmpeg as 16-bit mono samples at rate.
std::vector<std::int16_t> Sound(const std::filesystem::path& file, int rate);

// The time in seconds of the first sample whose magnitude reaches threshold,
// or -1.
double Onset(const std::vector<std::int16_t>& samples, int rate, int threshold);

// The RGB pixels of the picture shown at the given second, decoded by ffmpeg.
std::vector<std::uint8_t> RgbPictureAt(const std::filesystem::path& file, double seconds);

// The names of the files in dir.
std::vector<std::string> Listing(const std::filesystem::path& dir);

}  // namespace exporttest
