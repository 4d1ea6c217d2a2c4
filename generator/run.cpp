// One run of the generator: font, options, materials, output file, clip.
#include "run.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "avi_writer.h"
#include "clip_assembly.h"
#include "clip_settings.h"
#include "clipfile/clip_format.h"
#include "clipfile/contract.h"
#include "clipfile/pending_file.h"
#include "clipfile/riff.h"
#include "clipfile/stdio_file.h"
#include "command_line.h"
#include "message_raster.h"
#include "stock_paths.h"

namespace {

// Closes the font exactly once, on every way out of the run.
struct OpenedFont {
  FontState state;
  ~OpenedFont() { CloseFont(state); }
};

int Fail(std::FILE* out, const char* line) {
  std::fputs(line, out);
  std::fflush(out);
  return 1;
}

// The buffer of the stream the clip is written onto. Smaller than a
// frame's sound chunk, so that each chunk's header has reached the file by
// the time its size is patched (one positioned write, no flush); larger
// than the C library's own (a 4 KiB block), so that a frame goes out in
// three writes, its picture rows mostly straight from the picture.
constexpr std::size_t OutputBufferBytes = 8192;
static_assert(OutputBufferBytes < SoundBytesPerFrame && OutputBufferBytes > 4096);

// Copies count bytes of in from its start onto out from out's position.
bool CopyOnto(int in, int out, off_t count) {
  off_t offset = 0;
  // The kernel moves the bytes where it can (pipes, devices, files) ...
  while (offset < count) {
    const ssize_t sent = ::sendfile(out, in, &offset, static_cast<std::size_t>(count - offset));
    if (sent > 0) continue;
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EINVAL || errno == ENOSYS) && offset == 0) break;
    return false;
  }
  // ... else they go through a buffer here.
  static std::uint8_t buffer[1 << 16];
  while (offset < count) {
    const ssize_t got = ::pread(in, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
    offset += got;
  }
  return true;
}

// Writes the clip onto the opened output file and closes it. Returns false
// when any write, the flush or the close failed.
//
// The writer patches each chunk's size in place, so it needs a stream that
// seeks and tells true positions: a regular file. Any other output (a pipe,
// a terminal, /dev/null, whose position stays 0) gets the finished clip from
// an anonymous temporary file, copied onto it in one go.
bool WriteAndClose(FilePtr file, bool inPlace, const ClipSettings& settings,
                   const ClipMaterials& materials) {
  // Outlives the stream it serves, which is closed before returning.
  std::vector<char> buffer(OutputBufferBytes);
  const auto buffered = [&buffer](std::FILE* stream) {
    return std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size()) == 0;
  };
  bool ok = false;
  if (inPlace) {
    ok = buffered(file.get()) && WriteClip(file.get(), settings, materials) == 0;
  } else if (const FilePtr staging{std::tmpfile()}) {
    ok = buffered(staging.get()) && WriteClip(staging.get(), settings, materials) == 0 &&
         CopyOnto(::fileno(staging.get()), ::fileno(file.get()),
                  static_cast<off_t>(StreamTell(staging.get())));
  }
  ok = (std::fflush(file.get()) == 0) && ok;
  return (std::fclose(file.release()) == 0) && ok;
}

// Whether path reaches its file through /proc: a name for a file this
// process already has open, such as /dev/stdout or /dev/fd/3 (a shell's
// redirection). Such a name is the caller's chosen descriptor, written
// through, never replaced.
bool NamesAnOpenFile(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct statfs system {};
    if (::statfs(folder.c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC) return true;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    path = target[0] == '/' ? std::string(target) : folder + target;
  }
  return false;
}

// Writes the clip onto path as it is opened: a pipe, a device, or a name
// that has no file beside it (a folder the user may not create files in).
// A regular file is opened without following a link, and a new name only
// as a new file; only a file that this run created or emptied is removed if
// writing fails.
int WriteInPlace(const char* path, std::FILE* out, const ClipSettings& settings,
                 const ClipMaterials& materials) {
  struct stat before {};
  const bool existed = ::lstat(path, &before) == 0;
  const int flags = !existed ? O_EXCL : S_ISREG(before.st_mode) ? O_NOFOLLOW : 0;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | flags, 0666);
  FilePtr file(fd >= 0 ? ::fdopen(fd, "wb") : nullptr);
  if (!file) {
    if (fd >= 0) ::close(fd);
    return Fail(out, errorline::Open);
  }
  struct stat opened {};
  if (::fstat(::fileno(file.get()), &opened) != 0) opened = {};
  const bool removable = S_ISREG(opened.st_mode) && (!existed || S_ISREG(before.st_mode));

  if (!WriteAndClose(std::move(file), S_ISREG(opened.st_mode), settings, materials)) {
    // The name may lead to the file through symbolic links: remove the file
    // they end at, never a link, and only if it is still the one written.
    const std::unique_ptr<char, decltype(&std::free)> written(::realpath(path, nullptr),
                                                              &std::free);
    struct stat now {};
    if (removable && written && ::lstat(written.get(), &now) == 0 && S_ISREG(now.st_mode) &&
        now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
      ::unlink(written.get());
    }
    return Fail(out, errorline::Write);
  }
  return 0;
}

// Writes the clip to a new file beside path, through the descriptor that
// made it, and renames it over path. replacesFile: path names a regular file
// now, whose permissions the new file keeps, as writing over it would, and
// which the rename would lose: the clip reaches the disk before it does. A
// new name is not synced, as cp does not: a crash can lose only the new clip.
// Nothing when no file can be made beside path; else the run's result, and
// the new file is gone unless it became path.
std::optional<int> WriteReplacing(const char* path, bool replacesFile, std::FILE* out,
                                  const ClipSettings& settings, const ClipMaterials& materials) {
  std::optional<PendingFile> pending;
  try {
    pending.emplace(path);
  } catch (const PendingFileError&) {
    return std::nullopt;
  }
  const int fd = ::fcntl(pending->fd(), F_DUPFD_CLOEXEC, 0);
  FilePtr file(fd >= 0 ? ::fdopen(fd, "wb") : nullptr);
  if (!file) {
    if (fd >= 0) ::close(fd);
    return Fail(out, errorline::Open);
  }
  if (!WriteAndClose(std::move(file), true, settings, materials))
    return Fail(out, errorline::Write);
  try {
    pending->Commit(replacesFile ? PendingFile::Sync::kToDisk : PendingFile::Sync::kNone);
  } catch (const PendingFileError&) {
    return Fail(out, errorline::Write);
  }
  return 0;
}

}  // namespace

int RunGenerator(int argc, const char* const* argv, std::FILE* out) {
  // Reading the options has no effect of its own, so the font is still the
  // first thing checked: its error comes before any about the options.
  ClipSettings settings;
  ParseOptions(settings, argc, argv);
  if (settings.request == ClipSettings::Request::Usage) {
    PrintUsage(out);
    return std::fflush(out) == 0 ? 0 : 1;
  }
  if (settings.request == ClipSettings::Request::Version) {
    PrintVersion(out);
    return std::fflush(out) == 0 ? 0 : 1;
  }
  const StockPaths stock = FindStockPaths(ProgramFolder());
  settings.templatePath = stock.templatePicture;
  settings.soundPath = stock.sound;

  OpenedFont font;
  if (OpenFont(font.state, stock.font.c_str()) != 1) {
    font.state = FontState{};  // nothing is open: the closer passes over it
    return Fail(out, errorline::Font);
  }

  if (settings.messageUnencodable) return Fail(out, errorline::Text);
  if (settings.messageTooLong || settings.message.size() > MaxMessageUnits) {
    return Fail(out, errorline::Length);
  }

  // Released on every way out of the run from here on.
  struct HeldMaterials {
    ClipMaterials parts;
    ~HeldMaterials() { ReleaseClipMaterials(parts); }
  } held{AssembleClip(settings, &font.state)};
  const ClipMaterials& materials = held.parts;
  if (!materials.picture || !materials.leadInFrame || !materials.soundTrack) {
    return Fail(out, errorline::Wave);
  }

  if (settings.outputPathTooLong || settings.outputPath.empty()) return Fail(out, errorline::Open);
  const char* outputPath = settings.outputPath.c_str();
  // A regular file, a new name or a symbolic link that leads to neither a
  // pipe nor a device nor an open file of this process gets a new file beside it, renamed over the
  // name once the clip is complete: a link planted under the output's name is replaced, never
  // followed, and a failed run leaves what was there.
  struct stat named {};
  struct stat target {};
  const bool nameExists = ::lstat(outputPath, &named) == 0;
  const bool targetExists = ::stat(outputPath, &target) == 0;
  const bool replaceable = !nameExists || S_ISREG(named.st_mode) ||
                           (S_ISLNK(named.st_mode) && !NamesAnOpenFile(outputPath) &&
                            (!targetExists || S_ISREG(target.st_mode) || S_ISDIR(target.st_mode)));
  // A file the user may not write stays refused, as writing in place would
  // refuse it, although its folder would let it be replaced.
  if (nameExists && S_ISREG(named.st_mode) && ::access(outputPath, W_OK) != 0)
    return Fail(out, errorline::Open);
  if (replaceable) {
    if (std::optional<int> result = WriteReplacing(outputPath, nameExists && S_ISREG(named.st_mode),
                                                   out, settings, materials))
      return *result;
    // No file can be made beside it: a regular file or a new name is
    // written in place, never through a link.
    if (nameExists && !S_ISREG(named.st_mode)) return Fail(out, errorline::Open);
  }
  return WriteInPlace(outputPath, out, settings, materials);
}
