/*
 * Support code for the dialog tests: it prepares a workspace folder with the files a clip needs,
 * checks once that the real generator can make a clip there, and drives widgets by typed keys and
 * by a timer that waits for a modal window. FakePlatform stands between the dialog and the system,
 * and its members realMail and exporter choose between real and substitute behaviour for mail and
 * export.
 */
#include "dialog_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <filesystem>

#include "clipfile/contract.h"
#include "korvatmail_dlg.h"
#include "mail_routes.h"
#include "preview_window.h"

namespace fs = std::filesystem;

testing::AssertionResult CopyWorkspaceWithGenerator(const std::string& folder) {
  std::string missing;
  // A failed copy doesn't end the loop, so one failure message names every file that could not be
  // copied, each with its reason.
  for (const char* name :
       {GeneratorName, TemplateFileName, SoundFileName, StockFaceFileName, FontFileName}) {
    std::error_code error;
    const fs::path from = fs::path(DASEL_WORKSPACE_DIR) / name;
    fs::copy_file(from, fs::path(folder) / name, fs::copy_options::overwrite_existing, error);
    if (error) missing += "\n  " + from.string() + ": " + error.message();
  }
  if (missing.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the build's workspace lacks files (build the daselvideo "
                                        "target and the stock files):"
                                     << missing;
}

testing::AssertionResult RealGeneratorWorks() {
  // The static local runs the generator on the first call only; later calls in the same process
  // get the stored result, even if it was a failure.
  static const testing::AssertionResult works = []() -> testing::AssertionResult {
    testsupport::ScratchDir dir;
    const testing::AssertionResult copied = CopyWorkspaceWithGenerator(dir.path().string());
    if (!copied) return copied;
    const testsupport::ProgramResult run =
        testsupport::RunProgram(dir.path(), {(dir / GeneratorName).string(), "-o", "probe.avi"});
    const size_t size = testsupport::ReadFile(dir / "probe.avi").size();
    if (run.exitCode == 0 && size > 1000000) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "the real generator made no clip in a copy of the workspace: exit status "
           << run.exitCode << ", a clip of " << size << " bytes, output \"" << run.output
           << run.errors << "\"";
  }();
  return works;
}

void TypeText(QWidget* widget, const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A character outside the basic plane takes two UTF-16 units and must go out as one key event.
    // For a letter followed by an emoji, size is 3: i=0 sends one unit, i=1 sends two and moves on
    // to 2, and the loop ends at 3.
    const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, length), Qt::NoModifier);
    i += length - 1;
  }
}

// Returns at once, so call it before the step that opens the modal window, whose event loop then
// fires the timer. className is kept as a bare pointer and must stay valid until a match.
void WhenModalWidget(const char* className, std::function<void(QWidget*)> action) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, className, action] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->inherits(className)) return;
    // Stopped before the action, which may run an event loop itself and would otherwise be entered
    // again by the next tick.
    timer->stop();
    timer->deleteLater();
    action(modal);
  });
  timer->start();
}

void FakePlatform::ComposeMail(const std::string& file, const QString& subject,
                               std::function<void(const MailHandOver&)> done) {
  if (!realMail) {
    SessionFakePlatform::ComposeMail(file, subject, std::move(done));
    return;
  }
  mails.push_back({file, subject});
  // The real routes, with the folder's opening recorded.
  ComposeMailThrough(
      MailDesktop::Current(), file, subject,
      [this](const std::string& folder) { return OpenFolder(folder); }, std::move(done));
}

daselexport::ExportResult FakePlatform::RealExport(const std::string& from, const std::string& to,
                                                   daselexport::ExportFormat format) {
  // A set exporter takes the place of the real platform's export.
  if (exporter) return ExportWithProgress(nullptr, from, to, format, exporter);
  return real_.ExportClip(from, to, format);
}

PreviewWindow* PreviewOf(const CKorvatmailDlg& dlg) {
  // Searches the dialog's children recursively and gives null when there is no preview.
  return dlg.findChild<PreviewWindow*>();
}
