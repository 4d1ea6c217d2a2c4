// Provision of msmincho.ttc in the working directory.
#include "font_provision.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "korvatmail_dlg.h"
#include "test_support.h"

namespace {

class FontProvisionTest : public testing::Test {
 protected:
  FontProvisionTest() {
    std::filesystem::create_directories(fonts.Path() + "/truetype/windows");
    WriteFile(fonts.Path() + "/truetype/windows/msmincho.ttc", "collection from fonts folder");
    WriteFile(fonts.Path() + "/ipam.ttf", "default mincho");
    // ScratchDir made last is the working directory.
  }
  ScratchDir fonts;
  ScratchDir work;
  FakePlatform platform;
};

TEST_F(FontProvisionTest, ReadableFontIsNeverTouched) {
  WriteFile("msmincho.ttc", "whatever is there");
  platform.fontsFolders = {fonts.Path()};
  platform.minchoFile = fonts.Path() + "/ipam.ttf";
  ProvideFont(platform);
  EXPECT_EQ(ReadFile("msmincho.ttc"), "whatever is there");
  EXPECT_TRUE(platform.copies.empty());
}

TEST_F(FontProvisionTest, MissingFontIsCopiedFromTheFontsFoldersFirst) {
  platform.fontsFolders = {work.Path() + "/none", fonts.Path()};
  platform.minchoFile = fonts.Path() + "/ipam.ttf";
  ProvideFont(platform);
  EXPECT_EQ(ReadFile("msmincho.ttc"), "collection from fonts folder");
}

TEST_F(FontProvisionTest, WithoutACollectionTheDefaultMinchoIsCopied) {
  platform.fontsFolders = {fonts.Path() + "/truetype/none"};
  platform.minchoFile = fonts.Path() + "/ipam.ttf";
  ProvideFont(platform);
  EXPECT_EQ(ReadFile("msmincho.ttc"), "default mincho");
}

TEST_F(FontProvisionTest, PresentButUnreadableFontIsReplaced) {
  // A name that exists but does not open (root reads any mode bits).
  ASSERT_EQ(symlink("/nonexistent/msmincho.ttc", "msmincho.ttc"), 0);
  platform.minchoFile = fonts.Path() + "/ipam.ttf";
  ProvideFont(platform);
  EXPECT_FALSE(std::filesystem::is_symlink("msmincho.ttc"));
  EXPECT_EQ(ReadFile("msmincho.ttc"), "default mincho");
}

TEST_F(FontProvisionTest, NoFontAnywhereLeavesNothingAndReportsNothing) {
  ProvideFont(platform);
  EXPECT_FALSE(Exists("msmincho.ttc"));
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(FontProvisionTest, DialogProvidesTheFontBeforeItIsShown) {
  platform.minchoFile = fonts.Path() + "/ipam.ttf";
  CKorvatmailDlg dlg(platform);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(ReadFile("msmincho.ttc"), "default mincho");
}

TEST(FontLookupTest, SystemFontsGiveAJapaneseMinchoFace) {
  QtPlatform platform;
  const std::string file = platform.DefaultMinchoFile();
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
  EXPECT_FALSE(platform.FontsFolders().empty());
}

}  // namespace
