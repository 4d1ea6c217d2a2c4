#include "clip_share.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>
#include <filesystem>
#include <vector>

#include "file_names.h"

namespace fs = std::filesystem;

namespace {

// The name of the export of a clip without a message.
const QString kFixedName = QStringLiteral("ビデオメール");
// A longer name is cut here; the message itself is far shorter.
constexpr qsizetype kMaxNameCharacters = 64;

// Characters that some file system or some recipient's system refuses in a
// file name, and the one that stands in for each.
const QString kRefused = QStringLiteral("/\\:*?\"<>|");
constexpr char16_t kStandIn = u'_';

}  // namespace

QString SafeFileName(const QString& text) {
  QString name;
  for (QChar c : text) {
    const bool control = c.unicode() < 0x20 || c.unicode() == 0x7F ||
                         c.category() == QChar::Other_Control ||
                         c.category() == QChar::Other_Format;
    name += control || kRefused.contains(c) ? QChar(kStandIn) : c;
  }
  // Leading dots hide a file; trailing dots and spaces vanish elsewhere.
  while (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char(' '))) name.remove(0, 1);
  if (name.size() > kMaxNameCharacters) {
    name.truncate(kMaxNameCharacters);
    if (name.back().isHighSurrogate()) name.chop(1);
  }
  while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))) name.chop(1);
  return name;
}

QString ShareBaseName(const QString& firstWord) {
  const QString name = SafeFileName(firstWord);
  return name.isEmpty() ? kFixedName : name;
}

QString ShareFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/mail");
}

void RemoveStaleShares(const QString& folder, std::chrono::seconds age) {
  const fs::path root(NameBytes(folder));
  const auto before = fs::file_time_type::clock::now() - age;
  std::error_code error;
  std::vector<fs::path> folders;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code statError;
    const fs::file_status status = it->symlink_status(statError);
    if (statError) continue;
    if (fs::is_directory(status)) {
      folders.push_back(it->path());
    } else if (it->last_write_time(statError) < before && !statError) {
      fs::remove(it->path(), statError);
    }
  }
  // Deepest first; a folder that still holds a file stays.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    std::error_code removeError;
    if (fs::is_empty(*it, removeError) && !removeError) fs::remove(*it, removeError);
  }
}

QMimeData* FileMimeData(const std::string& path) {
  const QUrl url = QUrl::fromLocalFile(DisplayName(path));
  auto* data = new QMimeData;
  data->setUrls({url});
  data->setData(QStringLiteral("x-special/gnome-copied-files"),
                QByteArrayLiteral("copy\n") + url.toEncoded());
  return data;
}

ClipShare::ClipShare(Platform& platform, std::string clip, QObject* parent)
    : QObject(parent),
      platform_(platform),
      clip_(std::move(clip)),
      name_(kFixedName),
      subject_(kFixedName) {}

void ClipShare::NewClip(const QString& firstWord) {
  name_ = ShareBaseName(firstWord);
  subject_ = firstWord.isEmpty() ? kFixedName : firstWord;
  // The file made before stays: a mail program may still be reading it.
  path_.clear();
}

std::optional<ClipShare::Stamp> ClipShare::StampOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_size,
               static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

SharedFile ClipShare::Export() {
  using daselexport::ExportStatus;
  const std::optional<Stamp> stamp = StampOf(clip_);
  if (!stamp) return {ExportStatus::Failed, {}, "クリップがまだありません"};
  if (!path_.empty() && stamp_ == *stamp && StampOf(path_)) return {ExportStatus::Done, path_, {}};
  path_.clear();

  // A folder of its own for each export: the file keeps the clip's name,
  // and a file handed on before is never replaced.
  const std::string cache = NameBytes(ShareFolder());
  std::error_code error;
  fs::create_directories(cache, error);
  std::string folder = cache + "/XXXXXX";
  if (error || mkdtemp(folder.data()) == nullptr)
    return {ExportStatus::Failed, {}, "フォルダー " + cache + " に書き込めません"};
  const std::string target = folder + '/' + NameBytes(name_) + ".mp4";

  daselexport::ExportResult result =
      platform_.ExportClip(clip_, target, daselexport::ExportFormat::Mp4);
  if (result.status == ExportStatus::Done && !StampOf(target))
    result = {ExportStatus::Failed, "書き出したファイルが見つかりません"};
  if (result.status != ExportStatus::Done) {
    rmdir(folder.c_str());
    return {result.status, {}, result.message};
  }
  // The clip's stamp from before the export: should it have changed since,
  // the next use exports again.
  path_ = target;
  stamp_ = *stamp;
  return {ExportStatus::Done, path_, {}};
}

bool ClipShare::HasClip() const {
  return StampOf(clip_).has_value();
}

std::optional<std::string> ClipShare::Ready() {
  const SharedFile file = Export();
  if (file.status == daselexport::ExportStatus::Done) return file.path;
  ShowFailure(file);
  return std::nullopt;
}

void ClipShare::ShowFailure(const SharedFile& file) {
  if (file.status != daselexport::ExportStatus::Failed) return;
  emit Alert(
      {QStringLiteral("クリップを MP4 に書き出せませんでした"), QString::fromUtf8(file.message)});
}

void ClipShare::Copy() {
  if (const std::optional<std::string> path = Ready())
    QGuiApplication::clipboard()->setMimeData(FileMimeData(*path));
}

void ClipShare::Drag(const std::function<bool()>& gestureGoesOn) {
  const std::optional<std::string> path = Ready();
  if (!path || (gestureGoesOn && !gestureGoesOn())) return;
  platform_.StartDrag(FileMimeData(*path));
}
