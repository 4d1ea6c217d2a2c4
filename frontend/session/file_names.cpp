/*
 * Converts file names between bytes and QString with QFile's own encoding, and joins folder and
 * name as bytes. ChosenFileBytes uses both conversions to recover a name that its text form has
 * lost.
 */
#include "file_names.h"

#include <QByteArray>
#include <QFile>
#include <filesystem>

QString DisplayName(const std::string& bytes) {
  return QFile::decodeName(QByteArray::fromStdString(bytes));
}

std::string NameBytes(const QString& text) {
  return QFile::encodeName(text).toStdString();
}

std::string ChosenFileBytes(const QString& chosen) {
  const std::string bytes = NameBytes(chosen);
  if (!chosen.contains(QChar::ReplacementCharacter)) return bytes;
  const std::filesystem::path path(bytes);
  const QString name = DisplayName(path.filename().string());
  std::string match;
  int matches = 0;
  std::error_code error;
  // A folder that cannot be read sets error and ends the loop without throwing.
  for (std::filesystem::directory_iterator it(path.parent_path(), error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (DisplayName(it->path().filename().string()) == name) {
      match = it->path().string();
      ++matches;
    }
  }
  // Entries that read alike cannot be told apart, so the encoded text stands.
  return matches == 1 ? match : bytes;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + '/' + name;
}
