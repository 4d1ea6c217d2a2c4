// Measures the front end's response with the real generator: from a click on
// Create to the first clip frame painted in the preview. Run by hand, usually
// offscreen (QT_QPA_PLATFORM=offscreen is set when no platform is named).
//
//   korvatmail_latency [-n RUNS] [-m MESSAGE] [WORKSPACE]
//
// WORKSPACE holds daselvideo, its stock files and msmincho.ttc (default: the
// build's workspace). It is copied to a scratch folder, which becomes the
// working directory, so the runs never touch the build's own temp.avi.
// Each run types MESSAGE (UTF-8, default nine characters) in message mode and
// clicks Create; the first run starts cold and is reported on its own.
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

#include "dialog_template.h"
#include "korvatmail_dlg.h"
#include "qt_platform.h"

namespace {

constexpr qint64 kGoalMs = 300;
constexpr int kFrameTimeoutMs = 10000;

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

double Ms(qint64 ns) {
  return static_cast<double>(ns) / 1e6;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool CopyWorkspace(const QString& from, const QString& to) {
  for (const char* name : {"daselvideo", "dasel.bmp", "dasel.wav", "face.bmp", "msmincho.ttc"}) {
    const QString source = from + '/' + name;
    if (!QFile::copy(source, to + '/' + name)) {
      std::fprintf(stderr, "cannot copy %s\n", qPrintable(source));
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  int runs = 11;
  QString message = QStringLiteral("謹賀新年おめでとう");
  QString workspace = QStringLiteral(DASEL_WORKSPACE_DIR);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      runs = std::max(2, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "-m") == 0 && i + 1 < argc) {
      message = QString::fromUtf8(argv[++i]);
    } else if (argv[i][0] != '-') {
      workspace = QString::fromLocal8Bit(argv[i]);
    } else {
      std::fprintf(stderr, "usage: %s [-n RUNS] [-m MESSAGE] [WORKSPACE]\n", argv[0]);
      return 1;
    }
  }

  QApplication application(argc, argv);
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

  std::printf("platform %s, %d runs, message \"%s\"\n", qPrintable(QApplication::platformName()),
              runs, qPrintable(message));
  std::printf("%4s %14s %14s\n", "run", "handler ms", "first frame ms");
  std::vector<double> handler;
  std::vector<double> frame;
  for (int run = 0; run < runs; ++run) {
    QElapsedTimer clock;
    watch.Arm(&clock);
    clock.start();
    create->click();  // OnButtonCreate: runs the generator, then opens temp.avi
    const qint64 returned = clock.nsecsElapsed();
    if (!SpinUntil([&] { return watch.PaintedAt() >= 0; }, kFrameTimeoutMs)) {
      std::fprintf(stderr, "run %d: no frame within %d ms\n", run, kFrameTimeoutMs);
      return 1;
    }
    if (dlg.m_hWndMCI->CurrentFrame().size() != QSize(640, 480)) {
      std::fprintf(stderr, "run %d: the frame shown is not 640 x 480\n", run);
      return 1;
    }
    std::printf("%4d %14.1f %14.1f%s\n", run, Ms(returned), Ms(watch.PaintedAt()),
                run == 0 ? "  (cold)" : "");
    if (run > 0) {
      handler.push_back(Ms(returned));
      frame.push_back(Ms(watch.PaintedAt()));
    }
    Settle(200);  // let the player finish loading before the next click
  }

  const double median = Median(frame);
  const double worst = *std::max_element(frame.begin(), frame.end());
  std::printf("warm runs: handler median %.1f ms; first frame median %.1f ms, worst %.1f ms\n",
              Median(handler), median, worst);
  std::printf("goal: first frame <= %lld ms: %s\n", static_cast<long long>(kGoalMs),
              median <= kGoalMs ? "met" : "MISSED");
  return median <= kGoalMs ? 0 : 2;
}
