// Looking up the stock files and the font.
#include "stock_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "clipfile/font_lookup.h"
#include "install_layout.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// stat follows links, so a link to a folder counts as one; a path that cannot be reached counts as
// none.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The working directory's file, else the data folder's when it is there.
std::string Choose(const char* name, const std::string& dataFolder) {
  if (Exists(name)) return name;
  const std::string installed = dataFolder + "/" + name;
  return Exists(installed) ? installed : name;
}

}  // namespace

std::string ProgramFolder() {
  // With a null second argument realpath allocates the result itself, so it has to go back through
  // free and not delete.
  const std::unique_ptr<char, decltype(&std::free)> self(::realpath("/proc/self/exe", nullptr),
                                                         &std::free);
  if (!self) return {};
  const std::string path(self.get());
  // For /usr/bin/gen the last slash is at 8 and the folder is /usr/bin, without a slash at its
  // end; DataFolderOf adds one.
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string DataFolderOf(const std::string& programFolder) {
  return programFolder + "/" + DataFolderFromProgram;
}

StockPaths FindStockPaths(const std::string& programFolder) {
  StockPaths paths;
  // Joined to an empty folder the data path would start at the root, so the default names are
  // returned first.
  if (programFolder.empty()) return paths;
  const std::string dataFolder = DataFolderOf(programFolder);
  if (!IsFolder(dataFolder)) return paths;
  paths.templatePicture = Choose(TemplateFileName, dataFolder);
  paths.sound = Choose(SoundFileName, dataFolder);
  const std::string font = LocateFont();
  if (!font.empty()) paths.font = font;
  return paths;
}
