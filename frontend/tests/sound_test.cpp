// Picture and sound in step, as a user meets them: the real dialog on an X
// server (its CTest entry starts one with xvfb-run; Qt's default GL
// integration), a private PulseAudio server whose only sound card is a null
// sink, and the sink's monitor recorded with parec. Another thread samples
// the preview's pixels on the screen over its own X connection. Both are
// stamped on the monotonic clock, so the moment the picture leaves the
// lead-in and the moment the stock sound is heard can be set side by side,
// and the recording can be laid over the clip's own sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "clip_frames.h"
#include "clipfile/clip_format.h"
#include "dialog_template.h"
#include "dialog_test_support.h"
#include "korvatmail_dlg.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

constexpr const char* kSinkName = "preview_out";
// How far the sound may be from where the clip puts it against the picture.
constexpr double kInStepSeconds = 0.040;
// From the click to the first sound: the clip's time to it, plus at most this
// for opening the sound output.
constexpr double kStartSeconds = 0.350;

// A PulseAudio server of the test's own, with a null sink in the clip's format.
class PulseServer {
 public:
  // Empty when it runs, else why not.
  std::string Start() {
    const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    const QString pactl = QStandardPaths::findExecutable(QStringLiteral("pactl"));
    parec_ = QStandardPaths::findExecutable(QStringLiteral("parec")).toStdString();
    if (pulseaudio.isEmpty()) return "pulseaudio is not installed (package pulseaudio)";
    if (pactl.isEmpty() || parec_.empty())
      return "pactl or parec is not installed (package pulseaudio-utils)";
    const QString dir = QString::fromStdString(folder_.path().string());
    server_ = "unix:" + folder_.path().string() + "/native";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Everything of the server's in the test's folder; it runs as whoever
    // runs the test, root included.
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
      env.insert(QString::fromLatin1(name), dir);
    env.remove(QStringLiteral("PULSE_SERVER"));
    // No session bus, also none that libdbus would start for the display.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    process_.setProcessEnvironment(env);
    // Ends with the test, also when the test does not get to end it.
    process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.setStandardOutputFile(dir + QStringLiteral("/pulse.log"));
    process_.setStandardErrorFile(dir + QStringLiteral("/pulse.log"), QIODevice::Append);
    process_.start(pulseaudio,
                   {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                    QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                    QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr"),
                    QStringLiteral("-L"),
                    QStringLiteral("module-null-sink sink_name=%1 rate=%2 channels=1 format=s16le")
                        .arg(QString::fromLatin1(kSinkName))
                        .arg(SampleRate),
                    QStringLiteral("-L"),
                    QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + dir +
                        QStringLiteral("/native")});
    if (!process_.waitForStarted(10000)) return "pulseaudio did not start";
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
      const testsupport::ProgramResult sinks = testsupport::RunProgram(
          folder_.path(), {pactl.toStdString(), "--server=" + server_, "list", "short", "sinks"});
      if (sinks.exitCode == 0 && sinks.output.find(kSinkName) != std::string::npos) return {};
      if (process_.state() == QProcess::NotRunning)
        return "pulseaudio ended: " + testsupport::ReadText(folder_ / "pulse.log");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "pulseaudio never offered its sink: " + testsupport::ReadText(folder_ / "pulse.log");
  }

  ~PulseServer() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }

  const std::string& Server() const { return server_; }
  const std::string& Parec() const { return parec_; }

 private:
  testsupport::ScratchDir folder_;
  QProcess process_;
  std::string server_;
  std::string parec_;
};

// Records the null sink's monitor with parec, at the clip's rate, mono. Each
// block read is stamped; the earliest that a sample can have been heard is
// its block's stamp less the samples in it and before it, so the least of
// those over all blocks dates the recording's first sample.
class Recorder {
 public:
  Recorder(const std::string& parec, const std::string& server) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    const std::vector<std::string> args{
        parec,          "--server=" + server, "--device=" + std::string(kSinkName) + ".monitor",
        "--raw",        "--format=s16le",     "--rate=" + std::to_string(SampleRate),
        "--channels=1", "--latency-msec=2"};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    if (posix_spawn(&pid_, parec.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    fd_ = pipeFds[0];
    reader_ = std::thread([this] { Read(); });
  }

  ~Recorder() { Stop(); }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  bool Running() const { return pid_ > 0; }
  // Valid once stopped.
  const std::vector<std::int16_t>& Samples() const { return samples_; }
  double FirstSampleAt() const { return firstSampleAt_; }
  // The sample heard at time t, or a negative number before the recording.
  long IndexAt(double t) const { return std::lround((t - firstSampleAt_) * SampleRate); }
  double TimeOf(long index) const { return firstSampleAt_ + double(index) / SampleRate; }

 private:
  void Read() {
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[4096];
    for (;;) {
      const ssize_t got = read(fd_, block, sizeof block);
      if (got <= 0) break;
      const double now = Seconds(Clock::now());
      bytes.insert(bytes.end(), block, block + got);
      const double first = now - double(bytes.size() / BlockAlign) / SampleRate;
      firstSampleAt_ = std::min(firstSampleAt_, first);
    }
    samples_.resize(bytes.size() / BlockAlign);
    for (std::size_t i = 0; i < samples_.size(); ++i)
      samples_[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::vector<std::int16_t> samples_;
  double firstSampleAt_ = 1e300;
};

// Samples one pixel of the screen, as the X server holds it, every few
// milliseconds.
class ScreenSampler {
 public:
  struct Sample {
    double at;
    QRgb colour;
  };

  explicit ScreenSampler(QPoint onRoot) : at_(onRoot) {
    thread_ = std::thread([this] { Run(); });
  }
  ~ScreenSampler() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Valid once stopped.
  const std::vector<Sample>& Samples() const { return samples_; }
  bool Connected() const { return connected_; }

 private:
  void Run() {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    connected_ = true;
    while (!stop_) {
      const double asked = Seconds(Clock::now());
      xcb_get_image_reply_t* reply =
          xcb_get_image_reply(connection,
                              xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root,
                                            static_cast<std::int16_t>(at_.x()),
                                            static_cast<std::int16_t>(at_.y()), 1, 1, ~0u),
                              nullptr);
      const double answered = Seconds(Clock::now());
      if (reply != nullptr && xcb_get_image_data_length(reply) >= 3) {
        const std::uint8_t* p = xcb_get_image_data(reply);  // blue, green, red
        samples_.push_back({(asked + answered) / 2, qRgb(p[2], p[1], p[0])});
      }
      std::free(reply);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    xcb_disconnect(connection);
  }

  QPoint at_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::thread thread_;
  std::vector<Sample> samples_;
};

bool Near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
         std::abs(qBlue(a) - qBlue(b)) <= 2;
}

// The normalised cross-correlation of want[0, count) with got[at, at + count):
// 1 when got is want at any loudness, lower the more got differs in shape.
// 0 where got does not reach, or either is all zero.
double Correlation(const std::int16_t* want, long count, const std::vector<std::int16_t>& got,
                   long at) {
  if (at < 0 || at + count > long(got.size())) return 0;
  double wg = 0, ww = 0, gg = 0;
  for (long i = 0; i < count; ++i) {
    const double w = want[i], g = got[std::size_t(at + i)];
    wg += w * g;
    ww += w * w;
    gg += g * g;
  }
  return ww > 0 && gg > 0 ? wg / std::sqrt(ww * gg) : 0;
}

// Where in got want[0, count) matches best, searched from around - reach to
// around + reach, and how well.
struct Match {
  long at = 0;
  double correlation = -2;
};

Match BestMatch(const std::int16_t* want, long count, const std::vector<std::int16_t>& got,
                long around, long reach) {
  Match best;
  for (long at = around - reach; at <= around + reach; ++at) {
    const double c = Correlation(want, count, got, at);
    if (c > best.correlation) best = {at, c};
  }
  return best;
}

// How much of a short block of want is lost or changed in got, at the gain
// the whole window was heard at: the energy of the difference over want's.
double LostShare(const std::int16_t* want, long count, const std::vector<std::int16_t>& got,
                 long at, double gain) {
  double lost = 0, kept = 0;
  for (long i = 0; i < count; ++i) {
    const double w = gain * want[i];
    const double d = got[std::size_t(at + i)] - w;
    lost += d * d;
    kept += w * w;
  }
  return kept > 0 ? lost / kept : 0;
}

// The loudest sample of got[begin, end), as a magnitude.
int LoudestIn(const std::vector<std::int16_t>& got, long begin, long end) {
  int loudest = 0;
  for (long i = std::max(0L, begin); i < std::min(end, long(got.size())); ++i)
    loudest = std::max(loudest, std::abs(int(got[std::size_t(i)])));
  return loudest;
}

struct Scenario {
  const char* name;
  int playsBefore;                 // whole plays before the one measured
  std::vector<int> playAgainAtMs;  // further clicks on Play during the measured play
};

void PrintTo(const Scenario& s, std::ostream* out) {
  *out << s.name;
}

class SoundInStepTest : public testing::TestWithParam<Scenario> {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<PulseServer>();
    serverProblem_ = server_->Start();
    // Before anything in this process looks for a sound output.
    if (serverProblem_.empty())
      qputenv("PULSE_SERVER", QByteArray::fromStdString(server_->Server()));
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "runs on an X server only (started by its CTest entry)";
    ASSERT_EQ(serverProblem_, "");
    ASSERT_TRUE(RealGeneratorWorks()) << "the generator makes no clip";
    CopyWorkspaceWithGenerator(work.path().string());
  }

  static std::unique_ptr<PulseServer> server_;
  static std::string serverProblem_;
  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
};

std::unique_ptr<PulseServer> SoundInStepTest::server_;
std::string SoundInStepTest::serverProblem_;

// Create, four seconds to look at the picture, then Play: the picture leaves
// the lead-in at the clip's second, the stock sound follows where the clip
// puts it (within 40 ms), soon after the click, and the whole sound is heard
// as the clip's samples hold it, with silence before it and after its end.
TEST_P(SoundInStepTest, PictureAndWholeSoundInStep) {
  const Scenario& scenario = GetParam();
  QtPlatform platform(work.path().string());
  CKorvatmailDlg dlg(platform);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);
  PreviewWindow& preview = *PreviewOf(dlg);
  ASSERT_EQ(preview.FrameShown(), int(LeadInFrames));

  const std::optional<ClipFrames> clip = IndexClip("temp.avi");
  ASSERT_TRUE(clip);
  const std::optional<ClipSound> sound = ReadClipSound(*clip);
  ASSERT_TRUE(sound);
  ASSERT_EQ(sound->sampleRate, int(SampleRate));
  ASSERT_EQ(sound->channels, 1);
  const QImage leadIn = ReadClipFrame(*clip, 0);
  const QImage picture = ReadClipFrame(*clip, int(LeadInFrames));

  // The clip's samples, and where its sound is first loud.
  std::vector<std::int16_t> clipSamples(sound->pcm.size() / 2);
  for (std::size_t i = 0; i < clipSamples.size(); ++i)
    clipSamples[i] = static_cast<std::int16_t>(sound->pcm[2 * i] | (sound->pcm[2 * i + 1] << 8));
  int peak = 0;
  for (std::int16_t s : clipSamples) peak = std::max(peak, std::abs(int(s)));
  ASSERT_GT(peak, 1000) << "the clip has no sound to hear";
  const int loud = peak / 8;
  const auto isLoud = [loud](std::int16_t s) { return std::abs(int(s)) >= loud; };
  const long clipOnset =
      std::find_if(clipSamples.begin(), clipSamples.end(), isLoud) - clipSamples.begin();
  const double clipOnsetSeconds = double(clipOnset) / SampleRate;
  const double leadInSeconds = double(LeadInFrames) / FramesPerSecond;

  // A pixel of the preview, on show, where the picture is not the lead-in.
  QWidget* frame = dlg.GetDlgItem(IDC_PREVIEW);
  const QRect shown = preview.geometry().intersected(frame->contentsRect());
  QPoint inClip(-1, -1);
  for (int y = shown.center().y(); y < shown.bottom() && inClip.x() < 0; y += 3)
    for (int x = shown.center().x() - preview.x(); x < shown.right() - preview.x(); x += 3) {
      const QPoint p(x, y - preview.y());
      if (!Near(picture.pixel(p), leadIn.pixel(p))) {
        inClip = p;
        break;
      }
    }
  ASSERT_GE(inClip.x(), 0) << "the picture is all lead-in colour";
  const QRgb leadInColour = leadIn.pixel(inClip);
  const QRgb pictureColour = picture.pixel(inClip);

  Recorder recorder(server_->Parec(), server_->Server());
  ASSERT_TRUE(recorder.Running());
  ScreenSampler sampler(preview.mapToGlobal(inClip));

  // The user looks at the picture before playing it.
  QTest::qWait(4000);
  for (int play = 0; play < scenario.playsBefore; ++play) {
    QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_PLAY), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !preview.IsPlaying(); }, 30000));
    QTest::qWait(1000);
  }
  const double clicked = Seconds(Clock::now());
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_PLAY), Qt::LeftButton);
  for (int at : scenario.playAgainAtMs) {
    QTest::qWait(at - int((Seconds(Clock::now()) - clicked) * 1000));
    ASSERT_TRUE(preview.IsPlaying());
    QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_PLAY), Qt::LeftButton);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return !preview.IsPlaying(); }, 30000));
  EXPECT_TRUE(preview.SoundPlayed());
  QTest::qWait(500);
  sampler.Stop();
  recorder.Stop();
  ASSERT_TRUE(sampler.Connected());

  // The picture: the lead-in after the click, then the composed picture.
  const auto& pixels = sampler.Samples();
  auto seen = std::find_if(pixels.begin(), pixels.end(), [&](const ScreenSampler::Sample& s) {
    return s.at >= clicked && Near(s.colour, leadInColour);
  });
  ASSERT_NE(seen, pixels.end()) << "the lead-in never showed after the click";
  seen = std::find_if(seen, pixels.end(), [&](const ScreenSampler::Sample& s) {
    return Near(s.colour, pictureColour);
  });
  ASSERT_NE(seen, pixels.end()) << "the picture never followed the lead-in";
  const double pictureAt = seen->at;

  // The sound: the first loud sample after the click.
  const std::vector<std::int16_t>& heard = recorder.Samples();
  const long fromClick = std::max(0L, recorder.IndexAt(clicked));
  ASSERT_LT(fromClick, long(heard.size())) << "nothing was recorded after the click";
  const long heardOnset =
      std::find_if(heard.begin() + fromClick, heard.end(), isLoud) - heard.begin();
  ASSERT_LT(heardOnset, long(heard.size())) << "no sound was heard";
  const double soundAt = recorder.TimeOf(heardOnset);

  const double wantGap = clipOnsetSeconds - leadInSeconds;
  std::printf(
      "picture left the lead-in %.3f s and the sound began %.3f s after the click "
      "(the clip: %.3f s apart, the sound at %.3f s)\n",
      pictureAt - clicked, soundAt - clicked, wantGap, clipOnsetSeconds);
  EXPECT_NEAR(soundAt - pictureAt, wantGap, kInStepSeconds)
      << "picture at " << pictureAt - clicked << " s, sound at " << soundAt - clicked
      << " s after the click";
  EXPECT_GE(soundAt - clicked, clipOnsetSeconds - kInStepSeconds);
  EXPECT_LE(soundAt - clicked, clipOnsetSeconds + kStartSeconds);

  // The whole sound, sample by sample. The clip's first half second of sound
  // is found in the recording near where its onset was heard; from there
  // every half second must be heard within 2 ms of its place, alike in
  // shape, and no 10 ms of it lost or changed; before it and after its end
  // nothing is heard.
  constexpr long kWindow = SampleRate / 2;
  constexpr long kBlock = SampleRate / 100;  // 10 ms
  constexpr long kFind = SampleRate / 100;   // the start: 10 ms either way
  constexpr long kDrift = SampleRate / 500;  // each window: 2 ms either way
  constexpr double kAlike = 0.98;
  constexpr double kMostLost = 0.1;
  // Silence: nothing louder than this (some 50 dB below the peak).
  const int quiet = std::max(8, peak / 300);
  const auto isAudible = [quiet](std::int16_t s) { return std::abs(int(s)) > quiet; };
  const long clipFirst =
      std::find_if(clipSamples.begin(), clipSamples.end(), isAudible) - clipSamples.begin();
  const long clipEnd =
      long(clipSamples.size()) -
      (std::find_if(clipSamples.rbegin(), clipSamples.rend(), isAudible) - clipSamples.rbegin());
  const Match start =
      BestMatch(clipSamples.data() + clipFirst, std::min(kWindow, clipEnd - clipFirst), heard,
                heardOnset - clipOnset + clipFirst, kFind);
  ASSERT_GT(start.correlation, kAlike) << "the start of the sound is not the clip's";
  const long heardStart = start.at - clipFirst;  // where the clip's first sample is heard

  EXPECT_LE(LoudestIn(heard, fromClick, heardStart + clipFirst - kDrift), quiet)
      << "sound was heard between the click and the clip's sound";
  ASSERT_GE(long(heard.size()) - (heardStart + clipEnd), kWindow)
      << "the recording ends too soon after the sound";
  EXPECT_LE(LoudestIn(heard, heardStart + clipEnd + kDrift, long(heard.size())), quiet)
      << "sound was heard after the clip's sound ended, "
      << double(long(heard.size()) - heardStart - clipEnd) / SampleRate << " s recorded after it";

  int compared = 0;
  double leastAlike = 1, mostLost = 0;
  for (long begin = clipFirst; begin + kBlock <= clipEnd; begin += kWindow) {
    const long count = std::min(kWindow, clipEnd - begin);
    const std::int16_t* want = clipSamples.data() + begin;
    const double at = double(begin) / SampleRate;
    const int windowPeak = LoudestIn(clipSamples, begin, begin + count);
    if (windowPeak <= quiet) {
      EXPECT_LE(LoudestIn(heard, heardStart + begin, heardStart + begin + count), quiet)
          << "the silence from " << at << " s is not silent";
      continue;
    }
    ++compared;
    const Match match = BestMatch(want, count, heard, heardStart + begin, kDrift);
    EXPECT_GT(match.correlation, kAlike)
        << "the sound from " << at << " s is not what the clip holds (correlation "
        << match.correlation << ", " << double(match.at - heardStart - begin) * 1000 / SampleRate
        << " ms off its place)";
    leastAlike = std::min(leastAlike, match.correlation);
    if (match.at < 0 || match.at + count > long(heard.size())) continue;
    double wg = 0, ww = 0;
    for (long i = 0; i < count; ++i) {
      wg += double(want[i]) * heard[std::size_t(match.at + i)];
      ww += double(want[i]) * want[i];
    }
    const double gain = wg / ww;
    double worst = 0;
    long worstAt = 0;
    for (long b = 0; b + kBlock <= count; b += kBlock) {
      if (LoudestIn(clipSamples, begin + b, begin + b + kBlock) <= 4 * quiet) continue;
      const double lost = LostShare(want + b, kBlock, heard, match.at + b, gain);
      if (lost > worst) {
        worst = lost;
        worstAt = begin + b;
      }
    }
    mostLost = std::max(mostLost, worst);
    EXPECT_LT(worst, kMostLost) << "10 ms of the sound from " << double(worstAt) / SampleRate
                                << " s are lost or changed (" << worst * 100 << " % of it)";
  }
  std::printf(
      "%d half seconds compared: correlation at least %.4f, at most %.4f %% of 10 ms lost\n",
      compared, leastAlike, mostLost * 100);
  EXPECT_GE(compared, int(StockSoundSeconds));
}

INSTANTIATE_TEST_SUITE_P(Plays, SoundInStepTest,
                         testing::Values(Scenario{"FirstPlayAfterCreate", 0, {}},
                                         Scenario{"Replay", 1, {}},
                                         Scenario{"PlayWhilePlaying", 0, {500, 3000}}),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
