// Independent readers of our clips: ffprobe and ffmpeg (FFmpeg) and the AVI
// demuxer of GStreamer must accept a clip made by the real daselvideo, with
// a face, with a message and with both, and find in it exactly the frames
// and the sound that the file holds. Also what a run leaves on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "avi_writer.h"
#include "clip_assembly.h"
#include "clip_layout.h"
#include "clipfile/byte_order.h"
#include "clipfile/dib_image.h"
#include "clipfile/riff.h"
#include "workspace.h"

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ReadFile;
using testsupport::RunDaselvideo;
using testsupport::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The clip's layout (640 x 480, 40 frames): where each frame's chunks lie.
using cliplayout::ClipBytes;
using cliplayout::Frames;
using cliplayout::Height;
using cliplayout::Width;
constexpr std::size_t kPixels = cliplayout::FrameBytes;
constexpr std::size_t kPaletteBytes = 1024;

// ---- running the outside tools -------------------------------------------

bool HaveTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

#define REQUIRE_TOOL(name)                                                     \
  do {                                                                         \
    if (!HaveTool(name)) {                                                     \
      FAIL() << name << " is not installed (Debian: scripts/install-deps.sh)"; \
    }                                                                          \
  } while (0)

// Runs a tool found on PATH with exactly these arguments (no shell) in dir.
ProgramResult RunTool(const fs::path& dir, const std::vector<std::string>& args) {
  return testsupport::RunProgram(dir, args);
}

// ---- the clips -------------------------------------------------------------

// "おはよう" in Shift_JIS.
const std::string kMessage = "\x82\xa8\x82\xcd\x82\xe6\x82\xa4";

struct ClipCase {
  const char* name;
  std::vector<std::string> args;  // besides "-o <name>.avi"
};

// Test names and failure messages show the case by its name.
void PrintTo(const ClipCase& c, std::ostream* os) {
  *os << c.name;
}

const ClipCase kClips[] = {
    {"Face", {"-f", "face.bmp"}},
    {"Message", {"-m", kMessage}},
    {"FaceAndMessage", {"-f", "face.bmp", "-m", kMessage}},
};

// One folder per test process with the stock files and the clips made so far;
// each clip is made once, when a test first asks for it.
class ClipFolder {
 public:
  static ClipFolder& Get() {
    static ClipFolder folder;
    return folder;
  }
  const fs::path& dir() const { return dir_.path(); }

  // The clip's path, or an empty path (with a test failure) when it could
  // not be made.
  fs::path Clip(const ClipCase& c) {
    const fs::path path = dir_ / (std::string(c.name) + ".avi");
    if (made_.count(c.name) == 0) {
      std::vector<std::string> args = {"-o", path.filename().string()};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const auto run = RunDaselvideo(dir_.path(), args);
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_EQ(run.output, "");
      if (run.exitCode != 0 || !fs::exists(path)) return {};
      made_.insert(c.name);
    }
    return path;
  }

 private:
  ClipFolder() { testsupport::CopyWorkspace(dir_.path()); }
  ScratchDir dir_;
  std::set<std::string> made_;
};

// The clip's sound track as it lies in the file: the 40 "01wb" chunks.
Bytes SoundTrackOf(const Bytes& clip) {
  Bytes sound;
  for (std::size_t i = 0; i < Frames; ++i) {
    const auto begin = clip.begin() + static_cast<std::ptrdiff_t>(cliplayout::SoundData(i));
    sound.insert(sound.end(), begin, begin + cliplayout::SoundChunkBytes);
  }
  return sound;
}

// Frame i's pixel rows as they lie in the file (bottom row first).
Bytes StoredRows(const Bytes& clip, std::size_t i) {
  const auto begin = clip.begin() + static_cast<std::ptrdiff_t>(cliplayout::PictureData(i));
  return Bytes(begin, begin + kPixels);
}

// The same rows top row first, as decoders hand pictures out.
Bytes TopDown(const Bytes& rows) {
  Bytes flipped;
  flipped.reserve(rows.size());
  for (std::size_t r = 0; r < Height; ++r) {
    const auto row = rows.begin() + static_cast<std::ptrdiff_t>((Height - 1 - r) * Width);
    flipped.insert(flipped.end(), row, row + Width);
  }
  return flipped;
}

// key=value fields of one line of ffprobe's "compact" output.
std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::stringstream parts(line);
  for (std::string part; std::getline(parts, part, '|');) {
    const auto eq = part.find('=');
    if (eq != std::string::npos) fields[part.substr(0, eq)] = part.substr(eq + 1);
  }
  return fields;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

class Conformance : public testing::TestWithParam<ClipCase> {
 protected:
  void SetUp() override {
    clip_ = ClipFolder::Get().Clip(GetParam());
    ASSERT_FALSE(clip_.empty());
    bytes_ = ReadFile(clip_);
    ASSERT_EQ(bytes_.size(), ClipBytes);
  }
  const fs::path& dir() const { return ClipFolder::Get().dir(); }

  fs::path clip_;
  Bytes bytes_;
};

TEST_P(Conformance, FfprobeSeesTwoStreamsOfTheClipsFormatLastingEightSeconds) {
  REQUIRE_TOOL("ffprobe");
  const ProgramResult probe = RunTool(
      dir(), {"ffprobe", "-v", "error", "-show_entries",
              "stream=codec_type,codec_name,pix_fmt,width,height,r_frame_rate,avg_frame_rate,"
              "sample_fmt,sample_rate,channels,bits_per_sample:format=duration,nb_streams",
              "-of", "compact", clip_.filename().string()});
  ASSERT_EQ(probe.exitCode, 0) << probe.errors;
  EXPECT_EQ(probe.errors, "");

  std::vector<std::map<std::string, std::string>> streams;
  std::map<std::string, std::string> format;
  for (const std::string& line : Lines(probe.output)) {
    if (line.rfind("stream|", 0) == 0) streams.push_back(Fields(line));
    if (line.rfind("format|", 0) == 0) format = Fields(line);
  }
  ASSERT_EQ(streams.size(), 2u) << probe.output;
  const auto& video = streams[0];
  const auto& audio = streams[1];
  EXPECT_EQ(video.at("codec_type"), "video");
  EXPECT_EQ(video.at("codec_name"), "rawvideo");
  EXPECT_EQ(video.at("pix_fmt"), "pal8");
  EXPECT_EQ(video.at("width"), "640");
  EXPECT_EQ(video.at("height"), "480");
  EXPECT_EQ(video.at("r_frame_rate"), "5/1");
  EXPECT_EQ(video.at("avg_frame_rate"), "5/1");
  EXPECT_EQ(audio.at("codec_type"), "audio");
  EXPECT_EQ(audio.at("codec_name"), "pcm_s16le");
  EXPECT_EQ(audio.at("sample_fmt"), "s16");
  EXPECT_EQ(audio.at("sample_rate"), "22050");
  EXPECT_EQ(audio.at("channels"), "1");
  EXPECT_EQ(audio.at("bits_per_sample"), "16");
  EXPECT_EQ(format.at("nb_streams"), "2");
  EXPECT_NEAR(std::stod(format.at("duration")), 8.0, 1e-3) << probe.output;
}

TEST_P(Conformance, FfmpegDecodesFortyFramesEqualToThoseWritten) {
  REQUIRE_TOOL("ffprobe");
  REQUIRE_TOOL("ffmpeg");
  const ProgramResult count = RunTool(
      dir(), {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
              "stream=nb_read_frames", "-of", "csv=p=0", clip_.filename().string()});
  ASSERT_EQ(count.exitCode, 0) << count.errors;
  EXPECT_EQ(count.output, "40\n");

  // Decoded as 8-bit palette pictures: each frame is the 640 x 480 indices,
  // top row first, followed by the 256-entry palette (blue, green, red,
  // alpha).
  const ProgramResult decoded =
      RunTool(dir(), {"ffmpeg", "-nostdin", "-v", "error", "-i", clip_.filename().string(), "-map",
                      "0:v", "-f", "rawvideo", "-pix_fmt", "pal8", "-"});
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  EXPECT_EQ(decoded.errors, "");
  constexpr std::size_t kDecodedFrame = kPixels + kPaletteBytes;
  ASSERT_EQ(decoded.output.size(), Frames * kDecodedFrame);
  const Bytes palette(bytes_.begin() + cliplayout::PaletteData,
                      bytes_.begin() + cliplayout::PaletteData + kPaletteBytes);
  for (std::size_t i = 0; i < Frames; ++i) {
    const char* frame = decoded.output.data() + i * kDecodedFrame;
    const Bytes pixels(frame, frame + kPixels);
    EXPECT_EQ(pixels, TopDown(StoredRows(bytes_, i))) << "frame " << i;
    if (i < 5) {
      EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(),
                              [](std::uint8_t v) { return v == LeadInIndex; }))
          << "lead-in frame " << i;
    }
    for (std::size_t e = 0; e < 256; ++e) {
      for (std::size_t c = 0; c < 3; ++c) {
        ASSERT_EQ(static_cast<std::uint8_t>(frame[kPixels + 4 * e + c]), palette[4 * e + c])
            << "frame " << i << " palette entry " << e;
      }
    }
  }
  // The picture frames show the composed picture, which differs from the
  // lead-in.
  EXPECT_NE(StoredRows(bytes_, 5), StoredRows(bytes_, 0));
}

TEST_P(Conformance, DecodedSoundEqualsTheClipsSoundTrack) {
  REQUIRE_TOOL("ffmpeg");
  const ProgramResult decoded =
      RunTool(dir(), {"ffmpeg", "-nostdin", "-v", "error", "-i", clip_.filename().string(), "-map",
                      "0:a", "-f", "s16le", "-"});
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  EXPECT_EQ(decoded.errors, "");
  const Bytes sound(decoded.output.begin(), decoded.output.end());
  ASSERT_EQ(sound.size(), SoundTrackBytes);
  EXPECT_TRUE(sound == SoundTrackOf(bytes_));

  // And that is one second of silence, the first six seconds of dasel.wav's
  // samples, and another second of silence.
  const Bytes wav = ReadFile(dir() / "dasel.wav");
  ASSERT_GE(wav.size(), 44 + StockSoundBytes);
  ASSERT_EQ(GetFourCC(&wav[36]), MakeFourCC('d', 'a', 't', 'a'));
  Bytes expected(StockSoundOffset, 0);
  expected.insert(expected.end(), wav.begin() + 44, wav.begin() + 44 + StockSoundBytes);
  expected.resize(SoundTrackBytes, 0);
  EXPECT_TRUE(sound == expected);
}

TEST_P(Conformance, GstreamerAviDemuxerPlaysTheClipToItsEnd) {
  REQUIRE_TOOL("gst-launch-1.0");
  const std::string stem = GetParam().name;
  const std::string audioOut = stem + "-gst-audio.raw";
  const std::string videoOut = stem + "-gst-video.raw";
  const ProgramResult played = RunTool(
      dir(), {"gst-launch-1.0", "filesrc", "location=" + clip_.filename().string(), "!", "avidemux",
              "name=d", "d.audio_0", "!", "queue", "!", "filesink", "location=" + audioOut,
              "d.video_0", "!", "queue", "!", "filesink", "location=" + videoOut});
  ASSERT_EQ(played.exitCode, 0) << played.output << played.errors;
  EXPECT_NE(played.output.find("Got EOS"), std::string::npos) << played.output;

  // Every sound byte arrived, in order.
  EXPECT_TRUE(ReadFile(dir() / audioOut) == SoundTrackOf(bytes_));

  // Forty pictures arrived, each the frame's pixel rows (the demuxer may
  // turn them top row first and may append the palette).
  const Bytes video = ReadFile(dir() / videoOut);
  ASSERT_EQ(video.size() % Frames, 0u) << video.size();
  const std::size_t frameBytes = video.size() / Frames;
  ASSERT_GE(frameBytes, kPixels);
  for (std::size_t i = 0; i < Frames; ++i) {
    const auto begin = video.begin() + static_cast<std::ptrdiff_t>(i * frameBytes);
    const Bytes pixels(begin, begin + kPixels);
    const Bytes stored = StoredRows(bytes_, i);
    EXPECT_TRUE(pixels == stored || pixels == TopDown(stored)) << "frame " << i;
  }
  fs::remove(dir() / audioOut);
  fs::remove(dir() / videoOut);
}

INSTANTIATE_TEST_SUITE_P(Clips, Conformance, testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what a run leaves on disk ----------------------------------------------

// Every file under dir with its bytes.
std::map<std::string, Bytes> Snapshot(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    files[name] = entry.is_regular_file() ? ReadFile(entry.path()) : Bytes{};
  }
  return files;
}

struct FootprintCase {
  const char* name;
  std::vector<std::string> args;
  unsigned long fileSizeLimit;  // 0: none; else writes fail past it, as on a full disk
  int exitCode;
  const char* created;  // the one new file, or nullptr for none
};

void PrintTo(const FootprintCase& c, std::ostream* os) {
  *os << c.name;
}

const FootprintCase kFootprints[] = {
    {"Success", {"-o", "sub/out.avi", "-f", "face.bmp", "-m", kMessage}, 0, 0, "sub/out.avi"},
    // Fails before the output is opened: the existing file keeps its bytes.
    {"MessageTooLong", {"-o", "sub/other.avi", "-m", "abcdefghij"}, 0, 1, nullptr},
    {"OutputFolderMissing", {"-o", "none/out.avi", "-m", "a"}, 0, 1, nullptr},
    {"DiskFull", {"-o", "sub/out.avi", "-m", "a"}, 1 << 20, 1, nullptr},
};

class Footprint : public testing::TestWithParam<FootprintCase> {};

// The run touches nothing in its folder but the output file it was given:
// the stock files, the font and an existing file elsewhere keep their bytes,
// and no other file appears (no temporary files, no partial clip).
TEST_P(Footprint, RunWritesNothingButItsOutputFile) {
  const FootprintCase& c = GetParam();
  ScratchDir dir;
  testsupport::CopyWorkspace(dir.path());
  fs::create_directory(dir / "sub");
  testsupport::WriteFile(dir / "sub" / "other.avi", {'k', 'e', 'e', 'p'});
  const auto before = Snapshot(dir.path());

  const auto run = RunDaselvideo(dir.path(), c.args, c.fileSizeLimit);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.output;

  auto after = Snapshot(dir.path());
  if (c.created != nullptr) {
    ASSERT_EQ(after.count(c.created), 1u);
    EXPECT_EQ(after[c.created].size(), ClipBytes);
    after.erase(c.created);
  }
  EXPECT_TRUE(after == before);
}

INSTANTIATE_TEST_SUITE_P(Runs, Footprint, testing::ValuesIn(kFootprints),
                         [](const auto& info) { return std::string(info.param.name); });

// A clip cut short at any point (a killed run, a full disk) never looks
// complete: the RIFF size is the last thing the writer puts in, so until the
// clip is whole the size field reads zero and readers see an unfinished file.
TEST(FootprintWriter, ClipCutShortKeepsAZeroRiffSize) {
  std::optional<DibImage> picture = CreateDib(FrameWidth, FrameHeight);
  ASSERT_TRUE(picture && IsTemplateUsable(*picture));
  ClipMaterials materials;
  materials.picture = std::move(picture);
  materials.leadInFrame = Bytes(FrameBytes, LeadInIndex);
  materials.soundTrack = Bytes(SoundTrackBytes, 0x11);

  // Cut within the headers, in the "movi" list, before the index, and one
  // byte short of the end; then no cut at all.
  for (std::size_t room : {std::size_t{100}, cliplayout::SoundChunk(0), cliplayout::IndexChunk,
                           ClipBytes - 1, ClipBytes}) {
    Bytes buffer(room + 1, 0);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(fmemopen(buffer.data(), room, "w+b"),
                                                           &std::fclose);
    ASSERT_NE(stream, nullptr);
    const int result = WriteClip(stream.get(), ClipSettings{}, materials);
    stream.reset();
    const std::uint32_t riffSize = GetLe32(&buffer[4]);
    if (room < ClipBytes) {
      EXPECT_EQ(result, 1) << room;
      EXPECT_EQ(riffSize, 0u) << room;
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(riffSize, ClipBytes - 8);
    }
  }
}

}  // namespace
