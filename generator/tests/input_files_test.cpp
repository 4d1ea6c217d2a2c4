// What the generator reads when its inputs are not plain files: a pipe or a
// device under a stock file's or the font's name, and faces whose header
// claims more than any face can hold. Each run must end soon, read no more
// than a face can be, and report what it always reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "clip_layout.h"
#include "clipfile/bmp_layout.h"
#include "clipfile/byte_order.h"
#include "clipfile/clip_format.h"
#include "workspace.h"

namespace fs = std::filesystem;
using testsupport::ScratchDir;

namespace {

// Far longer than a clip takes (tens of milliseconds), far shorter than a
// run that waits on a pipe forever.
constexpr auto kRunBound = std::chrono::seconds(20);

struct BoundedRun {
  bool ended = false;  // false: killed at the bound
  int exitCode = -1;
  std::string output;
  long peakKib = 0;  // the program's own peak resident memory
};

// GNU time, which reports the peak memory of the program it runs: a child
// of this test would count the test's own memory from before its exec.
constexpr char kTime[] = "/usr/bin/time";

// Runs daselvideo in dir under GNU time, killing both if the run has not
// ended within kRunBound.
BoundedRun RunBounded(const fs::path& dir, const std::vector<std::string>& args) {
  BoundedRun run;
  if (::access(kTime, X_OK) != 0) {
    ADD_FAILURE() << kTime << " is needed to measure the run's memory (Debian's package time)";
    return run;
  }
  const fs::path outputFile = dir / "stdout.txt";
  const fs::path peakFile = dir / "peak.txt";
  std::vector<std::string> owned{kTime, "-f", "%M", "-o", peakFile.string(), DASELVIDEO_PATH};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // one group, killed together at the bound
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(in, STDIN_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return run;
  }
  ::setpgid(pid, pid);
  const auto deadline = std::chrono::steady_clock::now() + kRunBound;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      run.ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (run.ended && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.output = testsupport::ReadText(outputFile);
  const std::string peak = testsupport::ReadText(peakFile);
  // The last line is the figure (a killed or failed run has a note before it).
  const std::size_t lineStart = peak.find_last_of('\n', peak.size() >= 2 ? peak.size() - 2 : 0);
  run.peakKib = std::atol(peak.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1));
  fs::remove(outputFile);
  fs::remove(peakFile);
  return run;
}

// The headers of a 640x480 32-bit face whose file header claims 4 GiB.
std::vector<std::uint8_t> LyingFaceHeader() {
  using namespace bmp;
  std::vector<std::uint8_t> b(kFileHeaderBytes + kInfoHeaderBytes, 0);
  b[0] = 'B';
  b[1] = 'M';
  PutLe32(&b[kBfSize], 0xFFFFFFFFu);
  PutLe32(&b[kBfOffBits], static_cast<std::uint32_t>(b.size()));
  PutLe32(&b[kBiSize], kInfoHeaderBytes);
  PutLe32(&b[kBiWidth], FrameWidth);
  PutLe32(&b[kBiHeight], FrameHeight);
  PutLe16(&b[kBiPlanes], 1);
  PutLe16(&b[kBiBitCount], 32);
  return b;
}

struct PipeCase {
  const char* name;
  const char* file;  // made a pipe with no writer, or a link to one
  bool link;
  const char* line;
};

void PrintTo(const PipeCase& c, std::ostream* os) {
  *os << c.name;
}

class PipeInputTest : public testing::TestWithParam<PipeCase> {};

// A pipe that nobody writes is refused at once with the line a missing or
// unusable file of that name gives, and no clip is written.
TEST_P(PipeInputTest, IsRefusedWithoutWaiting) {
  const PipeCase& c = GetParam();
  ScratchDir dir;
  testsupport::CopyWorkspace(dir.path());
  fs::remove(dir / c.file);
  const fs::path fifo = c.link ? dir / "pipe" : dir / c.file;
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  if (c.link) fs::create_symlink("pipe", dir / c.file);

  const BoundedRun run = RunBounded(dir.path(), {"-o", "out.avi", "-m", "a"});
  ASSERT_TRUE(run.ended) << "daselvideo still waited on the pipe after " << kRunBound.count()
                         << " s";
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, c.line);
  EXPECT_FALSE(fs::exists(dir / "out.avi"));
}

const char kFontLine[] = "Error:FontFile or Fontlibrary not found\n";
const char kWaveLine[] = "Error:wave file cannot open\n";

const PipeCase kPipeCases[] = {
    {"FontIsAPipe", "msmincho.ttc", false, kFontLine},
    {"FontIsALinkToAPipe", "msmincho.ttc", true, kFontLine},
    {"SoundIsAPipe", "dasel.wav", false, kWaveLine},
    {"TemplateIsAPipe", "dasel.bmp", false, kWaveLine},
    {"TemplateIsALinkToAPipe", "dasel.bmp", true, kWaveLine},
};

INSTANTIATE_TEST_SUITE_P(Cases, PipeInputTest, testing::ValuesIn(kPipeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FaceCase {
  const char* name;
  // Makes the face in dir and returns its path; may start a writer that
  // runs until stop is set.
  std::function<std::string(const fs::path& dir, std::atomic<bool>& stop, std::thread& writer)>
      make;
};

void PrintTo(const FaceCase& c, std::ostream* os) {
  *os << c.name;
}

class OversizedFaceTest : public testing::TestWithParam<FaceCase> {};

// A face that claims more than a face can be is read no further than the
// largest face: the run ends soon, makes the clip, and its memory stays far
// below what the header claims: within a few MiB of a run with the stock
// face in the same build (about 5.5 MiB, more under the sanitizers).
TEST_P(OversizedFaceTest, IsReadNoFurtherThanTheLargestFace) {
  const FaceCase& c = GetParam();
  ScratchDir dir;
  testsupport::CopyWorkspace(dir.path());
  const BoundedRun stock = RunBounded(dir.path(), {"-o", "stock.avi"});
  ASSERT_TRUE(stock.ended && stock.exitCode == 0) << stock.output;
  std::atomic<bool> stop{false};
  std::thread writer;
  const std::string face = c.make(dir.path(), stop, writer);

  const BoundedRun run = RunBounded(dir.path(), {"-o", "out.avi", "-f", face});
  stop = true;
  if (writer.joinable()) writer.join();
  ASSERT_TRUE(run.ended) << "daselvideo was still reading the face after " << kRunBound.count()
                         << " s";
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(fs::file_size(dir / "out.avi"), cliplayout::ClipBytes);
  // The largest face and what is made of it take less than this.
  constexpr long kFaceKib = 8 * 1024;
  EXPECT_LT(run.peakKib, stock.peakKib + kFaceKib)
      << "the stock face's run: " << stock.peakKib << " KiB";
}

const FaceCase kFaceCases[] = {
    {"DevZero", [](const fs::path&, std::atomic<bool>&, std::thread&) { return "/dev/zero"; }},
    // A pipe that serves the lying header, then bytes for as long as it is
    // read.
    {"LyingPipe",
     [](const fs::path& dir, std::atomic<bool>& stop, std::thread& writer) {
       const fs::path fifo = dir / "face.pipe";
       EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
       // Opened for both ends, so opening it never waits for the reader.
       const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
       EXPECT_GE(fd, 0) << std::strerror(errno);
       const std::vector<std::uint8_t> header = LyingFaceHeader();
       EXPECT_EQ(::write(fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
       writer = std::thread([fd, &stop] {
         const std::vector<char> zeros(1 << 16, 0);
         while (!stop) {
           if (::write(fd, zeros.data(), zeros.size()) < 0 && errno == EAGAIN) {
             pollfd p{fd, POLLOUT, 0};
             ::poll(&p, 1, 50);
           }
         }
         ::close(fd);
       });
       return fifo.string();
     }},
    // A regular file as long as its header claims nearly (64 MiB here, most
    // of it a hole), which the header's size would have read whole.
    {"LongFileWithALyingHeader",
     [](const fs::path& dir, std::atomic<bool>&, std::thread&) {
       const fs::path path = dir / "long.bmp";
       testsupport::WriteFile(path, LyingFaceHeader());
       fs::resize_file(path, 64u << 20);
       return path.string();
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, OversizedFaceTest, testing::ValuesIn(kFaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
