// daselexport IN OUT: writes the clip IN as OUT, an MP4 or a WebM file as
// OUT's extension says. Prints nothing on success; on failure one line
// beginning with "Error:" on standard output, like daselvideo, and exit
// status 1. --help and --version print their text and exit with 0.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "export_clip.h"

#ifndef DASEL_VERSION
#error "DASEL_VERSION must be defined by the build"
#endif

namespace {

constexpr std::string_view kHelpOption = "--help";
constexpr std::string_view kVersionOption = "--version";

int Fail(const std::string& message) {
  std::printf("Error: %s\n", message.c_str());
  std::fflush(stdout);
  return 1;
}

void PrintUsage() {
  std::fputs(
      "Usage: daselexport CLIP.avi OUT.mp4|OUT.webm\n"
      "       daselexport --help | --version\n"
      "Writes a clip made by daselvideo as a file that browsers and phones play.\n"
      "\n"
      "The extension of OUT, in any case, chooses the format:\n"
      "  .mp4    H.264 and AAC sound\n"
      "  .webm   VP9 and Opus sound\n"
      "The export is written to a hidden temporary file in OUT's folder and renamed\n"
      "to OUT at the end, so OUT is either the complete new file or left as it was.\n"
      "\n"
      "  --help      print this text and exit\n"
      "  --version   print the version and exit\n"
      "\n"
      "On success nothing is printed and the exit status is 0. A failure prints one\n"
      "line beginning with \"Error:\" on standard output and exits with 1.\n"
      "\n"
      "Example:\n"
      "  daselexport hello.avi hello.mp4\n",
      stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The first of --help and --version counts, wherever it stands.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == kHelpOption) {
      PrintUsage();
      return 0;
    }
    if (argv[i] == kVersionOption) {
      std::printf("daselexport %s\n", DASEL_VERSION);
      return 0;
    }
  }
  if (argc != 3) return Fail("usage: daselexport CLIP.avi OUT.mp4|OUT.webm (--help tells more)");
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
