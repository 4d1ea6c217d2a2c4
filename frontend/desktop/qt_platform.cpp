#include "qt_platform.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDrag>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <cstdlib>
#include <filesystem>

#include "announce.h"
#include "clipfile/font_lookup.h"
#include "dialog_font.h"
#include "export_progress.h"
#include "file_copy.h"
#include "file_dialogs.h"
#include "file_names.h"
#include "mail_routes.h"
#include "process_runner.h"

namespace {

// The window that what the session asks for shows over: the modal dialog in
// front (the main dialog itself, run modally, or one it opened), else the
// active window, else the program's one window that is shown.
QWidget* WindowInFront() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible() && !top->parentWidget()) return top;
  return nullptr;
}

}  // namespace

QtPlatform::QtPlatform(std::string ownFolder) : ownFolder_(std::move(ownFolder)) {
  if (ownFolder_.empty()) ownFolder_ = NameBytes(QCoreApplication::applicationDirPath());
}

ProcessResult QtPlatform::RunProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& workDir, std::chrono::milliseconds limit,
                                     std::stop_token stop) {
  std::optional<std::string> found = LocateProgram(program, ownFolder_, ProgramSearchPath());
  if (!found) return {};
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return SpawnAndWait(*found, argv, workDir, limit, std::move(stop));
}

std::string QtPlatform::DefaultMinchoFile() {
  return FindMinchoFont();
}

QFont QtPlatform::DialogFont(int pointSize) {
  return JapaneseDialogFont(pointSize);
}

std::optional<std::string> QtPlatform::CopyFile(const std::string& from, const std::string& to) {
  return CopyFileReplacing(from, to);
}

std::optional<std::string> QtPlatform::OpenFileDialog(const FileDialogRequest& request) {
  DialogAnswer answer = ::OpenFileDialog(WindowInFront(), request);
  if (!answer.refusal.isEmpty())
    MessageBox(answer.refusal, QCoreApplication::applicationName(), {});
  if (!answer.chosen) return std::nullopt;
  return std::move(answer.chosen->path);
}

std::optional<ChosenFile> QtPlatform::SaveFileDialog(const FileDialogRequest& request) {
  DialogAnswer answer = ::SaveFileDialog(WindowInFront(), request);
  if (!answer.refusal.isEmpty())
    MessageBox(answer.refusal, QCoreApplication::applicationName(), {});
  return std::move(answer.chosen);
}

daselexport::ExportResult QtPlatform::ExportClip(const std::string& from, const std::string& to,
                                                 daselexport::ExportFormat format) {
  return ExportWithProgress(WindowInFront(), from, to, format);
}

void QtPlatform::MessageBox(const QString& text, const QString& caption, const QString& detail) {
  // Plain text throughout: the texts carry file names and the generator's
  // output, which must show as typed and never as markup or a link.
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, WindowInFront());
  box.setTextFormat(Qt::PlainText);
  box.setInformativeText(detail);
  for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  box.exec();
}

bool QtPlatform::Confirm(const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No,
                  WindowInFront());
  box.setDefaultButton(QMessageBox::No);
  box.setTextFormat(Qt::PlainText);
  for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  return box.exec() == QMessageBox::Yes;
}

void QtPlatform::Announce(const QString& text, NewsKind kind) {
  AnnounceToScreenReader(text, kind == NewsKind::kState);
}

bool QtPlatform::OpenFolder(const std::string& folder) {
  // xdg-open from PATH, which stays while the file manager it started runs;
  // where there is none, Qt's own way.
  std::error_code error;
  // Absolute, so that no name is taken for an option.
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  const std::optional<std::string> open = FindInPath("xdg-open", ProgramSearchPath());
  if (open && !error)
    return StartProcess(*open, {*open, absolute.string()}, {}, ChildOutput::kDiscard,
                        [](const ProcessResult&) {});
  return QDesktopServices::openUrl(QUrl::fromLocalFile(DisplayName(folder)));
}

void QtPlatform::ComposeMail(const std::string& file, const QString& subject,
                             std::function<void(const MailHandOver&)> done) {
  ComposeMailThrough(
      MailDesktop::Current(), file, subject,
      [this](const std::string& folder) { return OpenFolder(folder); }, std::move(done));
}

void QtPlatform::StartDrag(QMimeData* data) {
  // Qt deletes the drag once it is over.
  QWidget* window = WindowInFront();
  auto* drag = new QDrag(window ? static_cast<QObject*>(window) : qApp);
  drag->setMimeData(data);
  drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void QtPlatform::EndDrag() {
  // Ends the platform's drag loop, also one that waits for a drop target to
  // finish the drop; nothing when no drag is under way.
  QDrag::cancel();
}

std::string QtPlatform::CurrentDirectory() {
  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  return error ? std::string() : current.string();
}

bool QtPlatform::SetCurrentDirectory(const std::string& path) {
  return !path.empty() && chdir(path.c_str()) == 0;
}
