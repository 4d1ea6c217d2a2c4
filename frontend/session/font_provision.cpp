#include "font_provision.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_names.h"

namespace {

// A regular file that opens for reading. Opened without waiting: a pipe of
// that name would otherwise hold the dialog before its window shows.
bool OpensForReading(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular;
}

}  // namespace

void ProvideFont(Platform& platform, const std::string& workFolder) {
  const std::string target = JoinPath(workFolder, FontFileName);
  if (OpensForReading(target.c_str())) return;
  const std::string source = platform.DefaultMinchoFile();
  if (!source.empty()) platform.CopyFile(source, target);
}
