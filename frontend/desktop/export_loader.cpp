/*
 * Loads the export module with dlopen at the first export and forwards calls to the function table
 * it hands out. ExportClip goes through one process-wide ExportModule, which is created on first
 * use unless SetProgramExportModule has put one there. Load failures come back as a Failed result
 * with a Japanese message.
 */
#include "export_loader.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <memory>

#ifndef DASEL_MODULE_FROM_BIN
#error "DASEL_MODULE_FROM_BIN must be defined by the build"
#endif

namespace {

daselexport::ExportResult LoadFailure(const std::filesystem::path& file, const QString& why) {
  // Both arguments go in with one arg call, so a %2 inside the file name is not taken for a
  // placeholder.
  const QString text = QStringLiteral("MP4・WebM の書き出し機能 (%1) を読み込めませんでした。%2")
                           .arg(QFile::decodeName(QByteArray::fromStdString(file.string())), why);
  return {daselexport::ExportStatus::Failed, text.toStdString()};
}

// dlerror clears the error as it returns it, so this gets the reason only once per failure.
QString DlError() {
  const char* error = dlerror();
  return error ? QString::fromLocal8Bit(error) : QString();
}

std::mutex g_programModuleLock;
std::unique_ptr<ExportModule> g_programModule;

}  // namespace

daselexport::ExportResult ExportModule::Export(const std::filesystem::path& input,
                                               const std::filesystem::path& output,
                                               daselexport::ExportFormat format,
                                               const daselexport::ProgressCallback& progress,
                                               std::stop_token stop) {
  const daselexport::ExportModuleTable* table = nullptr;
  {
    // Held only while loading: concurrent first calls load once, and a long export does not hold
    // up another thread's.
    std::lock_guard lock(loading_);
    if (!table_) {
      // Never closed: the handle lives as long as the process.
      void* handle = dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
      // With RTLD_NOW an unresolved function fails here, not in the middle of an export.
      if (!handle) return LoadFailure(file_, DlError());
      const auto entry = reinterpret_cast<daselexport::ExportModuleEntry>(
          dlsym(handle, daselexport::kExportModuleEntry));
      if (!entry) return LoadFailure(file_, DlError());
      const daselexport::ExportModuleTable* loaded = entry();
      // The version is compared before exportClip is read, and table_ is set only after every
      // check, so a failed load stays null and is retried.
      if (!loaded || loaded->version != daselexport::kExportModuleVersion || !loaded->exportClip)
        return LoadFailure(file_, QStringLiteral("このプログラムとは別の版のものです。"));
      table_ = loaded;
    }
    table = table_;
  }
  return table->exportClip(input, output, format, progress, stop);
}

ExportModule& ProgramExportModule() {
  std::lock_guard lock(g_programModuleLock);
  if (!g_programModule) {
    const std::filesystem::path bin =
        QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
    // The path is normalized as text: /opt/x/bin with ../lib would become /opt/x/lib, without
    // following symbolic links.
    g_programModule = std::make_unique<ExportModule>(
        (bin / DASEL_MODULE_FROM_BIN / daselexport::kExportModuleFileName).lexically_normal());
  }
  return *g_programModule;
}

void SetProgramExportModule(const std::filesystem::path& file) {
  std::lock_guard lock(g_programModuleLock);
  // This destroys the module set before, along with any reference ProgramExportModule returned for
  // it.
  g_programModule = std::make_unique<ExportModule>(file);
}

namespace daselexport {

// The dialog's ExportClip: the module's.
ExportResult ExportClip(const std::filesystem::path& input, const std::filesystem::path& output,
                        ExportFormat format, const ProgressCallback& progress,
                        std::stop_token stop) {
  return ProgramExportModule().Export(input, output, format, progress, stop);
}

}  // namespace daselexport
