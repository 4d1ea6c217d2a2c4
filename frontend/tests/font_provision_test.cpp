// Provision of msmincho.ttc in the work folder.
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
  std::string Font() const { return (work / "msmincho.ttc").string(); }
  void Provide() { ProvideFont(platform, work.path().string()); }

  testsupport::ScratchDir work;  // not the working directory
  FakePlatform platform;
};

TEST_F(FontProvisionTest, ReadableFontIsNeverTouched) {
  testsupport::WriteText(Font(), "whatever is there");
  platform.fontsFolders = {fonts.path().string()};
  platform.minchoFile = fonts.path().string() + "/ipam.ttf";
  Provide();
  EXPECT_EQ(testsupport::ReadText(Font()), "whatever is there");
  EXPECT_TRUE(platform.copies.empty());
}

TEST_F(FontProvisionTest, MissingFontIsCopiedFromTheFontsFoldersFirst) {
  platform.fontsFolders = {work.path().string() + "/none", fonts.path().string()};
  platform.minchoFile = fonts.path().string() + "/ipam.ttf";
  Provide();
  EXPECT_EQ(testsupport::ReadText(Font()), "collection from fonts folder");
}

TEST_F(FontProvisionTest, WithoutACollectionTheDefaultMinchoIsCopied) {
  platform.fontsFolders = {fonts.path().string() + "/truetype/none"};
  platform.minchoFile = fonts.path().string() + "/ipam.ttf";
  Provide();
  EXPECT_EQ(testsupport::ReadText(Font()), "default mincho");
}

TEST_F(FontProvisionTest, PresentButUnreadableFontIsReplaced) {
  // A name that exists but does not open (root reads any mode bits).
  ASSERT_EQ(symlink("/nonexistent/msmincho.ttc", Font().c_str()), 0);
  platform.minchoFile = fonts.path().string() + "/ipam.ttf";
  Provide();
  EXPECT_FALSE(std::filesystem::is_symlink(Font()));
  EXPECT_EQ(testsupport::ReadText(Font()), "default mincho");
}

TEST_F(FontProvisionTest, NoFontAnywhereLeavesNothingAndReportsNothing) {
  Provide();
  EXPECT_FALSE(Exists(Font()));
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(FontProvisionTest, DialogProvidesTheFontBeforeItIsShown) {
  platform.minchoFile = fonts.path().string() + "/ipam.ttf";
  CKorvatmailDlg dlg(platform, WorkPlace{work.path().string()});
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(testsupport::ReadText(Font()), "default mincho");
}

TEST(FontLookupTest, SystemFontsGiveAJapaneseMinchoFace) {
  QtPlatform platform;
  const std::string file = platform.DefaultMinchoFile();
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
  EXPECT_FALSE(platform.FontsFolders().empty());
}

}  // namespace
