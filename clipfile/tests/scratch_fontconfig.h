// A fontconfig configuration of its own for a test: one scratch font folder
// and a scratch cache, named by FONTCONFIG_FILE while the object lives. Every
// lookup that loads a configuration of its own (FindMinchoFont) sees only
// the fonts put into the folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "test_support/scratch.h"

namespace fonttest {

// Debian's files of the faces the tests put into the folder.
inline constexpr const char* kIpaMincho = "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf";
inline constexpr const char* kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
inline constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Which of them is missing, with its package, or empty.
inline std::string MissingFaces() {
  std::string missing;
  if (!std::filesystem::is_regular_file(kIpaMincho)) missing += " fonts-ipafont-mincho";
  if (!std::filesystem::is_regular_file(kIpaGothic)) missing += " fonts-ipafont-gothic";
  if (!std::filesystem::is_regular_file(kDejaVuSans)) missing += " fonts-dejavu-core";
  return missing;
}

class ScratchFontconfig {
 public:
  ScratchFontconfig() {
    std::filesystem::create_directories(fonts());
    testsupport::WriteText(dir_ / "fonts.conf",
                           "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                           "<fontconfig><dir>" +
                               fonts().string() + "</dir><cachedir>" + (dir_ / "cache").string() +
                               "</cachedir></fontconfig>\n");
    if (const char* before = std::getenv("FONTCONFIG_FILE")) before_ = before;
    ::setenv("FONTCONFIG_FILE", (dir_ / "fonts.conf").c_str(), 1);
  }
  ~ScratchFontconfig() {
    if (before_) {
      ::setenv("FONTCONFIG_FILE", before_->c_str(), 1);
    } else {
      ::unsetenv("FONTCONFIG_FILE");
    }
  }
  ScratchFontconfig(const ScratchFontconfig&) = delete;
  ScratchFontconfig& operator=(const ScratchFontconfig&) = delete;

  std::filesystem::path fonts() const { return dir_ / "fonts"; }

  // Copies source into the font folder as name (which may hold a subfolder);
  // returns where it went.
  std::filesystem::path Add(const std::filesystem::path& source, const std::string& name) {
    const std::filesystem::path to = fonts() / name;
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(source, to);
    return to;
  }

 private:
  testsupport::ScratchDir dir_;
  std::optional<std::string> before_;
};

}  // namespace fonttest
