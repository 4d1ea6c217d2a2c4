// Looking up the stock files and the font.
#include "stock_paths.h"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "install_layout.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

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

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
struct ConfigDeleter {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
using Config = std::unique_ptr<FcConfig, ConfigDeleter>;

}  // namespace

std::string ProgramFolder() {
  const std::unique_ptr<char, decltype(&std::free)> self(::realpath("/proc/self/exe", nullptr),
                                                         &std::free);
  if (!self) return {};
  const std::string path(self.get());
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string DataFolderOf(const std::string& programFolder) {
  return programFolder + "/" + DataFolderFromProgram;
}

StockPaths FindStockPaths(const std::string& programFolder) {
  StockPaths paths;
  if (programFolder.empty()) return paths;
  const std::string dataFolder = DataFolderOf(programFolder);
  if (!IsFolder(dataFolder)) return paths;
  paths.templatePicture = Choose(TemplateFileName, dataFolder);
  paths.sound = Choose(SoundFileName, dataFolder);
  if (!Exists(FontFileName)) {
    const std::string mincho = FindMinchoFont();
    if (!mincho.empty()) paths.font = mincho;
  }
  return paths;
}

std::string FindMinchoFont() {
  // A configuration of its own, released when the lookup is done: nothing of
  // fontconfig's stays behind for the rest of the run.
  const Config config(FcInitLoadConfigAndFonts());
  if (!config) return {};
  Pattern request(FcNameParse(reinterpret_cast<const FcChar8*>("IPAMincho:style=Regular")));
  if (!request) return {};
  FcConfigSubstitute(config.get(), request.get(), FcMatchPattern);
  FcDefaultSubstitute(request.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(config.get(), request.get(), &result));
  if (!match) return {};
  // fontconfig always offers some face: take it only when it is IPA Mincho.
  bool isMincho = false;
  FcChar8* family = nullptr;
  for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    if (std::string_view(reinterpret_cast<const char*>(family)) == "IPAMincho") isMincho = true;
  }
  FcChar8* file = nullptr;
  if (!isMincho || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return {};
  return reinterpret_cast<const char*>(file);
}
