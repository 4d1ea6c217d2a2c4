#include "font_provision.h"

#include <fcntl.h>
#include <unistd.h>

#include "file_names.h"

namespace {

bool OpensForReading(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

void ProvideFont(Platform& platform, const std::string& workFolder) {
  const std::string target = JoinPath(workFolder, FontFileName);
  if (OpensForReading(target.c_str())) return;
  const std::string source = platform.DefaultMinchoFile();
  if (!source.empty()) platform.CopyFile(source, target);
}
