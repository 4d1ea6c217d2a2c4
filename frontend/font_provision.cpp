/*
 * Tests the target by opening it, then tries the sources in turn; the default face also gets its
 * chance when a file was found but its copy failed.
 */
#include "font_provision.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <filesystem>

#include "file_names.h"

namespace {

// A real open, so a file that exists but cannot be read counts as absent.
bool OpensForReading(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

std::string FindFontFile(const std::vector<std::string>& folders, const std::string& name) {
  namespace fs = std::filesystem;
  for (const std::string& folder : folders) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    // An error, such as a missing folder, ends the walk of this folder only; the search goes on
    // with the next.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      std::error_code statError;
      if (strcasecmp(it->path().filename().c_str(), name.c_str()) == 0 &&
          it->is_regular_file(statError))
        return it->path().string();
    }
  }
  return {};
}

void ProvideFont(Platform& platform, const std::string& workFolder) {
  const std::string target = JoinPath(workFolder, FontFileName);
  if (OpensForReading(target.c_str())) return;
  std::string source = FindFontFile(platform.FontsFolders(), FontFileName);
  if (!source.empty() && platform.CopyFile(source, target)) return;
  source = platform.DefaultMinchoFile();
  if (!source.empty()) platform.CopyFile(source, target);
}
