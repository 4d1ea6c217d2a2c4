// A file while it is written: the target changes in one step on Commit, and
// nothing is left behind otherwise.
#include "clipfile/pending_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support/scratch.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadText;
using testsupport::ScratchDir;
using testsupport::WriteText;

std::size_t EntriesIn(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(PendingFileTest, CommitReplacesTheTargetInOneStepAndLeavesNothingElse) {
  ScratchDir dir;
  WriteText(dir / "clip.avi", "old");
  {
    PendingFile pending(dir / "clip.avi");
    EXPECT_EQ(pending.path().parent_path(), dir.path());
    WriteText(pending.path(), "new");
    EXPECT_EQ(ReadText(dir / "clip.avi"), "old") << "the target is untouched until Commit";
    pending.Commit();
  }
  EXPECT_EQ(ReadText(dir / "clip.avi"), "new");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(PendingFileTest, WithoutCommitTheTargetStaysAndTheTemporaryGoes) {
  ScratchDir dir;
  WriteText(dir / "clip.avi", "old");
  {
    PendingFile pending(dir / "clip.avi");
    WriteText(pending.path(), "half");
  }
  EXPECT_EQ(ReadText(dir / "clip.avi"), "old");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(PendingFileTest, FailuresSayWhereAndKeepTheTarget) {
  ScratchDir dir;
  try {
    PendingFile pending(dir / "missing" / "clip.avi");
    ADD_FAILURE() << "a missing folder was accepted";
  } catch (const PendingFileError& error) {
    EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
  }

  // A folder of the target's name cannot be replaced by a file.
  fs::create_directory(dir / "clip.avi");
  PendingFile pending(dir / "clip.avi");
  EXPECT_THROW(pending.Commit(), PendingFileError);
  EXPECT_TRUE(fs::is_directory(dir / "clip.avi"));
}

}  // namespace
