#include "file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <algorithm>

#include "file_names.h"

namespace {

std::optional<ChosenFile> RunFileDialog(QWidget* owner, const FileDialogRequest& request,
                                        QFileDialog::AcceptMode mode) {
  QFileDialog dialog(owner ? owner : QApplication::activeWindow());
  // Qt's own dialog: it adds the default extension and asks before replacing
  // a file on every desktop, which not every native dialog does.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(mode);
  // Only the folder must exist, also when opening.
  dialog.setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const FileFilter& filter : request.filters) filters << QtNameFilter(filter);
  dialog.setNameFilters(filters);
  // The extension added to a bare name follows the chosen filter.
  const auto followFilter = [&](const QString& filter) {
    dialog.setDefaultSuffix(FilterExtension(request, int(filters.indexOf(filter))));
  };
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, followFilter);
  followFilter(dialog.selectedNameFilter());
  dialog.setDirectory(request.folder.empty() ? QDir::current() : QDir(DisplayName(request.folder)));
  if (!request.initialName.isEmpty()) dialog.selectFile(request.initialName);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return ChosenFile{ChosenFileBytes(files.first()),
                    std::max(0, int(filters.indexOf(dialog.selectedNameFilter())))};
}

}  // namespace

std::optional<std::string> OpenFileDialog(QWidget* owner, const FileDialogRequest& request) {
  std::optional<ChosenFile> chosen = RunFileDialog(owner, request, QFileDialog::AcceptOpen);
  if (!chosen) return std::nullopt;
  return std::move(chosen->path);
}

std::optional<ChosenFile> SaveFileDialog(QWidget* owner, const FileDialogRequest& request) {
  return RunFileDialog(owner, request, QFileDialog::AcceptSave);
}

QString QtNameFilter(const FileFilter& filter) {
  const QString patterns = filter.patterns.join(QLatin1Char(' '));
  if (filter.label.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')'))) return filter.label;
  return filter.label + QStringLiteral(" (") + patterns + QLatin1Char(')');
}
