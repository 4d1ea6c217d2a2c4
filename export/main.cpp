// daselexport IN OUT: writes the clip IN as OUT, an MP4 or a WebM file as
// OUT's extension says. Prints nothing on success; on failure one line
// beginning with "Error:" on standard output, like daselvideo, and exit
// status 1.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "export_clip.h"

namespace {

int Fail(const std::string& message) {
  std::printf("Error: %s\n", message.c_str());
  std::fflush(stdout);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: daselexport CLIP.avi OUT.mp4|OUT.webm");
  daselexport::SilenceCodecLog();
  // Past a file-size limit a write then fails like on a full disk, and the
  // export cleans up, instead of the process being killed mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::filesystem::path input = argv[1];
  const std::filesystem::path output = argv[2];
  const auto format = daselexport::FormatForPath(output);
  if (!format) {
    return Fail("cannot tell the format of " + output.string() + ": name it .mp4 or .webm");
  }
  const daselexport::ExportResult result = daselexport::ExportClip(input, output, *format);
  if (result.status != daselexport::ExportStatus::Done) return Fail(result.message);
  return 0;
}
