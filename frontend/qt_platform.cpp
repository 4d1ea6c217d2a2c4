/*
 * Starts the generator as a child process, asks for and copies files, and finds fonts on a POSIX
 * desktop through Qt and fontconfig. RunProcess turns a program name into an absolute path with
 * LocateProgram and hands it to SpawnAndWait, which keeps its caller in a nested event loop until
 * the child has ended. Both file dialogs go through RunFileDialog and then FileNameBytes, which
 * recovers the bytes of the chosen name. The font lookups take a match from MatchFont and test it,
 * because fontconfig offers its nearest face even when the wanted one is not installed.
 */
#include "qt_platform.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <filesystem>

extern char** environ;

namespace {

// The S_ISREG test is needed because access with X_OK also succeeds on a folder that may be
// entered. stat follows links, so a link to a program counts.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + '/' + name;
}

// Resolves against the current directory; if that cannot be read, the path comes back unchanged.
std::string Absolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// Reads what is there without blocking; false once the pipe is at its end.
bool ReadAvailable(int fd, std::string& output) {
  char buffer[4096];
  for (;;) {
    // Relies on fd being in non-blocking mode; otherwise the read after the last available byte
    // would wait for more.
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // EAGAIN means that a writer still holds the pipe open, so there may be more later. End of
      // file and real errors both give false, since listening on is pointless after either.
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
}

// write may take fewer bytes than offered, so the pointer and the count advance by what it took. A
// size of zero succeeds at once.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The bytes of a file name that Qt gives as text. Qt reads a name that is
// not UTF-8 with U+FFFD for the bytes it cannot read, which do not encode
// back; such a name is looked up among its folder's entries, read as bytes,
// and taken when exactly one of them reads the same.
std::string FileNameBytes(const QString& chosen) {
  const std::string bytes = QFile::encodeName(chosen).toStdString();
  if (!chosen.contains(QChar::ReplacementCharacter)) return bytes;
  const std::filesystem::path path(bytes);
  // Encoded and decoded again, so that it is compared in the same form that decodeName gives the
  // folder's entries.
  const QString name = QFile::decodeName(QByteArray::fromStdString(path.filename().string()));
  std::string match;
  int matches = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(path.parent_path(), error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (QFile::decodeName(QByteArray::fromStdString(it->path().filename().string())) == name) {
      match = it->path().string();
      ++matches;
    }
  }
  // Names that differ in just one unreadable byte decode to the same text, and picking one of them
  // could hit the wrong file. With no match, as for a new file to be saved, Qt's own encoding
  // stands.
  return matches == 1 ? match : bytes;
}

std::optional<std::string> RunFileDialog(QWidget* owner, const FileDialogRequest& request,
                                         QFileDialog::AcceptMode mode) {
  QFileDialog dialog(owner ? owner : QApplication::activeWindow());
  // Qt's own dialog: it adds the default extension and asks before replacing
  // a file on every desktop, which not every native dialog does.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(mode);
  // Only the folder must exist, also when opening.
  dialog.setFileMode(QFileDialog::AnyFile);
  // QtFilterFromResource joins its filters with ";;", and setNameFilters wants them as a list,
  // hence the split.
  dialog.setNameFilters(QtFilterFromResource(request.filter).split(QStringLiteral(";;")));
  dialog.setDefaultSuffix(request.defaultExtension);
  dialog.setDirectory(QDir::current());
  if (!request.initialName.isEmpty()) dialog.selectFile(request.initialName);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return FileNameBytes(files.first());
}

// A face can carry its family name in several languages, one per index, so the indexes are tried
// until fontconfig has no more. The strings belong to font and must not be freed here.
bool FamilyIsMincho(FcPattern* font) {
  FcChar8* family = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(family));
    if (name.contains(QStringLiteral("mincho"), Qt::CaseInsensitive) ||
        name.contains(QStringLiteral("明朝")))
      return true;
  }
  return false;
}

bool CoversJapanese(FcPattern* font) {
  FcLangSet* langs = nullptr;
  // A pattern without a language set counts as not covering Japanese. The set still belongs to
  // font.
  return FcPatternGetLangSet(font, FC_LANG, 0, &langs) == FcResultMatch &&
         FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
}

// The best match of fontconfig for a pattern, owned by the caller.
FcPattern* MatchFont(const char* pattern) {
  if (!FcInit()) return nullptr;
  FcPattern* request = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (!request) return nullptr;
  // Both substitutions must come before FcFontMatch: the first applies the configured aliases and
  // rules, the second fills in values that the pattern leaves unset.
  FcConfigSubstitute(nullptr, request, FcMatchPattern);
  FcDefaultSubstitute(request);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, request, &result);
  FcPatternDestroy(request);
  return match;
}

}  // namespace

// With an empty folder the QCoreApplication must exist already, because applicationDirPath depends
// on it.
QtPlatform::QtPlatform(std::string ownFolder) : ownFolder_(std::move(ownFolder)) {
  if (ownFolder_.empty())
    ownFolder_ = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
}

ProcessResult QtPlatform::RunProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& workDir) {
  const char* path = std::getenv("PATH");
  std::optional<std::string> found =
      LocateProgram(program, ownFolder_, workDir, path ? path : "/usr/local/bin:/usr/bin:/bin");
  if (!found) return {};
  // The child sees the name as the caller gave it in argv[0], not the path that was found.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return SpawnAndWait(*found, argv, workDir);
}

std::vector<std::string> QtPlatform::FontsFolders() {
  std::vector<std::string> folders;
  // Keeps the first occurrence, so Qt's folders stay ahead of those that only fontconfig knows.
  auto add = [&](const std::string& folder) {
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  };
  for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::FontsLocation))
    add(QFile::encodeName(folder).toStdString());
  for (const std::string& folder : FontconfigFolders()) add(folder);
  return folders;
}

// A named Mincho face is tried first, then whatever serif face fontconfig prefers for Japanese.
// The result is empty when neither passes the test in FontconfigJapaneseFile.
std::string QtPlatform::DefaultMinchoFile() {
  std::string file = FontconfigJapaneseFile("IPAMincho");
  return file.empty() ? FontconfigJapaneseFile("serif:lang=ja") : file;
}

QFont QtPlatform::DialogFont(int pointSize) {
  QFont font(FontconfigJapaneseUiFamily(), pointSize);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

bool QtPlatform::CopyFile(const std::string& from, const std::string& to) {
  return CopyFileReplacing(from, to);
}

std::optional<std::string> QtPlatform::OpenFileDialog(QWidget* owner,
                                                      const FileDialogRequest& request) {
  return RunFileDialog(owner, request, QFileDialog::AcceptOpen);
}

std::optional<std::string> QtPlatform::SaveFileDialog(QWidget* owner,
                                                      const FileDialogRequest& request) {
  return RunFileDialog(owner, request, QFileDialog::AcceptSave);
}

void QtPlatform::MessageBox(QWidget* owner, const QString& text, const QString& caption,
                            const QString& detail) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
  box.setInformativeText(detail);
  box.exec();
}

std::string QtPlatform::CurrentDirectory() {
  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  return error ? std::string() : current.string();
}

// Refusing an empty path pairs with CurrentDirectory, which returns one on failure: restoring a
// folder that could not be read leaves the process where it is.
bool QtPlatform::SetCurrentDirectory(const std::string& path) {
  return !path.empty() && chdir(path.c_str()) == 0;
}

std::optional<std::string> LocateProgram(const std::string& name, const std::string& ownFolder,
                                         const std::string& workDir, const std::string& pathList) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return Absolute(name);
    return std::nullopt;
  }
  std::vector<std::string> folders;
  if (!ownFolder.empty()) folders.push_back(ownFolder);
  folders.push_back(workDir.empty() ? "." : workDir);
  size_t start = 0;
  for (;;) {
    size_t end = pathList.find(':', start);
    // With "/a::/b" the passes give "/a" (start 0, end 2), an empty entry (start 3, end 3) and
    // "/b" (start 4, no further colon, so substr runs to the end).
    std::string entry = pathList.substr(start, end == std::string::npos ? end : end - start);
    folders.push_back(entry.empty() ? (workDir.empty() ? "." : workDir) : entry);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (const std::string& folder : folders) {
    std::string candidate = JoinPath(folder, name);
    // The path must be absolute, because the child changes to workDir before it executes the
    // program and a relative path would then be resolved from there.
    if (IsExecutableFile(candidate)) return Absolute(candidate);
  }
  return std::nullopt;
}

ProcessResult SpawnAndWait(const std::string& path, const std::vector<std::string>& argv,
                           const std::string& workDir) {
  ProcessResult result;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the started program; the copy that dup2 puts on
  // standard output does not carry the flag and survives.
  if (pipe2(fds, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  std::vector<char*> pointers;
  // The pointers refer into argv, which outlives the call. posix_spawn takes non-const pointers
  // but does not change the strings.
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);

  pid_t pid = 0;
  int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or the pipe would not reach its end after the child
  // closes its own.
  close(fds[1]);
  if (error != 0) {
    close(fds[0]);
    return result;
  }
  result.started = true;
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

  int status = 0;
  bool reaped = false;
  QEventLoop loop;
  QSocketNotifier notifier(fds[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
    // A pipe at its end stays readable, so the notifier would fire without pause if left on. The
    // loop goes on, because a child may close its output and still run.
    if (!ReadAvailable(fds[0], result.output)) notifier.setEnabled(false);
  });
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    pid_t done = waitpid(pid, &status, WNOHANG);
    // waitpid gives 0 while the child runs. A failure such as ECHILD also ends the loop, but
    // leaves reaped false, so the exit code becomes -1.
    if (done == pid || (done < 0 && errno != EINTR)) {
      reaped = done == pid;
      loop.quit();
    }
  });
  poll.start();
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  poll.stop();
  notifier.setEnabled(false);
  // Fetches output that arrived after the notifier last fired. As the pipe does not block, a
  // grandchild still holding it open cannot delay the return.
  ReadAvailable(fds[0], result.output);
  close(fds[0]);

  // A child ended by a signal is reported as shells do it, as 128 plus the number: signal 11 gives
  // 139.
  if (!reaped)
    result.exitCode = -1;
  else if (WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  else
    result.exitCode = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return result;
}

bool CopyFileReplacing(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  // rename needs write permission for the folder alone and would replace a read-only target, so
  // the target's own permission is tested here.
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) ||
      (access(to.c_str(), F_OK) == 0 && access(to.c_str(), W_OK) != 0)) {
    close(in);
    return false;
  }

  std::filesystem::path target(to);
  std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  // The temporary name is hidden and carries the process id and attempt: for "out.avi" in process
  // 1234 the first is ".out.avi.1234-0".
  std::string hidden(".");
  hidden += target.filename().string();
  hidden += ".";
  // Made by open() with the usual mode of a new file, so the umask applies
  // without being changed (other threads of the program may create files).
  std::string temp;
  int out = -1;
  for (int attempt = 0; out < 0 && attempt < 100; ++attempt) {
    temp = JoinPath(folder, hidden + std::to_string(getpid()) + "-" + std::to_string(attempt));
    out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL makes open fail on a name already taken, and only that is worth another attempt; an
    // unwritable folder would fail each time.
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    close(in);
    return false;
  }

  bool ok = true;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  close(in);
  // close comes first in the condition so that it runs even after a failed copy. Its result counts
  // because some file systems report write errors only then.
  ok = close(out) == 0 && ok;
  // Both names lie in one folder, so the rename swaps the target in a single step. If it is a
  // link, the link itself is replaced.
  ok = ok && rename(temp.c_str(), to.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

QString QtFilterFromResource(const QString& filter) {
  QStringList parts = filter.split(QLatin1Char('|'));
  while (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
  QStringList filters;
  // "Text|*.a;*.b||" splits into four parts, of which the two empty ones at the end are dropped;
  // the remaining pair gives "Text (*.a *.b)". A last text without a pattern is left out.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
    QString text = parts[i];
    if (!text.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')')))
      text += QStringLiteral(" (") + patterns + QLatin1Char(')');
    filters << text;
  }
  return filters.join(QStringLiteral(";;"));
}

std::vector<std::string> FontconfigFolders() {
  std::vector<std::string> folders;
  if (!FcInit()) return folders;
  FcStrList* list = FcConfigGetFontDirs(nullptr);
  if (!list) return folders;
  // The strings belong to the list, so each is copied before FcStrListDone frees them.
  while (FcChar8* folder = FcStrListNext(list))
    folders.emplace_back(reinterpret_cast<const char*>(folder));
  FcStrListDone(list);
  return folders;
}

std::string FontconfigJapaneseFile(const char* family) {
  FcPattern* match = MatchFont(family);
  if (!match) return {};
  std::string file;
  FcChar8* path = nullptr;
  // path points into match, so the file name has to be copied before the pattern is destroyed.
  if ((FamilyIsMincho(match) || CoversJapanese(match)) &&
      FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
    file = reinterpret_cast<const char*>(path);
  FcPatternDestroy(match);
  return file;
}

QString FontconfigJapaneseUiFamily() {
  // A proportional face first: its kana are as narrow as those of the
  // Windows UI faces that the dialog's layout was made for.
  FcPattern* match = MatchFont("IPAPGothic,Noto Sans CJK JP,sans-serif:lang=ja");
  if (!match) return QStringLiteral("IPAGothic");
  QString family = QStringLiteral("IPAGothic");
  FcChar8* name = nullptr;
  // If the best match does not cover Japanese, the fixed name stays, and Qt chooses a substitute
  // where that face is missing.
  if (CoversJapanese(match) && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
    family = QString::fromUtf8(reinterpret_cast<const char*>(name));
  FcPatternDestroy(match);
  return family;
}
