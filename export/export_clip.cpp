#include "export_clip.h"

#include <algorithm>
#include <new>

extern "C" {
#include <libavutil/log.h>
}

#include "clip_reader.h"
#include "clipfile/pending_file.h"
#include "export_error.h"
#include "muxer.h"
#include "tracks.h"

namespace fs = std::filesystem;

namespace daselexport {

namespace {

struct Cancelled {};

const char* MuxerName(ExportFormat format) {
  return format == ExportFormat::Mp4 ? "mp4" : "webm";
}

void Export(const fs::path& input, const fs::path& output, ExportFormat format,
            const ProgressCallback& progress, const std::stop_token& stop) {
  const auto report = [&](double fraction) {
    if (progress) progress(fraction);
  };
  const auto checkStop = [&] {
    if (stop.stop_requested()) throw Cancelled{};
  };
  report(0.0);
  ClipReader reader(input);
  PendingFile pending(output);
  // The muxer opens the file the pending file made through its descriptor,
  // never by its name in the folder (also when it reads it back).
  Muxer muxer(MuxerName(format), pending.DescriptorPath(), output.string());
  VideoTrack video(format, reader.video(), reader.frameRate(), muxer);
  AudioTrack audio(format, reader.audio(), muxer);
  Options muxerOptions;
  // MP4: the index goes before the media data, so playing can start while
  // the file still loads.
  if (format == ExportFormat::Mp4) muxerOptions.Set("movflags", "+faststart");
  muxer.Start(muxerOptions);

  // Progress counts pictures; the last step, the end of the file, is short.
  const double total = static_cast<double>(std::max<std::int64_t>(reader.frameCount(), 1)) + 1;
  std::int64_t pictures = 0;
  FramePtr frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  for (;;) {
    checkStop();
    const ClipReader::Kind kind = reader.Next(*frame);
    if (kind == ClipReader::Kind::End) break;
    if (kind == ClipReader::Kind::Picture) {
      video.Add(*frame);
      ++pictures;
      report(std::min(static_cast<double>(pictures), total - 1) / total);
    } else {
      audio.Add(*frame);
    }
    av_frame_unref(frame.get());
  }
  checkStop();
  video.Finish();
  audio.Finish();
  muxer.Finish();
  checkStop();
  pending.Commit();
  report(1.0);
}

}  // namespace

ExportResult ExportClip(const fs::path& input, const fs::path& output, ExportFormat format,
                        const ProgressCallback& progress, std::stop_token stop) {
  try {
    Export(input, output, format, progress, stop);
    return {ExportStatus::Done, {}};
  } catch (const Cancelled&) {
    return {ExportStatus::Cancelled, {}};
  } catch (const ExportError& error) {
    return {ExportStatus::Failed, error.what()};
  } catch (const PendingFileError& error) {
    return {ExportStatus::Failed, error.what()};
  } catch (const std::bad_alloc&) {
    return {ExportStatus::Failed, "out of memory"};
  }
}

void SilenceCodecLog() {
  av_log_set_level(AV_LOG_QUIET);
}

}  // namespace daselexport
