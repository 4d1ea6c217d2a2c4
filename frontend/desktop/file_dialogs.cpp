/*
 * Asks the user for a file to open or save, through the desktop portal when that kind of dialog is
 * picked, else through Qt's own. Both public calls run the same path and differ only in the mode
 * they pass. A portal that fails falls through to Qt's dialog, while a cancel or a refused file
 * ends the request without a second dialog.
 */
#include "file_dialogs.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileDialog>
#include <algorithm>

#include "desktop_portal.h"
#include "file_names.h"
#include "portal_file_chooser.h"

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
  // Built in the order of request.filters, so a position in one list is the same entry in the
  // other.
  for (const FileFilter& filter : request.filters) filters << QtNameFilter(filter);
  dialog.setNameFilters(filters);
  // The extension added to a bare name follows the chosen filter.
  const auto followFilter = [&](const QString& filter) {
    dialog.setDefaultSuffix(FilterExtension(request, int(filters.indexOf(filter))));
  };
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, followFilter);
  // The signal comes only when a filter is picked, so the suffix for the initial one is set here.
  followFilter(dialog.selectedNameFilter());
  dialog.setDirectory(request.folder.empty() ? QDir::current() : QDir(DisplayName(request.folder)));
  if (!request.initialName.isEmpty()) dialog.selectFile(request.initialName);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  // A filter that is not in the list gives -1, which becomes 0, the first entry.
  return ChosenFile{ChosenFileBytes(files.first()),
                    std::max(0, int(filters.indexOf(dialog.selectedNameFilter())))};
}

// The document portal's folder, where the files it shares show.
std::string DocumentFolder() {
  // With /run/user/1000 this gives /run/user/1000/doc; without the variable, an empty string.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return runtime.isEmpty() ? std::string() : NameBytes(runtime) + "/doc";
}

DialogAnswer RunDialog(QWidget* owner, const FileDialogRequest& request,
                       QFileDialog::AcceptMode mode) {
  const bool saving = mode == QFileDialog::AcceptSave;
  const QString choice = qEnvironmentVariable(kFileDialogVariable);
  // The value qt skips the bus altogether; any other value is weighed together with the portal's
  // chooser version.
  if (choice != QLatin1String("qt")) {
    QDBusConnection bus = SessionBus(QStringLiteral("files"));
    if (FileDialogKindFor(choice, PortalFileChooserVersion(bus)) == FileDialogKind::kPortal) {
      const PortalAnswer answer =
          AskPortalFileChooser(bus, owner ? owner : QApplication::activeWindow(), request, saving);
      switch (answer.outcome) {
        case PortalAnswer::Outcome::kChosen: {
          PortalFile file = PortalChosenFile(answer.uri, DocumentFolder(), saving);
          // A refusal carries its text and no file, which tells it from a cancel, where both are
          // empty.
          if (!file.refusal.isEmpty()) return {std::nullopt, file.refusal};
          return {
              ChosenFile{std::move(file.path), PortalFilterIndex(request.filters, answer.filter)},
              {}};
        }
        case PortalAnswer::Outcome::kCancelled:
          return {};
        case PortalAnswer::Outcome::kFailed:
          break;  // the portal showed nothing: Qt's dialog instead
      }
    }
  }
  return {RunFileDialog(owner, request, mode), {}};
}

}  // namespace

DialogAnswer OpenFileDialog(QWidget* owner, const FileDialogRequest& request) {
  return RunDialog(owner, request, QFileDialog::AcceptOpen);
}

DialogAnswer SaveFileDialog(QWidget* owner, const FileDialogRequest& request) {
  return RunDialog(owner, request, QFileDialog::AcceptSave);
}

QString QtNameFilter(const FileFilter& filter) {
  const QString patterns = filter.patterns.join(QLatin1Char(' '));
  // With the patterns *.mp4 and *.webm, the label "Video" becomes "Video (*.mp4 *.webm)", and a
  // label already ending that way is returned as it is.
  if (filter.label.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')'))) return filter.label;
  return filter.label + QStringLiteral(" (") + patterns + QLatin1Char(')');
}
