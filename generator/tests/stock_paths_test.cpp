// Where the generator looks for its stock files and its font: in a
// workspace only the working directory; installed, its data folder and
// the Mincho font fontconfig knows for what the working directory lacks.
#include "stock_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clipfile/font_lookup.h"
#include "workspace.h"

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::WorkingDir;
using testsupport::WriteFile;

namespace {

// An installed tree (bin/ and its data folder) and an empty working directory.
class StockPathsTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_directories(DataFolderOf(bin()));
  }
  std::string bin() const { return (tree_ / "bin").string(); }
  std::string data(const char* name) const { return DataFolderOf(bin()) + "/" + name; }
  void Put(const std::string& path) { WriteFile(path, {'x'}); }

  ScratchDir tree_;
  ScratchDir work_;
  WorkingDir inWork_{work_.path()};
};

TEST_F(StockPathsTest, DataFolderIsShareBesideBin) {
  EXPECT_EQ(fs::weakly_canonical(DataFolderOf(bin())), tree_ / "share" / "daselvideo");
}

TEST_F(StockPathsTest, InstalledTakesWhatTheWorkingDirectoryLacks) {
  Put(data(TemplateFileName));
  Put(data(SoundFileName));
  const StockPaths paths = FindStockPaths(bin());
  EXPECT_EQ(paths.templatePicture, data(TemplateFileName));
  EXPECT_EQ(paths.sound, data(SoundFileName));
  const std::string mincho = FindMinchoFont();
  ASSERT_FALSE(mincho.empty())
      << "no Mincho font through fontconfig (install fonts-ipafont-mincho)";
  EXPECT_EQ(paths.font, mincho);
}

TEST_F(StockPathsTest, WorkingDirectoryComesFirst) {
  for (const char* name : {TemplateFileName, SoundFileName}) Put(data(name));
  for (const char* name : {TemplateFileName, SoundFileName, FontFileName}) Put(name);
  const StockPaths paths = FindStockPaths(bin());
  EXPECT_EQ(paths.templatePicture, TemplateFileName);
  EXPECT_EQ(paths.sound, SoundFileName);
  EXPECT_EQ(paths.font, FontFileName);
}

TEST_F(StockPathsTest, FileMissingEverywhereKeepsItsName) {
  Put(data(SoundFileName));
  const StockPaths paths = FindStockPaths(bin());
  EXPECT_EQ(paths.templatePicture, TemplateFileName);
  EXPECT_EQ(paths.sound, data(SoundFileName));
}

// A program that is not installed (the build's workspace) reads the
// working directory only, also for the font.
TEST_F(StockPathsTest, WithoutDataFolderNothingChanges) {
  fs::remove_all(DataFolderOf(bin()));
  for (const std::string& folder : {bin(), std::string()}) {
    const StockPaths paths = FindStockPaths(folder);
    EXPECT_EQ(paths.templatePicture, TemplateFileName);
    EXPECT_EQ(paths.sound, SoundFileName);
    EXPECT_EQ(paths.font, FontFileName);
  }
}

TEST(ProgramFolderTest, IsTheFolderOfTheRunningProgram) {
  EXPECT_EQ(fs::path(ProgramFolder()), fs::canonical("/proc/self/exe").parent_path());
}

}  // namespace
