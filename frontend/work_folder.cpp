// Choosing, making and filling the dialog's working folder.
#include "work_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

std::optional<QString> PrepareWorkFolder(const QString& startFolder, const QString& perUserFolder,
                                         const QStringList& sources) {
  if (IsWorkspace(startFolder)) return startFolder;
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
  return perUserFolder;
}
