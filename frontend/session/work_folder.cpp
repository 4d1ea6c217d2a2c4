// Choosing, making and filling the dialog's working folder.
#include "work_folder.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>

#include "file_names.h"

#ifndef DASEL_DATA_FROM_BIN
#error "DASEL_DATA_FROM_BIN must be defined by the build"
#endif

bool IsWorkspace(const QString& folder) {
  const QDir dir(folder);
  return QFileInfo::exists(dir.filePath(QString::fromLatin1(TemplateFileName))) &&
         QFileInfo::exists(dir.filePath(QString::fromLatin1(SoundFileName)));
}

QStringList StockSources(const QString& programFolder) {
  return {QDir::cleanPath(programFolder + QStringLiteral("/" DASEL_DATA_FROM_BIN)), programFolder};
}

namespace {

// The absolute name of folder (given as text; "." names the working
// directory, whose name need not be text), or nothing.
std::optional<std::string> AbsoluteFolder(const QString& folder) {
  std::error_code error;
  const std::filesystem::path absolute = folder == QStringLiteral(".")
                                             ? std::filesystem::current_path(error)
                                             : std::filesystem::absolute(NameBytes(folder), error);
  if (error) return std::nullopt;
  return absolute.string();
}

}  // namespace

std::optional<WorkPlace> PrepareWorkFolder(const QString& startFolder, const QString& perUserFolder,
                                           const QStringList& sources) {
  QString notice;
  if (IsWorkspace(startFolder)) {
    std::optional<std::string> folder = AbsoluteFolder(startFolder);
    if (!folder) return std::nullopt;
    // The clip, the lock and the converted pictures are written there: a
    // folder the user may not write in (an installed data folder, a
    // read-only medium) is passed over at once, and the line says why.
    if (access(folder->c_str(), W_OK | X_OK) == 0) return WorkPlace{*folder, false, {}};
    notice = QStringLiteral("起動したフォルダー %1 には書き込めないため、%2 で作業します。")
                 .arg(DisplayName(*folder), perUserFolder);
  }
  if (perUserFolder.isEmpty() || !QDir().mkpath(perUserFolder)) return std::nullopt;
  const QDir work(perUserFolder);
  for (const char* name : kStockFiles) {
    const QString target = work.filePath(QString::fromLatin1(name));
    if (QFileInfo::exists(target)) continue;
    for (const QString& source : sources) {
      const QString from = QDir(source).filePath(QString::fromLatin1(name));
      if (QFileInfo(from).isFile() && QFile::copy(from, target)) {
        // The copy keeps the source's permissions: an installed file is
        // read-only, and the user's copy should be the user's to change.
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
        break;
      }
    }
  }
  std::optional<std::string> folder = AbsoluteFolder(perUserFolder);
  if (!folder) return std::nullopt;
  return WorkPlace{*folder, true, notice};
}
