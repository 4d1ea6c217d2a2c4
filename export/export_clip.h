// Export of a finished clip to the formats its recipient can play.
//
// ExportClip reads an uncompressed AVI clip (8-bit palette pictures and PCM
// sound, as daselvideo writes them) and writes it as
//   - MP4: H.264 (constrained baseline profile, level 3.0) yuv420p with
//     AAC-LC sound, the index ("moov") before the media data so the file
//     plays while it loads;
//   - WebM: VP9 yuv420p with Opus sound at 48 kHz.
// The picture keeps the clip's size and frame rate, the sound its timing
// (the stock sound starts at the same moment as in the clip).
//
// The file appears complete or not at all: the export writes a temporary file
// beside the target and renames it over the target at the end, so an existing
// target is only ever replaced by a finished export. A failed or cancelled
// export removes its temporary file.
//
// Threads: ExportClip blocks until done and may run on any thread; it shares
// nothing with other calls, so a dialog runs it on a worker thread, shows the
// progress it reports and stops it through a std::stop_source, for example:
//
//   std::stop_source stop;   // Cancel calls stop.request_stop()
//   std::jthread worker([&, token = stop.get_token()] {
//     ExportResult result = ExportClip(in, out, ExportFormat::Mp4,
//         [&](double fraction) { /* queue a progress-bar update to the UI thread */ }, token);
//     /* queue result to the UI thread */
//   });
//
// FFmpeg's own messages go to its log (av_log); a program that wants a quiet
// run calls SilenceCodecLog() once at start.
//
// This header names no FFmpeg type. The dialog includes it but does not link
// the export: its ExportClip loads the export module (export_module.h) at the
// first call.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace daselexport {

enum class ExportFormat { Mp4, WebM };

// The format a file name asks for by its extension (".mp4" or ".webm", in any
// case); none for any other name. Here in the header, with the types below,
// so that the dialog has them without the export's libraries.
inline std::optional<ExportFormat> FormatForPath(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  if (extension == ".mp4") return ExportFormat::Mp4;
  if (extension == ".webm") return ExportFormat::WebM;
  return std::nullopt;
}

enum class ExportStatus {
  Done,       // the target holds the finished export
  Cancelled,  // stopped through the stop token; nothing was written
  Failed,     // see message; nothing was written
};

struct ExportResult {
  ExportStatus status = ExportStatus::Failed;
  std::string message;  // for Failed: one line saying what went wrong, no "Error:" prefix
};

// Called on the exporting thread with the fraction done, from 0 to 1, rising;
// the last call, with 1, comes just before ExportClip returns Done. Keep it
// short: the export waits for it.
using ProgressCallback = std::function<void(double fraction)>;

// Exports the clip at input to output in the given format (output's extension
// is not looked at). The stop token is checked between frames; once a stop is
// requested, the export ends soon with Cancelled and leaves no file.
// Never throws for a bad input, a bad target or a full disk: those come back
// as Failed with a message.
ExportResult ExportClip(const std::filesystem::path& input, const std::filesystem::path& output,
                        ExportFormat format, const ProgressCallback& progress = {},
                        std::stop_token stop = {});

// Keeps FFmpeg's and the encoders' own messages off standard error for the
// rest of the process: the export reports what went wrong in its result.
void SilenceCodecLog();

}  // namespace daselexport
