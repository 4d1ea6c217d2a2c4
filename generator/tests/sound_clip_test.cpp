/*
 * Checks which bytes LoadSoundClip takes from a sound file. Each table case builds a file in
 * memory with the RIFF helpers, writes it to a scratch folder, loads it and compares the result
 * with what FromOffset cuts from the same bytes at a start worked out by hand. A loaded clip must
 * be exactly 264600 bytes, cut or zero-filled to fit; a missing file or a folder must give no
 * clip.
 */
#include "sound_clip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "clipfile/tests/riff_bytes.h"
#include "workspace.h"

namespace {

using rifftest::Bytes;
using rifftest::Chunk;
using rifftest::Concat;
using rifftest::Form;
using rifftest::Header;
using rifftest::Pattern;

constexpr std::size_t ClipBytes = 264600;

// The starts in the cases rest on this chunk's length of 24 bytes: 12 for the RIFF header and form
// type, 24 here and 8 for the data header make 44.
Bytes Fmt() {
  return Chunk("fmt ", Pattern(16, 1));
}

// What the loader gives when it reads from byte start of the file: the
// file's bytes from there, then zeros.
Bytes FromOffset(const Bytes& file, std::size_t start) {
  Bytes expected(ClipBytes, 0);
  // Without this guard the unsigned subtraction would wrap. A start at or past the end, such as 6
  // in a 6-byte file, leaves the zeros as they are.
  if (start < file.size()) {
    const std::size_t n = std::min(ClipBytes, file.size() - start);
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(start), n, expected.begin());
  }
  return expected;
}

struct SoundCase {
  const char* name;
  Bytes file;
  std::size_t start;  // where the taken bytes begin in the file
};

TEST(SoundClipTest, TakesTheBytesFromTheDataChunkOn) {
  // The data begins at 75: to the usual 44 come the LIST header (8), INFO (4), the INAM header (8)
  // and 11 payload bytes, with no pad byte counted after the odd length.
  const Bytes listBeforeData = Form("RIFF", "WAVE",
                                    {Fmt(), Form("LIST", "INFO", {Chunk("INAM", Pattern(11, 9))}),
                                     Chunk("data", Pattern(300000, 3))});
  const Bytes notWave = Form("RIFF", "AVI ", {Chunk("data", Pattern(5000, 4))});
  const Bytes noData = Concat({Form("RIFF", "WAVE", {Fmt()}), Pattern(3000, 6)});
  // A start past the end, like 1u << 31 after the huge chunk size, stands for a clip of zeros
  // only.
  const SoundCase cases[] = {
      {"canonical file", Form("RIFF", "WAVE", {Fmt(), Chunk("data", Pattern(270000, 2))}), 44},
      {"a LIST between fmt and data is skipped", listBeforeData, 44 + 8 + 4 + 8 + 11},
      {"a short data chunk is followed by the next chunk, then zeros",
       Form("RIFF", "WAVE",
            {Fmt(), Chunk("data", Pattern(1000, 5)), Form("LIST", "INFO", {Pattern(500, 7)})}),
       44},
      {"a data size running past the file takes what there is",
       Concat({Header("RIFF", 0xFFFFFFFFu),
               {'W', 'A', 'V', 'E'},
               Fmt(),
               Header("data", 0xFFFFFFFFu),
               Pattern(2000, 8)}),
       44},
      {"no data chunk: the bytes after the form", noData, 36},
      {"not a WAVE file: the search ends at the end of the file", notWave, notWave.size()},
      {"empty file", {}, 0},
      {"huge chunk size before data",
       Concat({Header("RIFF", 0xFFFFFFFFu),
               {'W', 'A', 'V', 'E'},
               Header("fmt ", 0xFFFFFFF0u),
               Chunk("data", Pattern(100, 1))}),
       1u << 31},
      {"truncated header", {'R', 'I', 'F', 'F', 0x10, 0}, 6},
      {"truncated form type", Concat({Header("RIFF", 4), {'W', 'A'}}), 10},
  };
  testsupport::ScratchDir dir;
  int n = 0;
  for (const SoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / ("case" + std::to_string(n++) + ".wav");
    testsupport::WriteFile(path, c.file);
    const auto sound = LoadSoundClip(path.c_str());
    ASSERT_TRUE(sound.has_value());
    ASSERT_EQ(sound->size(), ClipBytes);
    EXPECT_TRUE(*sound == FromOffset(c.file, c.start));
  }
}

TEST(SoundClipTest, ReadsDaselWavFromTheWorkingDirectoryAndNothingWhenItIsMissing) {
  testsupport::ScratchDir dir;
  // Declared after dir so that it is destroyed first, which restores the old working directory
  // before the folder is deleted.
  testsupport::WorkingDir here(dir.path());
  EXPECT_FALSE(LoadSoundClip().has_value());
  EXPECT_FALSE(LoadSoundClip((dir / "missing.wav").c_str()).has_value());
  // A folder opens on Linux but cannot be read: that is not six seconds of silence.
  std::filesystem::create_directory(dir / "folder.wav");
  EXPECT_FALSE(LoadSoundClip((dir / "folder.wav").c_str()).has_value());

  const Bytes wave = Form("RIFF", "WAVE", {Fmt(), Chunk("data", Pattern(ClipBytes, 2))});
  testsupport::WriteFile(dir / "dasel.wav", wave);
  const auto sound = LoadSoundClip();
  ASSERT_TRUE(sound.has_value());
  EXPECT_TRUE(*sound == FromOffset(wave, 44));
}

}  // namespace
