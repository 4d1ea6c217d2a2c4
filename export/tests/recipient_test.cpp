// Real recipients play the exports: Debian's Chromium in a <video> element
// under Xvfb, GStreamer's decodebin, and the VP9 decoders a WebM meets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "export_clip.h"
#include "export_test_support.h"
#include "local_http_server.h"

namespace fs = std::filesystem;
using daselexport::ExportFormat;
using exporttest::kHeight;
using exporttest::kWidth;

namespace {

// The page's script keeps its own copies of these three values (block, level and grabAt) and of
// the 640 × 480 size. Change them together, or the two sides count different blocks, or pictures
// from different moments.
constexpr int kBlock = 16;        // the white pixels are counted per block of 16 × 16
constexpr int kWhiteLevel = 200;  // a pixel is white when R, G and B all reach this
constexpr double kGrabAt = 3.0;   // seconds into the clip: the message is shown

// One exported file as a player meets it. The file name serves both as the path on the test server
// and as the page's video parameter, so it must need no URL escaping.
struct Recipient {
  const char* name;
  ExportFormat format;
  const char* file;
  const char* contentType;
};
// GoogleTest finds this by argument lookup and prints the name for a parameter, where it would
// otherwise dump the struct's bytes.
void PrintTo(const Recipient& c, std::ostream* os) {
  *os << c.name;
}

// Both player suites run over this table. The names become test name suffixes, so they must be
// unique and hold only letters, digits or underscores.
const Recipient kRecipients[] = {
    {"Mp4", ExportFormat::Mp4, "clip.mp4", "video/mp4"},
    {"WebM", ExportFormat::WebM, "clip.webm", "video/webm"},
};

// White pixels per block of an RGB picture, row by row.
std::vector<int> WhiteBlocks(const std::vector<std::uint8_t>& rgb) {
  // One counter per whole block, which relies on width and height being multiples of kBlock. At
  // 640 × 480 that is 40 × 30 = 1200 counters.
  std::vector<int> blocks((kWidth / kBlock) * (kHeight / kBlock), 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // The picture is tightly packed, three bytes a pixel with no padding between rows, so rgb
      // must hold width × height × 3 bytes.
      const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      if (p[0] >= kWhiteLevel && p[1] >= kWhiteLevel && p[2] >= kWhiteLevel) {
        // The integer divisions pick the block: at 640 wide, pixel (100, 50) lies in column 6 of
        // row 3, so it counts in 3 × 40 + 6 = 126. The page uses the same formula, which makes the
        // two lists comparable index by index.
        ++blocks[(y / kBlock) * (kWidth / kBlock) + x / kBlock];
      }
    }
  }
  return blocks;
}

// Gives each player's suite the source clip and the export of the format under test. Both come
// from the one StockExports object.
class RecipientTest : public testing::TestWithParam<Recipient> {
 protected:
  static fs::path clip() { return exporttest::StockExports::Get().clip(); }
  fs::path exported() const { return exporttest::StockExports::Get().exported(GetParam().format); }
};

// ---- Chromium ---------------------------------------------------------------

// The page plays the video to its end; at kGrabAt it draws the picture on a
// canvas and counts its white pixels per block. It reports key=value lines.
const char kPage[] = R"(<!doctype html>
<html><body>
<video id="video" playsinline></video>
<canvas id="canvas" width="640" height="480"></canvas>
<script>
const video = document.getElementById('video');
const block = 16, level = 200, grabAt = 3.0;
let blocks = null, grabbedAt = -1;
let sent = false;
function report(lines) {
  if (sent) return;
  sent = true;
  fetch('/result', {method: 'POST', body: lines.join('\n')});
}
function grab() {
  const context = document.getElementById('canvas').getContext('2d');
  context.drawImage(video, 0, 0, 640, 480);
  const pixels = context.getImageData(0, 0, 640, 480).data;
  const counts = new Array((640 / block) * (480 / block)).fill(0);
  for (let y = 0; y < 480; ++y) {
    for (let x = 0; x < 640; ++x) {
      const i = (y * 640 + x) * 4;
      if (pixels[i] >= level && pixels[i + 1] >= level && pixels[i + 2] >= level) {
        ++counts[Math.floor(y / block) * (640 / block) + Math.floor(x / block)];
      }
    }
  }
  return counts;
}
video.addEventListener('timeupdate', () => {
  if (blocks === null && video.currentTime >= grabAt) {
    grabbedAt = video.currentTime;
    blocks = grab();
  }
});
video.addEventListener('ended', () => report([
  'ended=1', 'duration=' + video.duration, 'width=' + video.videoWidth,
  'height=' + video.videoHeight, 'grabbedAt=' + grabbedAt,
  'blocks=' + (blocks === null ? '' : blocks.join(','))]));
video.addEventListener('error', () => report(['error=' + (video.error ? video.error.code : 0)]));
video.src = new URLSearchParams(location.search).get('video');
video.play().catch((e) => report(['playError=' + e.name]));
</script>
</body></html>
)";

// Splits each line at its first '=', so a value may contain further ones. Lines without '=' are
// dropped, and a repeated key keeps its last value.
std::map<std::string, std::string> ParseReport(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Turns "0,12,256" into {0, 12, 256}. Empty text, which the page sends when it never grabbed a
// picture, gives an empty list that the caller's size check catches.
std::vector<int> ParseCounts(const std::string& text) {
  std::vector<int> counts;
  std::istringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) counts.push_back(std::atoi(item.c_str()));
  return counts;
}

// Chromium under its own Xvfb, in a process group of its own so that the
// whole tree (xvfb-run, Xvfb, the browser's processes) ends with it.
class Browser {
 public:
  // Returns as soon as the child is forked, without waiting for the browser to start. A launch
  // that fails shows up only as a missing report, with any output in chromium.log.
  Browser(const fs::path& home, const std::string& url) {
    const fs::path profile = home / "profile";
    fs::create_directories(profile);
    const std::string log = (home / "chromium.log").string();
    // xvfb-run -a looks for a free display from -n on; start parallel runs
    // at different numbers.
    const std::string display = std::to_string(100 + getpid() % 400);
    // The profile lies in the scratch home, so no state carries over from another run. The
    // autoplay flag matters because nobody clicks in the page: play() on a video with sound could
    // otherwise be refused, and the page would report playError.
    std::vector<std::string> args{"xvfb-run",
                                  "-a",
                                  "-n",
                                  display,
                                  "chromium",
                                  "--no-sandbox",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile.string(),
                                  "--autoplay-policy=no-user-gesture-required",
                                  url};
    pid_ = fork();
    if (pid_ == 0) {
      // Makes the child the leader of a new session and process group whose id is its own pid. The
      // destructor relies on this when it signals -pid_.
      setsid();
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
      }
      const int in = open("/dev/null", O_RDONLY);
      if (in >= 0) dup2(in, STDIN_FILENO);
      setenv("HOME", home.c_str(), 1);
      // These pointers refer to the strings in args, which therefore must stay alive and unchanged
      // until execvp. The closing null marks the end of the list.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      // Reached only when execvp fails. _exit leaves without running the exit handlers or flushing
      // the buffers that the child copied from the test process.
      _exit(127);
    }
  }
  // Asks the whole group to end, then polls for up to 50 × 100 ms = 5 s before killing it. Either
  // way the leader is reaped, so no zombie remains.
  ~Browser() {
    // After a failed fork pid_ is -1, and kill(-pid_) would then signal process 1.
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        kill(-pid_, SIGKILL);  // anything of the group still left
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and reap the same process group a second time.
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

 private:
  pid_t pid_ = -1;
};

class ChromiumPlays : public RecipientTest {};

TEST_P(ChromiumPlays, ToTheEndShowingTheMessage) {
  const Recipient& r = GetParam();
  exporttest::LocalHttpServer server;
  server.Add("/page.html", kPage, "text/html; charset=utf-8");
  const auto bytes = testsupport::ReadFile(exported());
  // The video comes from the same origin as the page. From another origin it would taint the
  // canvas, and getImageData would throw instead of returning pixels.
  server.Add(std::string("/") + r.file, std::string(bytes.begin(), bytes.end()), r.contentType);

  testsupport::ScratchDir home;
  std::optional<std::string> report;
  {
    // The inner scope ends the browser before the report is checked, while the server and the
    // scratch home it uses still exist.
    Browser browser(home.path(), "http://127.0.0.1:" + std::to_string(server.port()) +
                                     "/page.html?video=" + r.file);
    // The wait covers the browser's start as well as the clip's eight seconds, played in real
    // time.
    report = server.WaitForReport(std::chrono::seconds(40));
  }
  ASSERT_TRUE(report.has_value()) << "no report from the page within 40 s";
  auto values = ParseReport(*report);
  // A missing key reads as an empty string, so an error or playError report fails here and is
  // printed whole.
  ASSERT_EQ(values["ended"], "1") << *report;
  EXPECT_NEAR(std::atof(values["duration"].c_str()), 8.0, 0.05);
  EXPECT_EQ(values["width"], std::to_string(kWidth));
  EXPECT_EQ(values["height"], std::to_string(kHeight));
  const double grabbedAt = std::atof(values["grabbedAt"].c_str());
  // The page grabs at the first timeupdate event from 3.0 s on, and these events come only a few
  // times a second, hence the second of leeway. Without a grab the value is -1 and fails here.
  EXPECT_GE(grabbedAt, kGrabAt);
  EXPECT_LT(grabbedAt, kGrabAt + 1);

  // The white pixels where the clip has them: the message and the face.
  const auto expected = WhiteBlocks(exporttest::RgbPictureAt(clip(), kGrabAt));
  const auto shown = ParseCounts(values["blocks"]);
  ASSERT_EQ(shown.size(), expected.size());
  int total = 0, difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    total += expected[i];
    // A block with 30 white pixels in the clip and 25 in the browser adds 5. White that moved to
    // another block counts twice, once where it is missing and once where it appears.
    difference += std::abs(expected[i] - shown[i]);
  }
  // Without this, a clip with no white and a blank video would agree perfectly.
  ASSERT_GT(total, 2000) << "the clip itself should show the white message";
  EXPECT_LE(difference, total / 10) << "white pixels: " << total << " in the clip";
}

INSTANTIATE_TEST_SUITE_P(Formats, ChromiumPlays, testing::ValuesIn(kRecipients),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- GStreamer ----------------------------------------------------------------

class GStreamerPlays : public RecipientTest {};

// decodebin decodes both streams to the end; the pictures and the sound are
// written raw, so their amounts can be counted.
TEST_P(GStreamerPlays, BothStreamsToTheEnd) {
  testsupport::ScratchDir out;
  const std::string pictures = (out / "pictures.yuv").string();
  const std::string sound = (out / "sound.raw").string();
  // Each branch has its own queue, and so its own thread, which keeps one sink from holding up the
  // other. The fixed caps make sizes countable: I420 takes 3/2 bytes a pixel, and mono S16LE at
  // 22050 Hz takes 2 × 22050 bytes a second.
  const auto result =
      testsupport::RunProgram(out.path(), {"gst-launch-1.0",
                                           "-e",
                                           "filesrc",
                                           "location=" + exported().string(),
                                           "!",
                                           "decodebin",
                                           "name=d",
                                           "d.",
                                           "!",
                                           "queue",
                                           "!",
                                           "videoconvert",
                                           "!",
                                           "video/x-raw,format=I420",
                                           "!",
                                           "filesink",
                                           "location=" + pictures,
                                           "d.",
                                           "!",
                                           "queue",
                                           "!",
                                           "audioconvert",
                                           "!",
                                           "audioresample",
                                           "!",
                                           "audio/x-raw,format=S16LE,channels=1,rate=22050",
                                           "!",
                                           "filesink",
                                           "location=" + sound});
  ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
  EXPECT_NE(result.output.find("Got EOS"), std::string::npos) << result.output;

  const std::size_t luma = static_cast<std::size_t>(kWidth) * kHeight;
  const auto raw = testsupport::ReadFile(pictures);
  // At 640 × 480 a picture takes 307200 luma bytes and half as many for chroma, 460800 in all, so
  // 40 make 18432000.
  EXPECT_EQ(raw.size(), 40 * luma * 3 / 2) << "40 pictures";
  // The last picture is the clip's last one.
  if (raw.size() >= luma * 3 / 2) {
    const auto lastStart = raw.end() - static_cast<std::ptrdiff_t>(luma * 3 / 2);
    // Takes only the luma plane, which comes first in an I420 picture, to match what LumaFrames
    // returns.
    const std::vector<std::uint8_t> last(lastStart, lastStart + static_cast<std::ptrdiff_t>(luma));
    const auto original = exporttest::LumaFrames(clip(), kWidth, kHeight);
    ASSERT_FALSE(original.empty());
    EXPECT_GE(exporttest::Psnr(original.back(), last), 35.0);
  }
  // Eight seconds of sound, give or take the coder's padding.
  EXPECT_NEAR(static_cast<double>(fs::file_size(sound)) / 2 / 22050, 8.0, 0.06);
}

INSTANTIATE_TEST_SUITE_P(Formats, GStreamerPlays, testing::ValuesIn(kRecipients),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- VP9 decoders --------------------------------------------------------------

// A WebM's repeated pictures are frames that show a stored picture again;
// every VP9 decoder must show the same 40 pictures as libvpx (the first).
// That they are the clip's pictures, ExportOutput checks. Each command writes the
// decoded pictures as raw yuv420p to the file named by {out}.
struct Vp9Decoder {
  const char* name;
  // The program and its arguments, in which {in} and {out} stand for paths that DecodeWith fills
  // in.
  std::vector<std::string> command;
};
// The order counts: the test takes entry 0 as the reference and names entries 1 and 2 itself, so a
// further decoder must be added there too.
const Vp9Decoder kVp9Decoders[] = {
    {"Libvpx", {"vpxdec", "--i420", "-o", "{out}", "{in}"}},
    {"FFmpegsOwn",
     {"ffmpeg", "-nostdin", "-v", "error", "-c:v", "vp9", "-i", "{in}", "-f", "rawvideo",
      "-pix_fmt", "yuv420p", "{out}"}},
    {"GStreamer",
     {"gst-launch-1.0", "-q", "filesrc", "location={in}", "!", "matroskademux", "!", "vp9dec", "!",
      "video/x-raw,format=I420", "!", "filesink", "location={out}"}},
};

// A failed command is recorded without stopping, since GoogleTest's fatal assertions need a
// function that returns void. The caller's size check then ends the test.
std::vector<std::uint8_t> DecodeWith(const Vp9Decoder& decoder, const fs::path& in,
                                     const fs::path& dir) {
  const fs::path out = dir / (std::string(decoder.name) + ".yuv");
  std::vector<std::string> argv;
  // Works on a copy, so the placeholders in the table survive for the next call.
  for (std::string arg : decoder.command) {
    for (const auto& [key, value] : {std::pair{std::string("{in}"), in.string()},
                                     std::pair{std::string("{out}"), out.string()}}) {
      // Replaces the first occurrence within the argument, so both a bare {in} and location={in}
      // work.
      if (const auto at = arg.find(key); at != std::string::npos)
        arg.replace(at, key.size(), value);
    }
    argv.push_back(arg);
  }
  const auto result = testsupport::RunProgram(dir, argv);
  EXPECT_EQ(result.exitCode, 0) << decoder.name << ": " << result.output << result.errors;
  if (!fs::exists(out)) return {};
  return testsupport::ReadFile(out);
}

TEST(Vp9Decoders, ShowTheSameFortyPictures) {
  const fs::path webm = exporttest::StockExports::Get().exported(ExportFormat::WebM);
  testsupport::ScratchDir dir;
  const std::size_t frameBytes = static_cast<std::size_t>(kWidth) * kHeight * 3 / 2;
  const auto reference = DecodeWith(kVp9Decoders[0], webm, dir.path());
  ASSERT_EQ(reference.size(), 40 * frameBytes);
  for (const Vp9Decoder& decoder : {kVp9Decoders[1], kVp9Decoders[2]}) {
    const auto pictures = DecodeWith(decoder, webm, dir.path());
    // Must be fatal: the comparison below reads 40 whole pictures from both buffers and would run
    // past the end of a shorter one.
    ASSERT_EQ(pictures.size(), reference.size()) << decoder.name;
    // Compares picture by picture so that a failure names the one that differs. VP9 decoding is
    // exact, so the bytes must be equal, with no tolerance as for the lossy comparisons above.
    for (std::size_t frame = 0; frame < 40; ++frame) {
      const auto at = static_cast<std::ptrdiff_t>(frame * frameBytes);
      const auto end = at + static_cast<std::ptrdiff_t>(frameBytes);
      EXPECT_TRUE(std::equal(pictures.begin() + at, pictures.begin() + end, reference.begin() + at))
          << decoder.name << " differs from libvpx in picture " << frame;
    }
  }
}

}  // namespace
