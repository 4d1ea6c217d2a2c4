#include "dialog_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <filesystem>

namespace fs = std::filesystem;

bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

void InstallStandIn(const std::string& folder) {
  const std::string target = folder + "/daselvideo";
  fs::copy_file(STANDIN_GENERATOR, target, fs::copy_options::overwrite_existing);
  chmod(target.c_str(), 0755);
}

std::vector<std::string> StandInArguments(const std::string& folder) {
  const std::string bytes = testsupport::ReadText(folder + "/standin-args.bin");
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(bytes.substr(start, end - start));
  return args;
}

void CopyWorkspaceWithGenerator(const std::string& folder) {
  for (const char* name : {"daselvideo", "dasel.bmp", "dasel.wav", "face.bmp", "msmincho.ttc"}) {
    std::error_code error;
    fs::copy_file(fs::path(DASEL_WORKSPACE_DIR) / name, fs::path(folder) / name,
                  fs::copy_options::overwrite_existing, error);
  }
}

bool RealGeneratorWorks() {
  static const bool works = [] {
    testsupport::ScratchDir dir;
    CopyWorkspaceWithGenerator(dir.path().string());
    const testsupport::ProgramResult run =
        testsupport::RunProgram(dir.path(), {(dir / "daselvideo").string(), "-o", "probe.avi"});
    return run.exitCode == 0 && testsupport::ReadFile(dir / "probe.avi").size() > 1000000;
  }();
  return works;
}

void TypeText(QWidget* widget, const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, length), Qt::NoModifier);
    i += length - 1;
  }
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value) : name_(name) {
  qputenv(name, value);
}

ScopedEnv::~ScopedEnv() {
  qunsetenv(name_);
}

void WhenModalWidget(const char* className, std::function<void(QWidget*)> action) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, className, action] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->inherits(className)) return;
    timer->stop();
    timer->deleteLater();
    action(modal);
  });
  timer->start();
}

ProcessResult FakePlatform::RunProcess(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::string& workDir) {
  ++runs;
  // Once: the hook may start another run, which must not call it again.
  std::function<void()> hook = std::move(whileRunning);
  whileRunning = nullptr;
  if (hook) hook();
  return real_.RunProcess(program, args, workDir);
}

bool FakePlatform::CopyFile(const std::string& from, const std::string& to) {
  copies.emplace_back(from, to);
  return !failCopies && real_.CopyFile(from, to);
}

std::optional<std::string> FakePlatform::OpenFileDialog(QWidget*,
                                                        const FileDialogRequest& request) {
  openRequests.push_back(request);
  if (!dialogMovesTo.empty()) real_.SetCurrentDirectory(dialogMovesTo);
  return dialogAnswer;
}

std::optional<ChosenFile> FakePlatform::SaveFileDialog(QWidget*, const FileDialogRequest& request) {
  saveRequests.push_back(request);
  if (!dialogMovesTo.empty()) real_.SetCurrentDirectory(dialogMovesTo);
  if (!dialogAnswer) return std::nullopt;
  return ChosenFile{*dialogAnswer, dialogFilter};
}

daselexport::ExportResult FakePlatform::ExportClip(QWidget* owner, const std::string& from,
                                                   const std::string& to,
                                                   daselexport::ExportFormat format) {
  exports.push_back({from, to, format});
  if (exportResult) return *exportResult;
  if (exporter) return ExportWithProgress(owner, from, to, format, exporter);
  return real_.ExportClip(owner, from, to, format);
}
