// Picture and sound in step, as a user meets them: the real dialog on an X
// server (its CTest entry starts one with xvfb-run; Qt's default GL
// integration), a private sound server whose only sound card is a null
// sink, PulseAudio or PipeWire with its PulseAudio server, and the sink's
// monitor recorded with parec. Another thread samples the preview's pixels
// on the screen over its own X connection. Both are stamped on the
// monotonic clock, so the moment the picture leaves the lead-in and the
// moment the stock sound is heard can be set side by side, and the
// recording can be laid over the clip's own sound. The server also stops
// and starts again under the dialog, as a session restarts it.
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
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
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
// The sound servers a Debian desktop runs: PulseAudio itself, or PipeWire
// with its PulseAudio server (what Debian 12 and 13 run by default). Qt's
// sound output talks to either through the PulseAudio protocol.
enum class ServerKind { PulseAudio, PipeWire };

const char* ServerName(ServerKind kind) {
  return kind == ServerKind::PulseAudio ? "PulseAudio" : "PipeWire";
}

// The latency the sink's monitor is recorded at. PulseAudio delivers each
// few milliseconds as asked, so each block dates its samples closely.
// PipeWire runs its whole graph at the shortest latency asked of it, and a
// short cycle is more often missed on a busy machine, which loses sound
// for every stream: there the recording lets the graph run the long cycle
// it runs for the dialog's sound alone, and the blocks still date their
// samples closely enough.
const char* RecordingLatencyMs(ServerKind kind) {
  return kind == ServerKind::PulseAudio ? "2" : "50";
}

std::string ProgramPath(const char* name) {
  return QStandardPaths::findExecutable(QString::fromLatin1(name)).toStdString();
}

// A sound server of the test's own, started the way a user's session starts
// it, whose only sound card is a null sink in the clip's format, chosen as
// the default output. Its runtime folder, home, settings and (for
// PipeWire) session bus are its own, in a folder of the test's; nothing of
// the test's own environment reaches it but PATH. Its PulseAudio socket
// keeps its address when the server is stopped and started again, as a
// user's server does when it restarts.
class SoundServer {
 public:
  explicit SoundServer(ServerKind kind) : kind_(kind) {
    std::filesystem::create_directories(Home());
    std::filesystem::create_directories(Runtime() / "pulse");
    std::filesystem::permissions(Runtime(), std::filesystem::perms::owner_all);
    // The programs that talk to it start no server of their own and keep
    // their cookie here.
    testsupport::WriteText(ClientConfig(),
                           "autospawn = no\ncookie-file = " + (folder_ / "cookie").string() + "\n");
    address_ = "unix:" + (Runtime() / "pulse" / "native").string();
  }
  ~SoundServer() { Stop(); }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  ServerKind Kind() const { return kind_; }
  // The server's address, for PULSE_SERVER and --server.
  const std::string& Address() const { return address_; }
  // The client configuration for PULSE_CLIENTCONFIG.
  std::filesystem::path ClientConfig() const { return folder_ / "client.conf"; }
  const std::string& Parec() const { return parec_; }

  // Starts it and waits until it offers the sink as its default output.
  // Empty when it does, else why not.
  std::string Start() {
    Stop();
    pactl_ = ProgramPath("pactl");
    parec_ = ProgramPath("parec");
    if (pactl_.empty() || parec_.empty())
      return "pactl or parec is not installed (package pulseaudio-utils)";
    std::string problem = kind_ == ServerKind::PulseAudio ? StartPulseAudio() : StartPipeWire();
    if (problem.empty())
      problem = WaitFor([this] { return Pactl({"info"}).exitCode == 0; }, "its PulseAudio server");
    if (!problem.empty()) return problem;
    const testsupport::ProgramResult set = Pactl({"set-default-sink", kSinkName});
    if (set.exitCode != 0) return "pactl set-default-sink failed: " + set.errors + Logs();
    return WaitFor(
        [this] {
          const testsupport::ProgramResult got = Pactl({"get-default-sink"});
          return got.exitCode == 0 && got.output.find(kSinkName) != std::string::npos;
        },
        "the null sink as its default output");
  }

  // Ends its programs, the last started first, each with SIGTERM as a
  // session ends or restarts it.
  void Stop() {
    for (auto it = programs_.rbegin(); it != programs_.rend(); ++it) {
      QProcess& process = **it;
      process.terminate();
      if (!process.waitForFinished(5000)) process.kill();
      process.waitForFinished(5000);
    }
    programs_.clear();
  }

  testsupport::ProgramResult Pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{pactl_, "--server=" + address_};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProgram(folder_.path(), argv);
  }

  // Whether the process pid is one of its clients now.
  bool HasClient(long pid) const {
    const testsupport::ProgramResult clients = Pactl({"list", "clients"});
    return clients.exitCode == 0 &&
           clients.output.find("application.process.id = \"" + std::to_string(pid) + "\"") !=
               std::string::npos;
  }

 private:
  std::filesystem::path Home() const { return folder_ / "home"; }
  std::filesystem::path Runtime() const { return folder_ / "runtime"; }

  QProcessEnvironment Environment(const std::string& bus) const {
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    const auto set = [&env](const char* name, const std::filesystem::path& value) {
      env.insert(QString::fromLatin1(name), QString::fromStdString(value.string()));
    };
    set("HOME", Home());
    set("XDG_RUNTIME_DIR", Runtime());
    set("XDG_CONFIG_HOME", Home() / ".config");
    set("XDG_DATA_HOME", Home() / ".local/share");
    set("XDG_STATE_HOME", Home() / ".local/state");
    set("XDG_CACHE_HOME", Home() / ".cache");
    set("PULSE_CLIENTCONFIG", ClientConfig());
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString(bus));
    return env;
  }

  // Starts one of its programs, logging to NAME.log; empty, or why not.
  std::string Launch(const char* name, const QStringList& args, const std::string& bus) {
    const std::string program = ProgramPath(name);
    if (program.empty()) return std::string(name) + " is not installed";
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(Environment(bus));
    process->setWorkingDirectory(QString::fromStdString(folder_.path().string()));
    // Ends with the test, also when the test does not get to end it.
    process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    const QString log = QString::fromStdString((folder_ / (std::string(name) + ".log")).string());
    process->setStandardOutputFile(log, QIODevice::Append);
    process->setStandardErrorFile(log, QIODevice::Append);
    process->start(QString::fromStdString(program), args);
    if (!process->waitForStarted(10000)) return std::string(name) + " did not start";
    programs_.push_back(std::move(process));
    return {};
  }

  // Waits up to 20 s for ready(); empty, or why not (with the logs).
  std::string WaitFor(const std::function<bool()>& ready, const std::string& what) const {
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
      if (ready()) return {};
      for (const auto& process : programs_)
        if (process->state() == QProcess::NotRunning)
          return process->program().toStdString() + " ended before offering " + what + Logs();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "the server never offered " + what + Logs();
  }

  std::string Logs() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      if (entry.path().extension() == ".log")
        text += "\n--- " + entry.path().filename().string() + ":\n" +
                testsupport::ReadText(entry.path());
    return text;
  }

  std::string StartPulseAudio() {
    if (ProgramPath("pulseaudio").empty())
      return "pulseaudio is not installed (package pulseaudio)";
    // No session bus, also none that libdbus would start for the display.
    return Launch("pulseaudio",
                  {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                   QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                   QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr"),
                   QStringLiteral("-L"),
                   QStringLiteral("module-null-sink sink_name=%1 rate=%2 channels=1 format=s16le")
                       .arg(QString::fromLatin1(kSinkName))
                       .arg(SampleRate),
                   QStringLiteral("-L"),
                   QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") +
                       QString::fromStdString(address_.substr(5))},
                  "disabled:");
  }

  std::string StartPipeWire() {
    for (const char* name : {"pipewire", "wireplumber", "pipewire-pulse"})
      if (ProgramPath(name).empty())
        return std::string(name) +
               " is not installed (packages pipewire, wireplumber, pipewire-pulse)";
    if (ProgramPath("dbus-daemon").empty()) return "dbus-daemon is not installed";
    // WirePlumber gives up without a session bus: the session's own bus, as
    // a user's session has one.
    const std::filesystem::path busSocket = Runtime() / "bus";
    const std::string bus = "unix:path=" + busSocket.string();
    std::string problem =
        Launch("dbus-daemon",
               {QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--nopidfile"), QString::fromStdString("--address=" + bus)},
               bus);
    if (problem.empty())
      problem = WaitFor([&] { return std::filesystem::exists(busSocket); }, "its session bus");
    if (problem.empty()) problem = Launch("pipewire", {}, bus);
    if (problem.empty())
      problem = WaitFor([this] { return std::filesystem::exists(Runtime() / "pipewire-0"); },
                        "its socket");
    if (problem.empty()) problem = Launch("wireplumber", {}, bus);
    if (problem.empty()) problem = Launch("pipewire-pulse", {}, bus);
    if (problem.empty())
      problem = WaitFor([this] { return Pactl({"info"}).exitCode == 0; }, "its PulseAudio server");
    if (!problem.empty()) return problem;
    const testsupport::ProgramResult loaded =
        Pactl({"load-module", "module-null-sink", std::string("sink_name=") + kSinkName,
               "rate=" + std::to_string(SampleRate), "channels=1", "format=s16le"});
    if (loaded.exitCode != 0) return "pactl load-module module-null-sink failed: " + loaded.errors;
    return {};
  }

  ServerKind kind_;
  testsupport::ScratchDir folder_;
  std::string address_;
  std::string pactl_;
  std::string parec_;
  std::vector<std::unique_ptr<QProcess>> programs_;
};

// Records the null sink's monitor with parec, at the clip's rate, mono. Each
// block read is stamped. A sample was heard at the latest when a block that
// holds it or follows it arrived, less the samples after it up to that
// block's end; the least of those over the blocks soon after it dates the
// sample on the recording's own clock. Samples lost before it (a busy
// moment of the server or of parec) leave its date as it is.
class Recorder {
 public:
  Recorder(const std::string& parec, const std::string& server, const char* latencyMs) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    const std::vector<std::string> args{parec,
                                        "--server=" + server,
                                        "--device=" + std::string(kSinkName) + ".monitor",
                                        "--raw",
                                        "--format=s16le",
                                        "--rate=" + std::to_string(SampleRate),
                                        "--channels=1",
                                        "--latency-msec=" + std::string(latencyMs)};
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
  // When the sample at index was heard (index may lie past the end).
  double TimeOf(long index) const {
    auto block = std::upper_bound(blocks_.begin(), blocks_.end(), index,
                                  [](long i, const Block& b) { return i < b.end; });
    if (block == blocks_.end()) return 1e300;
    const double horizon = block->at + kDatingSeconds;
    double latest = 1e300;
    for (; block != blocks_.end() && block->at <= horizon; ++block)
      latest = std::min(latest, block->at - double(block->end - index) / SampleRate);
    return latest;
  }
  // The first sample heard at time t or after it.
  long IndexAt(double t) const {
    long low = 0, high = long(samples_.size());
    while (low < high) {
      const long middle = (low + high) / 2;
      if (TimeOf(middle) < t)
        low = middle + 1;
      else
        high = middle;
    }
    return low;
  }

 private:
  void Read() {
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[4096];
    for (;;) {
      const ssize_t got = read(fd_, block, sizeof block);
      if (got <= 0) break;
      const double now = Seconds(Clock::now());
      bytes.insert(bytes.end(), block, block + got);
      blocks_.push_back({now, long(bytes.size() / BlockAlign)});
    }
    samples_.resize(bytes.size() / BlockAlign);
    for (std::size_t i = 0; i < samples_.size(); ++i)
      samples_[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  struct Block {
    double at;  // when it arrived
    long end;   // the samples received with it and before it
  };
  // The blocks that date a sample: those that arrived within this of the
  // first that holds it.
  static constexpr double kDatingSeconds = 0.5;
  std::vector<Block> blocks_;
  std::vector<std::int16_t> samples_;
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

// The sound server of this process's cases. Qt's sound output connects to
// one server a process, the one PULSE_SERVER names when it first connects,
// so each kind of server has a process of its own: the cases carry the
// kind's name first, and each CTest entry runs one kind's cases.
class ServerEnvironment : public testing::Environment {
 public:
  // The running server of kind; null, with why in *problem, when it does
  // not run.
  static SoundServer* Server(ServerKind kind, std::string* problem) {
    if (!server_) {
      server_ = std::make_unique<SoundServer>(kind);
      problem_ = server_->Start();
      // Before anything in this process looks for a sound output: this
      // server only, and nothing of the user's sound settings.
      qputenv("PULSE_SERVER", QByteArray::fromStdString(server_->Address()));
      qputenv("PULSE_CLIENTCONFIG", QByteArray::fromStdString(server_->ClientConfig().string()));
      for (const char* name : {"PULSE_SINK", "PULSE_SOURCE", "PULSE_COOKIE", "PULSE_PROP"})
        qunsetenv(name);
    }
    if (server_->Kind() != kind) {
      *problem = std::string("this process already uses ") + ServerName(server_->Kind()) +
                 ": run each server's cases in a process of their own (--gtest_filter='*/" +
                 ServerName(kind) + "_*')";
      return nullptr;
    }
    *problem = problem_;
    return problem_.empty() ? server_.get() : nullptr;
  }

  void TearDown() override { server_.reset(); }

 private:
  static std::unique_ptr<SoundServer> server_;
  static std::string problem_;
};

std::unique_ptr<SoundServer> ServerEnvironment::server_;
std::string ServerEnvironment::problem_;
[[maybe_unused]] testing::Environment* const kServerEnvironment =
    testing::AddGlobalTestEnvironment(new ServerEnvironment);

// What a recording should hold: the clip's samples, heard from where the
// clip puts them against the picture on the screen.
struct Heard {
  const std::vector<std::int16_t>& clipSamples;
  int peak;          // the clip's loudest sample
  long clipOnset;    // where the clip's sound is first loud
  double clicked;    // when Play was clicked
  double pictureAt;  // when the picture left the lead-in
  ServerKind kind;
};

// What is wrong in one recording, each fault under a name for what was
// checked and where; empty when the recording holds the clip's sound as
// want says: in step with the picture (within 40 ms), soon after the
// click, and the whole sound as the clip's samples hold it, with silence
// before it and after its end.
using Faults = std::map<std::string, std::string>;

Faults FaultsHeard(const Recorder& recorder, const Heard& want) {
  Faults faults;
  const auto fault = [&faults](const std::string& what, const std::string& text) {
    faults.emplace(what, text);
  };
  const auto text = [](auto... parts) {
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
  };
  const std::vector<std::int16_t>& clipSamples = want.clipSamples;
  const int loud = want.peak / 8;
  const auto isLoud = [loud](std::int16_t s) { return std::abs(int(s)) >= loud; };
  const long clipOnset = want.clipOnset;
  const double clipOnsetSeconds = double(clipOnset) / SampleRate;
  const double leadInSeconds = double(LeadInFrames) / FramesPerSecond;
  const double clicked = want.clicked;
  const double pictureAt = want.pictureAt;

  // The sound: the first loud sample after the click.
  const std::vector<std::int16_t>& heard = recorder.Samples();
  const long fromClick = recorder.IndexAt(clicked);
  if (fromClick >= long(heard.size())) {
    fault("recorded", "nothing was recorded after the click");
    return faults;
  }
  const long heardOnset =
      std::find_if(heard.begin() + fromClick, heard.end(), isLoud) - heard.begin();
  if (heardOnset >= long(heard.size())) {
    fault("heard", "no sound was heard");
    return faults;
  }
  const double soundAt = recorder.TimeOf(heardOnset);

  const double wantGap = clipOnsetSeconds - leadInSeconds;
  if (std::abs(soundAt - pictureAt - wantGap) > kInStepSeconds)
    fault("in step", text("the sound is ", soundAt - pictureAt, " s after the picture, not ",
                          wantGap, " s: picture at ", pictureAt - clicked, " s, sound at ",
                          soundAt - clicked, " s after the click"));
  if (soundAt - clicked < clipOnsetSeconds - kInStepSeconds ||
      soundAt - clicked > clipOnsetSeconds + kStartSeconds)
    fault("start", text("the sound began ", soundAt - clicked,
                        " s after the click; the clip has it at ", clipOnsetSeconds, " s"));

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
  const int quiet = std::max(8, want.peak / 300);
  const auto isAudible = [quiet](std::int16_t s) { return std::abs(int(s)) > quiet; };
  const long clipFirst =
      std::find_if(clipSamples.begin(), clipSamples.end(), isAudible) - clipSamples.begin();
  const long clipEnd =
      long(clipSamples.size()) -
      (std::find_if(clipSamples.rbegin(), clipSamples.rend(), isAudible) - clipSamples.rbegin());
  const Match start =
      BestMatch(clipSamples.data() + clipFirst, std::min(kWindow, clipEnd - clipFirst), heard,
                heardOnset - clipOnset + clipFirst, kFind);
  if (start.correlation <= kAlike) {
    fault("start",
          text("the start of the sound is not the clip's (correlation ", start.correlation, ")"));
    return faults;
  }
  const long heardStart = start.at - clipFirst;  // where the clip's first sample is heard
  const long heardEnd =
      long(heard.size()) - (std::find_if(heard.rbegin(), heard.rend(), isAudible) - heard.rbegin());
  std::printf(
      "%s: picture left the lead-in %.3f s and the sound began %.3f s after the click "
      "(the clip: %.3f s apart, the sound at %.3f s); heard for %.3f s (the clip's: %.3f s)\n",
      ServerName(want.kind), pictureAt - clicked, soundAt - clicked, wantGap, clipOnsetSeconds,
      double(heardEnd - (heardStart + clipFirst)) / SampleRate,
      double(clipEnd - clipFirst) / SampleRate);

  if (LoudestIn(heard, fromClick, heardStart + clipFirst - kDrift) > quiet)
    fault("before", "sound was heard between the click and the clip's sound");
  if (long(heard.size()) - (heardStart + clipEnd) < kWindow) {
    fault("after", "the recording ends too soon after the sound");
    return faults;
  }
  if (LoudestIn(heard, heardStart + clipEnd + kDrift, long(heard.size())) > quiet)
    fault("after", text("sound was heard after the clip's sound ended, ",
                        double(long(heard.size()) - heardStart - clipEnd) / SampleRate,
                        " s recorded after it"));

  int compared = 0;
  double leastAlike = 1, mostLost = 0;
  for (long begin = clipFirst; begin + kBlock <= clipEnd; begin += kWindow) {
    const long count = std::min(kWindow, clipEnd - begin);
    const std::int16_t* samples = clipSamples.data() + begin;
    const double at = double(begin) / SampleRate;
    const std::string where = text("the half second from ", at, " s");
    const int windowPeak = LoudestIn(clipSamples, begin, begin + count);
    if (windowPeak <= quiet) {
      if (LoudestIn(heard, heardStart + begin, heardStart + begin + count) > quiet)
        fault(where, text("the silence from ", at, " s is not silent"));
      continue;
    }
    ++compared;
    const Match match = BestMatch(samples, count, heard, heardStart + begin, kDrift);
    if (match.correlation <= kAlike)
      fault(where,
            text("the sound from ", at, " s is not what the clip holds (correlation ",
                 match.correlation, ", ", double(match.at - heardStart - begin) * 1000 / SampleRate,
                 " ms off its place)"));
    leastAlike = std::min(leastAlike, match.correlation);
    if (match.at < 0 || match.at + count > long(heard.size())) continue;
    double wg = 0, ww = 0;
    for (long i = 0; i < count; ++i) {
      wg += double(samples[i]) * heard[std::size_t(match.at + i)];
      ww += double(samples[i]) * samples[i];
    }
    const double gain = wg / ww;
    double worst = 0;
    long worstAt = 0;
    for (long b = 0; b + kBlock <= count; b += kBlock) {
      if (LoudestIn(clipSamples, begin + b, begin + b + kBlock) <= 4 * quiet) continue;
      const double lost = LostShare(samples + b, kBlock, heard, match.at + b, gain);
      if (lost > worst) {
        worst = lost;
        worstAt = begin + b;
      }
    }
    mostLost = std::max(mostLost, worst);
    if (worst >= kMostLost)
      fault(where + " in 10 ms", text("10 ms of the sound from ", double(worstAt) / SampleRate,
                                      " s are lost or changed (", worst * 100, " % of it)"));
  }
  std::printf(
      "%s: %d half seconds compared: correlation at least %.4f, at most %.4f %% of 10 ms lost\n",
      ServerName(want.kind), compared, leastAlike, mostLost * 100);
  if (compared < int(StockSoundSeconds))
    fault("compared", text("only ", compared, " half seconds of sound were compared"));
  return faults;
}

// How a play is clicked: after looking at the picture for lookMs, after
// playsBefore whole plays, with further clicks on Play at playAgainAtMs
// into the play.
struct Scenario {
  const char* name;
  int lookMs;
  int playsBefore;
  std::vector<int> playAgainAtMs;
};

// Plays the dialog's clip as scenario says, records the server's sink and
// samples the preview's pixels: the picture leaves the lead-in at the
// clip's second, the stock sound follows where the clip puts it (within
// 40 ms), soon after the click, and the whole sound is heard as the clip's
// samples hold it, with silence before it and after its end.
void PlayAndHearInStep(CKorvatmailDlg& dlg, const SoundServer& server, const Scenario& scenario) {
  PreviewWindow& preview = *PreviewOf(dlg);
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

  const char* latency = RecordingLatencyMs(server.Kind());
  Recorder recorders[2] = {{server.Parec(), server.Address(), latency},
                           {server.Parec(), server.Address(), latency}};
  ASSERT_TRUE(recorders[0].Running() && recorders[1].Running());
  ScreenSampler sampler(preview.mapToGlobal(inClip));

  // The user looks at the picture before playing it.
  QTest::qWait(scenario.lookMs);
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
  for (Recorder& recorder : recorders) recorder.Stop();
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

  // The sound, in each recording. Two recordings of the same sink hear what
  // the dialog played alike; a sample lost by one recording alone (parec or
  // the server's recording side busy for a moment) is that recording's, and
  // is only reported.
  const Heard want{clipSamples, peak, clipOnset, clicked, pictureAt, server.Kind()};
  const Faults faults[2] = {FaultsHeard(recorders[0], want), FaultsHeard(recorders[1], want)};
  for (int i = 0; i < 2; ++i)
    for (const auto& [what, fault] : faults[i]) {
      const auto other = faults[1 - i].find(what);
      if (other == faults[1 - i].end())
        std::printf("%s: in recording %d only, so lost by it: %s\n", ServerName(server.Kind()),
                    i + 1, fault.c_str());
      else if (i == 0)
        ADD_FAILURE() << fault << "\n(the other recording: " << other->second << ")";
    }
}

// The dialog made its clip in a workspace of its own, on an X server, with
// the sound server of the case's kind.
template <class Param>
class DialogWithServerTest : public testing::TestWithParam<std::tuple<ServerKind, Param>> {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "runs on an X server only (started by its CTest entry)";
    std::string problem;
    server_ = ServerEnvironment::Server(std::get<0>(this->GetParam()), &problem);
    ASSERT_EQ(problem, "");
    ASSERT_TRUE(RealGeneratorWorks()) << "the generator makes no clip";
    CopyWorkspaceWithGenerator(work_.path().string());
    in_work_.emplace(work_.path());
    platform_.emplace(work_.path().string());
    dlg_.emplace(*platform_);
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&*dlg_));
    QTest::mouseClick(dlg_->GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);
    ASSERT_EQ(PreviewOf(*dlg_)->FrameShown(), int(LeadInFrames));
  }

  void TearDown() override {
    dlg_.reset();
    platform_.reset();
    in_work_.reset();
  }

  SoundServer* server_ = nullptr;
  testsupport::ScratchDir work_;
  std::optional<testsupport::WorkingDir> in_work_;
  std::optional<QtPlatform> platform_;
  std::optional<CKorvatmailDlg> dlg_;
};

template <class Param>
std::string CaseName(const testing::TestParamInfo<std::tuple<ServerKind, Param>>& info) {
  return std::string(ServerName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

void PrintTo(const Scenario& s, std::ostream* out) {
  *out << s.name;
}

using SoundInStepTest = DialogWithServerTest<Scenario>;

// Create, a look at the picture, then Play: picture and the whole sound in
// step, on the first play, on a replay and with Play clicked again while
// it plays.
TEST_P(SoundInStepTest, PictureAndWholeSoundInStep) {
  PlayAndHearInStep(*dlg_, *server_, std::get<1>(GetParam()));
}

const auto kServers = testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire);

INSTANTIATE_TEST_SUITE_P(
    Plays, SoundInStepTest,
    testing::Combine(kServers, testing::Values(Scenario{"FirstPlayAfterCreate", 4000, 0, {}},
                                               Scenario{"Replay", 4000, 1, {}},
                                               Scenario{"FifthPlayInARow", 1000, 4, {}},
                                               Scenario{"PlayWhilePlaying", 4000, 0, {500, 3000}})),
    CaseName<Scenario>);

// When the user's sound server goes away: while the dialog plays, or while
// it only shows its picture after a play.
struct ServerStop {
  const char* name;
  bool duringPlay;
};

void PrintTo(const ServerStop& s, std::ostream* out) {
  *out << s.name;
}

using ServerRestartTest = DialogWithServerTest<ServerStop>;

// The server stops and starts again, as when the session restarts it: the
// dialog lives on, a play under way runs its picture to the end, and once
// Qt's sound output has found the server again, the next Play is heard whole
// and in step.
TEST_P(ServerRestartTest, DialogLivesOnAndPlaysAgainOnceTheServerIsBack) {
  const ServerStop& stop = std::get<1>(GetParam());
  PreviewWindow& preview = *PreviewOf(*dlg_);
  QTest::mouseClick(dlg_->GetDlgItem(IDC_BUTTON_PLAY), Qt::LeftButton);
  if (stop.duringPlay) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview.Position() >= 3000000; }, 10000));
  } else {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !preview.IsPlaying(); }, 30000));
  }
  ASSERT_TRUE(preview.SoundPlayed());
  ASSERT_TRUE(server_->HasClient(getpid()));
  const auto restarted = Clock::now();
  server_->Stop();
  const std::string problem = server_->Start();
  ASSERT_EQ(problem, "");
  std::printf("%s: stopped and started again in %.3f s\n", ServerName(server_->Kind()),
              std::chrono::duration<double>(Clock::now() - restarted).count());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !preview.IsPlaying(); }, 30000))
      << "the play never ended";
  EXPECT_EQ(preview.FrameShown(), int(FrameCount) - 1);
  // Qt's sound output connects again by itself, some seconds after it lost
  // the server.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_->HasClient(getpid()); }, 20000))
      << "the dialog never connected to the server again";
  PlayAndHearInStep(*dlg_, *server_, Scenario{"AfterRestart", 1000, 0, {}});
}

INSTANTIATE_TEST_SUITE_P(Restarts, ServerRestartTest,
                         testing::Combine(kServers,
                                          testing::Values(ServerStop{"StoppedDuringPlay", true},
                                                          ServerStop{"StoppedWhileIdle", false})),
                         CaseName<ServerStop>);

}  // namespace
