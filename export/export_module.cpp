// The export module's entry: the only symbol the module exports.
#include "export_module.h"

#include <string_view>

namespace {

const daselexport::ExportModuleTable kTable{daselexport::kExportModuleVersion,
                                            &daselexport::ExportClip};

}  // namespace

extern "C" __attribute__((visibility("default"))) const daselexport::ExportModuleTable*
daselexport_module_table() {
  static const bool silenced = (daselexport::SilenceCodecLog(), true);
  (void)silenced;
  return &kTable;
}

// The name the loader looks up is this function's.
static_assert(std::string_view(daselexport::kExportModuleEntry) == "daselexport_module_table");
