// Measures the front end's response with the real generator: from a click on
// Create to the clip's picture painted in the preview, against the
// generator's own run time with the same arguments, measured in turn with
// the clicks. Run by hand, usually offscreen (QT_QPA_PLATFORM=offscreen is
// set when no platform is named); under xvfb-run with QT_QPA_PLATFORM=xcb
// for the desktop path.
//
//   korvatmail_latency [-n RUNS] [-m MESSAGE] [-s CREATES] [-w RUNS] [-r RUNS] [-e]
//                      [WORKSPACE]
//
// With -s it is a soak run instead: CREATES clicks in a row, a Play to the
// end of the clip after every fifth, the resident memory and the open file
// descriptors after each, and the growth after the first 15.
// With -w it measures the start instead: RUNS starts of the dialog, each in
// a process of its own, against as many of a trivial Qt window
// (korvatmail_trivial_window), taking turns: from the start of the process
// to the window painted on screen. Beside them the same trivial window
// linked with the dialog's libraries, and the QMediaPlayer program's window.
// With -r it measures memory instead: RUNS times the dialog after Create and
// a Play, against a minimal QMediaPlayer + QVideoWidget program
// (korvatmail_player_peer) playing the same clip, taking turns.
// With -e it times メールで送る instead: after each Create (a new clip, so
// the export is made anew), the MP4 export on its own, then a click on
// メールで送る until the mail program has been called. The mail program is a
// stand-in xdg-email that records the attached file and ends at once; the
// session bus is pointed at nothing, so no portal answers.
//
// WORKSPACE holds daselvideo, its stock files and msmincho.ttc (default: the
// build's workspace). It is copied to a scratch folder, which becomes the
// working directory, so the runs never touch the build's own temp.avi.
// Each run types MESSAGE (UTF-8, default nine characters) in message mode and
// clicks Create; the first run starts cold and is reported on its own.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clip_frames.h"
#include "dialog_template.h"
#include "export_clip.h"
#include "generator_command.h"
#include "korvatmail_dlg.h"
#include "on_screen.h"
#include "process_runner.h"
#include "qt_platform.h"
#include "qt_translations.h"

namespace {

// Click to picture at most this many times the generator's own run; click
// on メールで送る to the mail program called at most this many times the
// export's own.
constexpr double kGoalRatio = 1.5;
constexpr double kSendGoalRatio = 1.5;
constexpr int kFrameTimeoutMs = 10000;
// Soak: after this many warm-up clicks, at most this much growth.
constexpr int kSoakWarmup = 15;
constexpr double kSoakGrowthMiB = 8;
constexpr int kSoakPlayEvery = 5;
// The start: window on screen at most this many times a trivial Qt window's.
constexpr double kStartGoalRatio = 1.5;
// Memory after Create and Play at most this share of the media player's.
constexpr double kMemoryGoalRatio = 0.5;

// Notes when the preview paints with a clip frame to show.
class FirstFrameWatch : public QObject {
 public:
  explicit FirstFrameWatch(PreviewWindow* preview) : preview_(preview) {
    preview_->installEventFilter(this);
  }
  void Arm(const QElapsedTimer* clock) {
    clock_ = clock;
    paintedAt_ = -1;
  }
  qint64 PaintedAt() const { return paintedAt_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == preview_ && event->type() == QEvent::Paint && clock_ != nullptr &&
        paintedAt_ < 0 && !preview_->CurrentFrame().isNull()) {
      paintedAt_ = clock_->nsecsElapsed();
    }
    return false;  // the preview paints as usual
  }

 private:
  PreviewWindow* preview_;
  const QElapsedTimer* clock_ = nullptr;
  qint64 paintedAt_ = -1;
};

// Runs the event loop until done() or the time is up; true when done.
template <class Done>
bool SpinUntil(Done done, int timeoutMs) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void Settle(int ms) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The resident memory of this process in MiB, and its open descriptors.
double ResidentMiB() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

int OpenDescriptors() {
  return static_cast<int>(
      QDir(QStringLiteral("/proc/self/fd"))
          .entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files | QDir::Dirs | QDir::Hidden)
          .size());
}

double Ms(qint64 ns) {
  return static_cast<double>(ns) / 1e6;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool CopyWorkspace(const QString& from, const QString& to) {
  for (const char* name :
       {GeneratorName, TemplateFileName, SoundFileName, StockFaceFileName, FontFileName}) {
    const QString source = from + '/' + name;
    if (!QFile::copy(source, to + '/' + name)) {
      std::fprintf(stderr, "cannot copy %s\n", qPrintable(source));
      return false;
    }
  }
  return true;
}

// A child process's lines of "name value..." as name -> first value.
struct ChildResult {
  bool ok = false;
  std::vector<std::pair<QString, long long>> values;
  long long Value(const char* name) const {
    for (const auto& [key, value] : values)
      if (key == QLatin1String(name)) return value;
    return -1;
  }
};

ChildResult RunChild(const QString& program, const QStringList& args, const QString& dir,
                     long long* startedAt = nullptr) {
  QProcess child;
  child.setWorkingDirectory(dir);
  child.setProcessChannelMode(QProcess::SeparateChannels);
  child.setStandardErrorFile(QProcess::nullDevice());
  if (startedAt) *startedAt = bench::MonotonicNs();
  child.start(program, args);
  ChildResult result;
  if (!child.waitForFinished(120000)) {
    child.kill();
    child.waitForFinished();
    return result;
  }
  result.ok = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
  for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> words = line.simplified().split(' ');
    // "on-screen 123", or "playing rss-kib 456": the name is every word but the last.
    if (words.size() < 2) continue;
    QStringList name;
    for (qsizetype w = 0; w + 1 < words.size(); ++w) name << QString::fromLatin1(words[w]);
    result.values.push_back({name.join(QLatin1Char(' ')), words.back().toLongLong()});
  }
  return result;
}

// The dialog as the program starts it, in the current folder: its window on
// screen, then with -r its memory after Create and a Play.
int ChildDialog(bool memory) {
  InstallQtTranslations(*QCoreApplication::instance());
  QtPlatform platform(QFile::encodeName(QDir::currentPath()).toStdString());
  CKorvatmailDlg dlg(platform);
  const long long onScreen = bench::ShowAndWaitOnScreen(dlg);
  if (onScreen < 0) return 1;
  std::printf("on-screen %lld\non-screen rss-kib %ld\n", onScreen, bench::StatusKiB("VmRSS"));
  if (!memory) return 0;
  dlg.Item<QPushButton>(IDC_BUTTON_CREATE)->click();
  Settle(200);
  if (dlg.findChild<PreviewWindow*>()->FrameShown() < 0) return 1;
  std::printf("created rss-kib %ld\n", bench::StatusKiB("VmRSS"));
  dlg.Item<QPushButton>(IDC_BUTTON_PLAY)->click();
  Settle(2000);
  std::printf("playing rss-kib %ld\n", bench::StatusKiB("VmRSS"));
  if (!SpinUntil([&] { return !dlg.findChild<PreviewWindow*>()->IsPlaying(); }, 30000)) return 1;
  std::printf("ended rss-kib %ld\npeak hwm-kib %ld\n", bench::StatusKiB("VmRSS"),
              bench::StatusKiB("VmHWM"));
  std::printf("sound %d\n", dlg.findChild<PreviewWindow*>()->SoundPlayed() ? 1 : 0);
  return 0;
}

int CompareStart(int runs, const QString& scratch) {
  const QString dir = QCoreApplication::applicationDirPath();
  struct Program {
    const char* name;
    QString path;
    QStringList args;
    std::vector<double> ms, rss;
  };
  Program programs[] = {
      {"dialog", QCoreApplication::applicationFilePath(), {"--child-show"}, {}, {}},
      {"trivial", dir + "/korvatmail_trivial_window", {}, {}, {}},
      // The same window with the dialog's shared libraries loaded.
      {"linked", dir + "/korvatmail_trivial_window_linked", {}, {}, {}},
      {"player", dir + "/korvatmail_player_peer", {"--on-screen"}, {}, {}},
  };
  std::printf("platform %s, %d starts each, taking turns: process start to window on screen\n",
              qPrintable(QApplication::platformName()), runs);
  std::printf("%4s", "run");
  for (const Program& p : programs) std::printf(" %10s ms %8s MiB", p.name, p.name);
  std::printf("\n");
  for (int run = 0; run < runs; ++run) {
    std::printf("%4d", run);
    for (Program& p : programs) {
      long long started = 0;
      const ChildResult r = RunChild(p.path, p.args, scratch, &started);
      if (!r.ok || r.Value("on-screen") < 0) {
        std::fprintf(stderr, "\nrun %d: the %s window never came on screen\n", run, p.name);
        return 1;
      }
      p.ms.push_back(Ms(r.Value("on-screen") - started));
      const long long kib = std::max(r.Value("rss-kib"), r.Value("on-screen rss-kib"));
      p.rss.push_back(double(kib) / 1024);
      std::printf(" %13.1f %12.1f", p.ms.back(), p.rss.back());
    }
    std::printf("\n");
  }
  std::printf("medians:");
  for (const Program& p : programs)
    std::printf(" %s %.1f ms (%.1f MiB);", p.name, Median(p.ms), Median(p.rss));
  const double ratio = Median(programs[0].ms) / Median(programs[1].ms);
  std::printf("\ngoal: on screen <= %.1f x a trivial Qt window (%.2f): %s\n", kStartGoalRatio,
              ratio, ratio <= kStartGoalRatio ? "met" : "MISSED");
  return ratio <= kStartGoalRatio ? 0 : 2;
}

int CompareMemory(int runs, const QString& scratch) {
  const QString self = QCoreApplication::applicationFilePath();
  const QString peer = QCoreApplication::applicationDirPath() + "/korvatmail_player_peer";
  std::printf("platform %s, sound output %s, %d runs each, taking turns (MiB)\n",
              qPrintable(QApplication::platformName()),
              qgetenv("PULSE_SERVER").isEmpty() ? "default" : qgetenv("PULSE_SERVER").constData(),
              runs);
  std::printf("%4s %-8s %10s %10s %10s %10s %10s\n", "run", "program", "on screen", "created",
              "playing", "ended", "peak");
  std::vector<double> dialogPlaying, dialogEnded, dialogPeak, peerPlaying, peerEnded, peerPeak;
  bool sound = true;
  for (int run = 0; run < runs; ++run) {
    const ChildResult d = RunChild(self, {"--child-rss"}, scratch);
    const ChildResult p = RunChild(peer, {scratch + "/temp.avi"}, scratch);
    if (!d.ok || !p.ok) {
      std::fprintf(stderr, "run %d: the dialog or the media player failed\n", run);
      return 1;
    }
    sound = sound && d.Value("sound") == 1;
    auto mib = [](const ChildResult& r, const char* name) { return double(r.Value(name)) / 1024; };
    std::printf("%4d %-8s %10.1f %10.1f %10.1f %10.1f %10.1f\n", run, "dialog",
                mib(d, "on-screen rss-kib"), mib(d, "created rss-kib"), mib(d, "playing rss-kib"),
                mib(d, "ended rss-kib"), mib(d, "peak hwm-kib"));
    std::printf("%4d %-8s %10.1f %10s %10.1f %10.1f %10.1f\n", run, "player",
                mib(p, "on-screen rss-kib"), "-", mib(p, "playing rss-kib"),
                mib(p, "ended rss-kib"), mib(p, "peak hwm-kib"));
    dialogPlaying.push_back(mib(d, "playing rss-kib"));
    dialogEnded.push_back(mib(d, "ended rss-kib"));
    dialogPeak.push_back(mib(d, "peak hwm-kib"));
    peerPlaying.push_back(mib(p, "playing rss-kib"));
    peerEnded.push_back(mib(p, "ended rss-kib"));
    peerPeak.push_back(mib(p, "peak hwm-kib"));
  }
  const double playing = Median(dialogPlaying) / Median(peerPlaying);
  const double ended = Median(dialogEnded) / Median(peerEnded);
  const double peak = Median(dialogPeak) / Median(peerPeak);
  std::printf(
      "medians, dialog / player: playing %.1f / %.1f MiB (%.2f), ended %.1f / %.1f MiB "
      "(%.2f), peak %.1f / %.1f MiB (%.2f)%s\n",
      Median(dialogPlaying), Median(peerPlaying), playing, Median(dialogEnded), Median(peerEnded),
      ended, Median(dialogPeak), Median(peerPeak), peak,
      sound ? "" : "; the dialog had NO sound output");
  const bool met = playing <= kMemoryGoalRatio && ended <= kMemoryGoalRatio;
  std::printf("goal: RSS after Create and Play <= %.1f x the media player's: %s\n",
              kMemoryGoalRatio, met ? "met" : "MISSED");
  return met ? 0 : 2;
}

// メールで送る against the MP4 export alone; see the top of the file.
int MeasureSend(CKorvatmailDlg& dlg, int runs, const QString& scratch) {
  const QString bin = scratch + QStringLiteral("/bin");
  const QString attached = scratch + QStringLiteral("/attached.txt");
  QDir().mkpath(bin);
  QFile script(bin + QStringLiteral("/xdg-email"));
  if (!script.open(QIODevice::WriteOnly)) return 1;
  // xdg-email --utf8 --attach FILE --subject SUBJECT
  script.write("#!/bin/sh\nprintf '%s' \"$3\" > '" + QFile::encodeName(attached) + "'\n");
  script.close();
  chmod(QFile::encodeName(script.fileName()).constData(), 0755);
  setenv("PATH", QFile::encodeName(bin).constData(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  // The exports go with the scratch folder.
  setenv("XDG_CACHE_HOME", QFile::encodeName(scratch + QStringLiteral("/cache")).constData(), 1);

  QPushButton* create = dlg.Item<QPushButton>(IDC_BUTTON_CREATE);
  QPushButton* send = dlg.Item<QPushButton>(IDC_BUTTON_SEND);
  std::printf("platform %s, %d runs of メールで送る\n", qPrintable(QApplication::platformName()),
              runs);
  std::printf("%4s %12s %14s\n", "run", "export ms", "send click ms");
  std::vector<double> alone;
  std::vector<double> clicks;
  for (int run = 0; run < runs; ++run) {
    create->click();
    Settle(200);
    // The two take turns at going first, so that neither always meets the
    // file and the encoder warm.
    qint64 exportNs = 0;
    qint64 sendNs = 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn + run) % 2 == 0) {
        QElapsedTimer direct;
        direct.start();
        const daselexport::ExportResult exported = daselexport::ExportClip(
            "temp.avi", QFile::encodeName(scratch + "/direct.mp4").toStdString(),
            daselexport::ExportFormat::Mp4);
        exportNs = direct.nsecsElapsed();
        if (exported.status != daselexport::ExportStatus::Done) {
          std::fprintf(stderr, "run %d: the export failed on its own: %s\n", run,
                       exported.message.c_str());
          return 1;
        }
      } else {
        QFile::remove(attached);
        QElapsedTimer clock;
        clock.start();
        send->click();  // OnButtonSend: exports, then calls xdg-email and waits for it
        sendNs = clock.nsecsElapsed();
        QFile file(attached);
        if (!file.open(QIODevice::ReadOnly) || !QFile::exists(QFile::decodeName(file.readAll()))) {
          std::fprintf(stderr, "run %d: xdg-email was not called with the export\n", run);
          return 1;
        }
      }
    }
    std::printf("%4d %12.1f %14.1f%s\n", run, Ms(exportNs), Ms(sendNs), run == 0 ? "  (cold)" : "");
    if (run > 0) {
      alone.push_back(Ms(exportNs));
      clicks.push_back(Ms(sendNs));
    }
  }
  const double exportMedian = Median(alone);
  const double median = Median(clicks);
  const double ratio = median / exportMedian;
  std::printf(
      "warm runs: export alone median %.1f ms; click to mail program median %.1f ms, worst "
      "%.1f ms\n",
      exportMedian, median, *std::max_element(clicks.begin(), clicks.end()));
  std::printf("goal: mail program called <= %.1f x export (%.2f): %s\n", kSendGoalRatio, ratio,
              ratio <= kSendGoalRatio ? "met" : "MISSED");
  return ratio <= kSendGoalRatio ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  int runs = 11;
  int soak = 0;
  int startRuns = 0;
  int memoryRuns = 0;
  bool mail = false;
  int child = 0;  // 1: the dialog's start, 2: with its memory
  QString message = QStringLiteral("謹賀新年おめでとう");
  QString workspace = QStringLiteral(DASEL_WORKSPACE_DIR);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      runs = std::max(2, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
      soak = std::max(kSoakWarmup + 1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "-w") == 0 && i + 1 < argc) {
      startRuns = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
      memoryRuns = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "-e") == 0) {
      mail = true;
    } else if (std::strcmp(argv[i], "--child-show") == 0) {
      child = 1;
    } else if (std::strcmp(argv[i], "--child-rss") == 0) {
      child = 2;
    } else if (std::strcmp(argv[i], "-m") == 0 && i + 1 < argc) {
      message = QString::fromUtf8(argv[++i]);
    } else if (argv[i][0] != '-') {
      workspace = QString::fromLocal8Bit(argv[i]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [-n RUNS] [-m MESSAGE] [-s CREATES] [-w RUNS] [-r RUNS] [-e] "
                   "[WORKSPACE]\n",
                   argv[0]);
      return 1;
    }
  }

  QApplication application(argc, argv);
  // A start of the dialog of its own, in the folder it was started in.
  if (child != 0) return ChildDialog(child == 2);

  QTemporaryDir scratch;
  if (!scratch.isValid() || !CopyWorkspace(workspace, scratch.path())) return 1;
  QDir::setCurrent(scratch.path());
  if (startRuns > 0) return CompareStart(startRuns, scratch.path());
  if (memoryRuns > 0) return CompareMemory(memoryRuns, scratch.path());

  QtPlatform platform(QFile::encodeName(scratch.path()).toStdString());
  CKorvatmailDlg dlg(platform);
  dlg.show();
  if (!SpinUntil([&] { return dlg.windowHandle() && dlg.windowHandle()->isExposed(); }, 5000)) {
    std::fprintf(stderr, "the dialog was never shown\n");
    return 1;
  }
  dlg.Item<QRadioButton>(IDC_RADIO_TEXT)->click();
  dlg.Item<QLineEdit>(IDC_EDIT_TEXT)->setText(message);
  QPushButton* create = dlg.Item<QPushButton>(IDC_BUTTON_CREATE);
  FirstFrameWatch watch(dlg.findChild<PreviewWindow*>());
  if (mail) return MeasureSend(dlg, runs, scratch.path());

  if (soak > 0) {
    std::printf(
        "platform %s, soak of %d Creates with a whole Play after every %dth, message \"%s\"\n",
        qPrintable(QApplication::platformName()), soak, kSoakPlayEvery, qPrintable(message));
    std::printf("%6s %10s %6s\n", "create", "RSS MiB", "fds");
    // Counted once warm: the first Play connects to the sound service, which
    // stays connected for the rest of the process.
    int fdsWarm = 0;
    double warm = 0;
    for (int run = 1; run <= soak; ++run) {
      watch.Arm(nullptr);
      create->click();
      Settle(150);
      if (run % kSoakPlayEvery == 0) {
        dlg.Item<QPushButton>(IDC_BUTTON_PLAY)->click();
        if (!SpinUntil([&] { return !dlg.findChild<PreviewWindow*>()->IsPlaying(); }, 30000)) {
          std::fprintf(stderr, "Create %d: the play never ended\n", run);
          return 1;
        }
      }
      const double rss = ResidentMiB();
      if (run == kSoakWarmup) {
        warm = rss;
        fdsWarm = OpenDescriptors();
      }
      if (run == 1 || run % 5 == 0) std::printf("%6d %10.1f %6d\n", run, rss, OpenDescriptors());
    }
    const double growth = ResidentMiB() - warm;
    dlg.findChild<PreviewWindow*>()->Close();
    Settle(300);
    const int fdsAfter = OpenDescriptors();
    std::printf(
        "growth after Create %d: %.1f MiB (goal <= %.0f); descriptors %d after Create %d, %d "
        "after the last\n",
        kSoakWarmup, growth, kSoakGrowthMiB, fdsWarm, kSoakWarmup, fdsAfter);
    const bool met = growth <= kSoakGrowthMiB && fdsAfter <= fdsWarm;
    std::printf("goal: %s\n", met ? "met" : "MISSED");
    return met ? 0 : 2;
  }

  // The generator alone, with the arguments the dialog gives it.
  std::vector<std::string> args = *GeneratorArguments(MarkMode::kMessage, message, "");
  args[1] = "direct.avi";
  args.insert(args.begin(), "daselvideo");
  const std::string generator = QFile::encodeName(scratch.path() + "/daselvideo").toStdString();

  std::printf("platform %s, %d runs, message \"%s\"\n", qPrintable(QApplication::platformName()),
              runs, qPrintable(message));
  std::printf("%4s %12s %14s %14s\n", "run", "generator ms", "handler ms", "picture ms");
  std::vector<double> alone;
  std::vector<double> handler;
  std::vector<double> frame;
  for (int run = 0; run < runs; ++run) {
    QElapsedTimer direct;
    direct.start();
    if (SpawnAndWait(generator, args, "", std::chrono::minutes(1), {}).exitCode != 0) {
      std::fprintf(stderr, "run %d: the generator failed on its own\n", run);
      return 1;
    }
    const qint64 generatorNs = direct.nsecsElapsed();

    QElapsedTimer clock;
    watch.Arm(&clock);
    clock.start();
    create->click();  // OnButtonCreate: runs the generator, then opens temp.avi
    const qint64 returned = clock.nsecsElapsed();
    if (!SpinUntil([&] { return watch.PaintedAt() >= 0; }, kFrameTimeoutMs)) {
      std::fprintf(stderr, "run %d: no frame within %d ms\n", run, kFrameTimeoutMs);
      return 1;
    }
    const std::optional<ClipFrames> clip = IndexClip(ClipFileName);
    if (!clip || dlg.findChild<PreviewWindow*>()->CurrentFrame() != ReadClipFrame(*clip, 5)) {
      std::fprintf(stderr, "run %d: the picture shown is not the clip's\n", run);
      return 1;
    }
    std::printf("%4d %12.1f %14.1f %14.1f%s\n", run, Ms(generatorNs), Ms(returned),
                Ms(watch.PaintedAt()), run == 0 ? "  (cold)" : "");
    if (run > 0) {
      alone.push_back(Ms(generatorNs));
      handler.push_back(Ms(returned));
      frame.push_back(Ms(watch.PaintedAt()));
    }
    Settle(200);  // let the player finish loading before the next click
  }

  const double generatorMedian = Median(alone);
  const double median = Median(frame);
  const double worst = *std::max_element(frame.begin(), frame.end());
  const double ratio = median / generatorMedian;
  std::printf(
      "warm runs: generator alone median %.1f ms; handler median %.1f ms; picture median "
      "%.1f ms, worst %.1f ms\n",
      generatorMedian, Median(handler), median, worst);
  std::printf("goal: picture <= %.1f x generator (%.2f): %s\n", kGoalRatio, ratio,
              ratio <= kGoalRatio ? "met" : "MISSED");
  return ratio <= kGoalRatio ? 0 : 2;
}
