// Clips from elsewhere: any bytes as the clip daselexport reads, through the
// same reader, checks and export. An input either fails with a one-line
// message (daselexport prints it after "Error: " and exits with 1) and
// leaves nothing in the target's folder, or becomes a finished file in
// which FFmpeg finds a picture and a sound stream of the right codecs.
//
// Input: the bytes of the clip. Inputs of even length export to MP4, of odd
// length to WebM.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "export_clip.h"
#include "fuzz_check.h"

namespace fs = std::filesystem;

namespace {

fs::path& Folder() {
  static fs::path folder;
  return folder;
}

std::vector<std::string> Listing() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Folder())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What FFmpeg finds in a finished export: the codec of each stream, as the
// container's headers name it (nothing is decoded).
std::vector<AVCodecID> Streams(const fs::path& file) {
  AVFormatContext* context = nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened =
      avformat_open_input(&context, ("file:" + file.string()).c_str(), nullptr, &options);
  av_dict_free(&options);
  FUZZ_CHECK(opened == 0);
  std::vector<AVCodecID> codecs;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    codecs.push_back(context->streams[i]->codecpar->codec_id);
  }
  avformat_close_input(&context);
  return codecs;
}

}  // namespace

// libx264 (0.164) leaks a few strings of its settings when it refuses to
// start, for example for a picture 327696 rows high; the export reports that
// refusal as it should. Leaks inside libx264 are not this target's findings.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx264.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char path[] = "/tmp/dasel-fuzz-export-XXXXXX";
  FUZZ_CHECK(mkdtemp(path) != nullptr);
  Folder() = path;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(Folder(), ec);
  });
  daselexport::SilenceCodecLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path clip = Folder() / "clip.avi";
  {
    std::FILE* file = std::fopen(clip.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
    FUZZ_CHECK(std::fclose(file) == 0);
  }
  const bool mp4 = size % 2 == 0;
  const fs::path target = Folder() / (mp4 ? "out.mp4" : "out.webm");

  double last = -1;
  const auto progress = [&](double fraction) {
    FUZZ_CHECK(fraction >= 0 && fraction <= 1);
    FUZZ_CHECK(fraction >= last);
    last = fraction;
  };
  const daselexport::ExportResult result = daselexport::ExportClip(
      clip, target, mp4 ? daselexport::ExportFormat::Mp4 : daselexport::ExportFormat::WebM,
      progress);

  const std::vector<std::string> names = Listing();
  if (result.status == daselexport::ExportStatus::Failed) {
    FUZZ_CHECK(!result.message.empty());
    FUZZ_CHECK(result.message.find('\n') == std::string::npos);
    FUZZ_CHECK(names == std::vector<std::string>{"clip.avi"});
  } else {
    FUZZ_CHECK(result.status == daselexport::ExportStatus::Done);
    FUZZ_CHECK(last == 1);
    FUZZ_CHECK(names.size() == 2 && names[1] == target.filename().string());
    const std::vector<AVCodecID> expected =
        mp4 ? std::vector<AVCodecID>{AV_CODEC_ID_H264, AV_CODEC_ID_AAC}
            : std::vector<AVCodecID>{AV_CODEC_ID_VP9, AV_CODEC_ID_OPUS};
    FUZZ_CHECK(Streams(target) == expected);
    fs::remove(target);
  }
  return 0;
}
