// Provision of msmincho.ttc in the work folder.
#include "font_provision.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "clipfile/font_lookup.h"
#include "clipfile/tests/scratch_fontconfig.h"
#include "dialog_test_support.h"
#include "korvatmail_dlg.h"

namespace {

class FontProvisionTest : public testing::Test {
 protected:
  FontProvisionTest() {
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
  platform.minchoFile = fonts.path().string() + "/ipam.ttf";
  Provide();
  EXPECT_EQ(testsupport::ReadText(Font()), "whatever is there");
  EXPECT_TRUE(platform.copies.empty());
}

TEST_F(FontProvisionTest, MissingFontIsThePlatformsMinchoFace) {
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

// The real platform provides the file the generator would take itself,
// through fontconfig: one of the agreed name in a font folder first (here
// a copy of IPA Gothic, so that it differs from the Mincho beside it), else
// IPA Mincho.
TEST(FontProvisionRuleTest, TheDialogProvidesTheFaceTheGeneratorWouldTake) {
  ASSERT_EQ(fonttest::MissingFaces(), "") << "install the packages of the faces named";
  for (const bool agreedName : {true, false}) {
    SCOPED_TRACE(agreedName ? "with a msmincho.ttc among the fonts" : "with IPA Mincho only");
    fonttest::ScratchFontconfig fontconfig;
    const auto mincho = fontconfig.Add(fonttest::kIpaMincho, "ipam.ttf");
    const auto expected =
        agreedName ? fontconfig.Add(fonttest::kIpaGothic, "windows/MSMINCHO.TTC") : mincho;
    ASSERT_EQ(FindMinchoFont(), expected.string());

    testsupport::ScratchDir work;
    QtPlatform platform(work.path().string());
    ProvideFont(platform, work.path().string());
    EXPECT_TRUE(testsupport::ReadFile(work / "msmincho.ttc") == testsupport::ReadFile(expected));
  }
}

TEST(FontLookupTest, SystemFontsGiveAJapaneseMinchoFace) {
  QtPlatform platform;
  const std::string file = platform.DefaultMinchoFile();
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
}

}  // namespace
