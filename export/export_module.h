// The export as a loadable module, for a program that should not load
// FFmpeg and the encoders before it exports: the dialog. The module holds the
// export's code and FFmpeg; its one exported symbol is the C function named
// by kExportModuleEntry, which returns the table below.
//
// The module and the program that loads it are built together, so the table
// may carry C++ types; kExportModuleVersion still tells a module of another
// build from a matching one.
#pragma once

#include <stop_token>

#include "export_clip.h"

namespace daselexport {

// Raised whenever the table or the types in it change.
inline constexpr int kExportModuleVersion = 1;

// The module's file name; the build puts it in a folder of its own, found
// from the programs' folder.
inline constexpr char kExportModuleFileName[] = "libdaselexport_module.so";

struct ExportModuleTable {
  int version;  // kExportModuleVersion of the module's build
  ExportResult (*exportClip)(const std::filesystem::path& input,
                             const std::filesystem::path& output, ExportFormat format,
                             const ProgressCallback& progress, std::stop_token stop);
};

// The entry's name and type. The first call also keeps FFmpeg's own messages
// off standard error (SilenceCodecLog): the loader reports failures itself.
inline constexpr char kExportModuleEntry[] = "daselexport_module_table";
using ExportModuleEntry = const ExportModuleTable* (*)();

}  // namespace daselexport
