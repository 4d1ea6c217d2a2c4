// Measures the front end's response with the real generator: from a click on
// Create to the clip's picture painted in the preview, against the
// generator's own run time with the same arguments, measured in turn with
// the clicks. Run by hand, usually offscreen (QT_QPA_PLATFORM=offscreen is
// set when no platform is named); under xvfb-run with QT_QPA_PLATFORM=xcb
// for the desktop path.
//
//   korvatmail_latency [-n RUNS] [-m MESSAGE] [-s CREATES] [-e] [WORKSPACE]
//
// With -s it is a soak run instead: CREATES clicks in a row, the resident
// memory and the open file descriptors after each, and the growth after the
// first 15.
//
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
#include "process_runner.h"
#include "qt_platform.h"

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
  bool mail = false;
  QString message = QStringLiteral("謹賀新年おめでとう");
  QString workspace = QStringLiteral(DASEL_WORKSPACE_DIR);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      runs = std::max(2, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
      soak = std::max(kSoakWarmup + 1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "-e") == 0) {
      mail = true;
    } else if (std::strcmp(argv[i], "-m") == 0 && i + 1 < argc) {
      message = QString::fromUtf8(argv[++i]);
    } else if (argv[i][0] != '-') {
      workspace = QString::fromLocal8Bit(argv[i]);
    } else {
      std::fprintf(stderr, "usage: %s [-n RUNS] [-m MESSAGE] [-s CREATES] [-e] [WORKSPACE]\n",
                   argv[0]);
      return 1;
    }
  }

  QApplication application(argc, argv);
  daselexport::SilenceCodecLog();
  QTemporaryDir scratch;
  if (!scratch.isValid() || !CopyWorkspace(workspace, scratch.path())) return 1;
  QDir::setCurrent(scratch.path());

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
  FirstFrameWatch watch(dlg.m_hWndMCI);

  if (mail) return MeasureSend(dlg, runs, scratch.path());

  if (soak > 0) {
    std::printf("platform %s, soak of %d Creates, message \"%s\"\n",
                qPrintable(QApplication::platformName()), soak, qPrintable(message));
    std::printf("%6s %10s %6s\n", "create", "RSS MiB", "fds");
    const int fdsBefore = OpenDescriptors();
    double warm = 0;
    for (int run = 1; run <= soak; ++run) {
      watch.Arm(nullptr);
      create->click();
      Settle(150);
      const double rss = ResidentMiB();
      if (run == kSoakWarmup) warm = rss;
      if (run == 1 || run % 5 == 0) std::printf("%6d %10.1f %6d\n", run, rss, OpenDescriptors());
    }
    const double growth = ResidentMiB() - warm;
    // The preview holds temp.avi open; let go of it to count what is left.
    dlg.m_hWndMCI->Close();
    Settle(300);
    const int fdsAfter = OpenDescriptors();
    std::printf(
        "growth after Create %d: %.1f MiB (goal <= %.0f); descriptors %d before, %d after "
        "closing the clip\n",
        kSoakWarmup, growth, kSoakGrowthMiB, fdsBefore, fdsAfter);
    const bool met = growth <= kSoakGrowthMiB && fdsAfter <= fdsBefore;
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
    if (SpawnAndWait(generator, args, "").exitCode != 0) {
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
    if (!clip || dlg.m_hWndMCI->CurrentFrame() != ReadClipFrame(*clip, 5)) {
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
