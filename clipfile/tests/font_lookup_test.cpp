// The one way to find the message's font: the working folder, then
// fontconfig.
#include "clipfile/font_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "clipfile/contract.h"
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

}  // namespace
