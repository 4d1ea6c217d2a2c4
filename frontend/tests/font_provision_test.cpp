// Provision of msmincho.ttc in the working directory.
#include "font_provision.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "dialog_test_support.h"
#include "korvatmail_dlg.h"

namespace {

class FontProvisionTest : public testing::Test {
 protected:
  FontProvisionTest() {
    std::filesystem::create_directories(fonts.path().string() + "/truetype/windows");
    testsupport::WriteText(fonts.path().string() + "/truetype/windows/msmincho.ttc",
                           "collection from fonts folder");
    testsupport::WriteText(fonts.path().string() + "/ipam.ttf", "default mincho");
  }
  testsupport::ScratchDir fonts;
  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
  FakePlatform platform;
};

TEST_F(FontProvisionTest, ReadableFontIsNeverTouched) {
  testsupport::WriteText("msmincho.ttc", "whatever is there");
  platform.fontsFolders = {fonts.path().string()};
  platform.minchoFile = fonts.path().string() + "/ipam.ttf";
  ProvideFont(platform);
  EXPECT_EQ(testsupport::ReadText("msmincho.ttc"), "whatever is there");
  EXPECT_TRUE(platform.copies.empty());
}

TEST_F(FontProvisionTest, MissingFontIsCopiedFromTheFontsFoldersFirst) {
  platform.fontsFolders = {work.path().string() + "/none", fonts.path().string()};
  platform.minchoFile = fonts.path().string() + "/ipam.ttf";
  ProvideFont(platform);
  EXPECT_EQ(testsupport::ReadText("msmincho.ttc"), "collection from fonts folder");
}

TEST_F(FontProvisionTest, WithoutACollectionTheDefaultMinchoIsCopied) {
  platform.fontsFolders = {fonts.path().string() + "/truetype/none"};
  platform.minchoFile = fonts.path().string() + "/ipam.ttf";
  ProvideFont(platform);
  EXPECT_EQ(testsupport::ReadText("msmincho.ttc"), "default mincho");
}

TEST_F(FontProvisionTest, PresentButUnreadableFontIsReplaced) {
  // A name that exists but does not open (root reads any mode bits).
  ASSERT_EQ(symlink("/nonexistent/msmincho.ttc", "msmincho.ttc"), 0);
  platform.minchoFile = fonts.path().string() + "/ipam.ttf";
  ProvideFont(platform);
  EXPECT_FALSE(std::filesystem::is_symlink("msmincho.ttc"));
  EXPECT_EQ(testsupport::ReadText("msmincho.ttc"), "default mincho");
}

TEST_F(FontProvisionTest, NoFontAnywhereLeavesNothingAndReportsNothing) {
  ProvideFont(platform);
  EXPECT_FALSE(Exists("msmincho.ttc"));
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(FontProvisionTest, DialogProvidesTheFontBeforeItIsShown) {
  platform.minchoFile = fonts.path().string() + "/ipam.ttf";
  CKorvatmailDlg dlg(platform);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(testsupport::ReadText("msmincho.ttc"), "default mincho");
}

TEST(FontLookupTest, SystemFontsGiveAJapaneseMinchoFace) {
  QtPlatform platform;
  const std::string file = platform.DefaultMinchoFile();
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
  EXPECT_FALSE(platform.FontsFolders().empty());
}

}  // namespace
