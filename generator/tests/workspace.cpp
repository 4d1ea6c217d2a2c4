/*
 * Copies the stock files into a test's folder, under the names the program's own contract header
 * gives them, and runs the built program there through RunProgram.
 */
#include "workspace.h"

#include "clipfile/contract.h"

namespace fs = std::filesystem;

namespace testsupport {

void CopyWorkspace(const fs::path& dir) {
  for (const char* name : {FontFileName, TemplateFileName, SoundFileName, StockFaceFileName}) {
    fs::copy_file(fs::path(DASEL_WORKSPACE_DIR) / name, dir / name,
                  fs::copy_options::overwrite_existing);
  }
}

ProgramResult RunDaselvideo(const fs::path& dir, const std::vector<std::string>& args,
                            unsigned long fileSizeLimit) {
  // RunProgram expects the program itself as the first element.
  std::vector<std::string> argv{DASELVIDEO_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(dir, argv, fileSizeLimit);
}

}  // namespace testsupport
