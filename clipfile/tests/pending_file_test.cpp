// A file while it is written: the target changes in one step on Commit, and
// nothing is left behind otherwise.
#include "clipfile/pending_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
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

void WriteThrough(const PendingFile& pending, const std::string& text) {
  ASSERT_EQ(::write(pending.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()))
      << std::strerror(errno);
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the hook that runs right before Commit's check, for one test.
struct BeforeRename {
  explicit BeforeRename(std::function<void(const fs::path&)> hook) {
    PendingFile::SetBeforeRenameForTesting(std::move(hook));
  }
  ~BeforeRename() { PendingFile::SetBeforeRenameForTesting({}); }
};

TEST(PendingFileTest, CommitReplacesTheTargetInOneStepAndLeavesNothingElse) {
  ScratchDir dir;
  WriteText(dir / "clip.avi", "old");
  {
    PendingFile pending(dir / "clip.avi");
    EXPECT_EQ(pending.path().parent_path(), dir.path());
    WriteThrough(pending, "new");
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
    WriteThrough(pending, "half");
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

// A replaced file keeps its permissions, a private one staying private all
// along; a read-only one is still written through the descriptor path.
TEST(PendingFileTest, TheReplacedFilesPermissionsAreKept) {
  for (const mode_t mode : {0600u, 0640u, 0444u, 0755u}) {
    SCOPED_TRACE(mode);
    ScratchDir dir;
    WriteText(dir / "clip.avi", "old");
    ASSERT_EQ(::chmod((dir / "clip.avi").c_str(), mode), 0);
    PendingFile pending(dir / "clip.avi");
    EXPECT_EQ(ModeOf(pending.path()) & 077, mode & 077) << "others get no more while it is written";
    WriteText(pending.DescriptorPath(), "new");
    pending.Commit();
    EXPECT_EQ(ModeOf(dir / "clip.avi"), mode);
    EXPECT_EQ(ReadText(dir / "clip.avi"), "new");
  }
}

// Every name the folder takes can be replaced: the hidden name's visible
// part is shortened, never inside a character.
TEST(PendingFileTest, NamesUpToTheLongestTheFolderTakes) {
  std::string kana80;
  for (int i = 0; i < 80; ++i) kana80 += "\xE3\x81\x82";  // あ
  const struct {
    const char* what;
    std::string name;
  } cases[] = {
      {"a short name", "clip.mp4"},
      {"250 bytes", std::string(246, 'n') + ".avi"},
      {"255 bytes", std::string(251, 'n') + ".mp4"},
      {"80 kana and .mp4 (244 bytes)", kana80 + ".mp4"},
      {"kana cut in a character", "x" + kana80 + ".avi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    {
      PendingFile pending(dir / c.name);
      const std::string hidden = pending.path().filename().string();
      EXPECT_LE(hidden.size(), 255u);
      // The visible part is a prefix of the name that ends at a character.
      const std::string visible = hidden.substr(1, hidden.size() - 1 - 14);
      EXPECT_EQ(c.name.compare(0, visible.size(), visible), 0) << hidden;
      if (visible.size() < c.name.size()) {
        EXPECT_NE(static_cast<unsigned char>(c.name[visible.size()]) & 0xC0, 0x80) << hidden;
      }
      WriteThrough(pending, "clip");
      pending.Commit();
    }
    EXPECT_EQ(ReadText(dir / c.name), "clip");
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
  }
}

// Someone who may write in the folder swaps the new file's name for a file
// of their own while it is written: Commit refuses, and the target, the
// file the swap pointed at and the intruder's entry are all left alone.
TEST(PendingFileTest, ANameSwappedWhileWrittenIsNeitherRenamedNorRemoved) {
  const struct {
    const char* what;
    bool link;
  } cases[] = {{"a link to another file", true}, {"a file of its own", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteText(dir / "out.mp4", "old");
    WriteText(dir / "important.txt", "keep me");
    fs::path swapped;
    {
      const BeforeRename swap([&](const fs::path& temporary) {
        swapped = temporary;
        const fs::path intruder = dir / "intruder";
        if (c.link)
          fs::create_symlink(dir / "important.txt", intruder);
        else
          WriteText(intruder, "theirs");
        fs::rename(intruder, temporary);
      });
      PendingFile pending(dir / "out.mp4");
      WriteThrough(pending, "new clip");
      try {
        pending.Commit();
        ADD_FAILURE() << "a swapped file was renamed over the target";
      } catch (const PendingFileError& error) {
        EXPECT_NE(std::string(error.what()).find("replaced by another file"), std::string::npos)
            << error.what();
      }
    }
    EXPECT_EQ(ReadText(dir / "out.mp4"), "old");
    EXPECT_FALSE(fs::is_symlink(dir / "out.mp4"));
    EXPECT_EQ(ReadText(dir / "important.txt"), "keep me");
    EXPECT_EQ(fs::is_symlink(swapped), c.link) << "the intruder's entry is left as it is";
    EXPECT_EQ(ReadText(swapped), c.link ? "keep me" : "theirs");
  }
}

}  // namespace
