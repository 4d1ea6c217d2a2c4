// The export's code (FFmpeg and the encoders) is a module the dialog loads at
// its first export, so that the dialog starts without it. In the dialog,
// daselexport::ExportClip (export_clip.h) goes through the module found
// beside the program; the export_clip.h types and FormatForPath need no
// module.
#pragma once

#include <filesystem>
#include <mutex>
#include <stop_token>

#include "export_clip.h"
#include "export_module.h"

// The export module in one file, loaded at the first Export and kept for the
// rest of the process (FFmpeg is not made to be unloaded). Export may be
// called from any thread.
class ExportModule {
 public:
  explicit ExportModule(std::filesystem::path file) : file_(std::move(file)) {}

  // As daselexport::ExportClip. A module that is missing, does not load or is
  // of another build gives Failed, with a message saying so in Japanese; the
  // next call tries again.
  daselexport::ExportResult Export(const std::filesystem::path& input,
                                   const std::filesystem::path& output,
                                   daselexport::ExportFormat format,
                                   const daselexport::ProgressCallback& progress,
                                   std::stop_token stop);

 private:
  const std::filesystem::path file_;
  std::mutex loading_;
  const daselexport::ExportModuleTable* table_ = nullptr;
};

// The module of the program's exports: by default the one installed with the
// programs, found from the running program's folder (which needs the
// application object). A program kept elsewhere, as the test programs are,
// names its module once before the first export.
ExportModule& ProgramExportModule();
void SetProgramExportModule(const std::filesystem::path& file);
