// The one way to find the message's font: the working folder, then
// fontconfig.
#include "clipfile/font_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clipfile/contract.h"
#include "clipfile/tests/scratch_fontconfig.h"
#include "test_support/scratch.h"

namespace {

using testsupport::ScratchDir;
using testsupport::WorkingDir;

TEST(FontLookupTest, TheWorkingFolderComesFirstThenFontconfig) {
  const std::string mincho = FindMinchoFont();
  ASSERT_FALSE(mincho.empty()) << "fontconfig knows no Mincho face (install fonts-ipafont-mincho)";
  EXPECT_TRUE(std::filesystem::is_regular_file(mincho)) << mincho;

  ScratchDir dir;
  WorkingDir in(dir.path());
  EXPECT_EQ(LocateFont(), mincho);
  testsupport::WriteText(FontFileName, "a font");
  EXPECT_EQ(LocateFont(), FontFileName);
}

// Which face fontconfig gives for the fonts of a folder.
struct FolderCase {
  const char* name;
  // Each font put into the folder: the file it is a copy of (nullptr: a file
  // that is no font) and its name there.
  std::vector<std::pair<const char*, std::string>> fonts;
  std::string expected;  // the name of the one taken; empty: none
};

void PrintTo(const FolderCase& c, std::ostream* out) {
  *out << c.name;
}

class FontFolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(FontFolderTest, FindMinchoFontTakesTheAgreedNameThenIpaMinchoThenAJapaneseFace) {
  const FolderCase& c = GetParam();
  ASSERT_EQ(fonttest::MissingFaces(), "") << "install the packages of the faces named";
  fonttest::ScratchFontconfig fontconfig;
  for (const auto& [source, name] : c.fonts) {
    if (source != nullptr) {
      fontconfig.Add(source, name);
    } else {
      std::filesystem::create_directories((fontconfig.fonts() / name).parent_path());
      testsupport::WriteText(fontconfig.fonts() / name, "not a font");
    }
  }
  const std::string found = FindMinchoFont();
  EXPECT_EQ(found, c.expected.empty() ? "" : (fontconfig.fonts() / c.expected).string());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FontFolderTest,
    testing::Values(
        // Whatever face it holds, and wherever in the folder it lies.
        FolderCase{
            "AFileOfTheAgreedNameComesFirst",
            {{fonttest::kIpaMincho, "ipam.ttf"}, {fonttest::kIpaGothic, "windows/MSMincho.TTC"}},
            "windows/MSMincho.TTC"},
        FolderCase{
            "OfTwoSuchFilesTheFirstPathIsTaken",
            {{fonttest::kIpaGothic, "b/msmincho.ttc"}, {fonttest::kIpaGothic, "a/msmincho.ttc"}},
            "a/msmincho.ttc"},
        FolderCase{"ThenIpaMincho",
                   {{fonttest::kIpaGothic, "ipag.ttf"}, {fonttest::kIpaMincho, "ipam.ttf"}},
                   "ipam.ttf"},
        FolderCase{"AFileOfThatNameThatIsNoFontIsPassedOver",
                   {{nullptr, "msmincho.ttc"}, {fonttest::kIpaMincho, "ipam.ttf"}},
                   "ipam.ttf"},
        FolderCase{"ThenAFaceThatCoversJapanese", {{fonttest::kIpaGothic, "ipag.ttf"}}, "ipag.ttf"},
        FolderCase{"NoJapaneseFaceGivesNone", {{fonttest::kDejaVuSans, "DejaVuSans.ttf"}}, ""}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

}  // namespace
