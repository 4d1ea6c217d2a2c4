#include "export_progress.h"

#include <QApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

namespace {

constexpr int kProgressSteps = 100;

QString Caption(daselexport::ExportFormat format) {
  switch (format) {
    case daselexport::ExportFormat::Mp4:
      return QStringLiteral("MP4 に書き出しています…");
    case daselexport::ExportFormat::WebM:
      return QStringLiteral("WebM に書き出しています…");
  }
  return {};
}

}  // namespace

daselexport::ExportResult ExportWithProgress(QWidget* owner, const std::string& from,
                                             const std::string& to,
                                             daselexport::ExportFormat format,
                                             const ClipExporter& exporter) {
  std::error_code error;
  std::filesystem::path input = std::filesystem::absolute(from, error);
  if (error) input = from;
  const std::filesystem::path output = to;

  QProgressDialog progress(owner ? owner : QApplication::activeWindow());
  progress.setWindowTitle(QStringLiteral("保存"));
  progress.setLabelText(Caption(format));
  progress.setCancelButton(new QPushButton(QStringLiteral("キャンセル")));
  progress.setRange(0, kProgressSteps);
  progress.setWindowModality(Qt::ApplicationModal);
  // Shown at once: the modal dialog is also what holds back the user's input
  // from the dialog behind it while the export runs.
  progress.setMinimumDuration(0);
  progress.setAutoReset(false);
  progress.setAutoClose(false);
  progress.setValue(0);
  progress.show();

  QEventLoop loop;
  daselexport::ExportResult result{daselexport::ExportStatus::Cancelled, {}};
  {
    // Declared after the progress dialog and the loop, so it is joined
    // before they go; what it queued for them goes with them.
    std::jthread worker([&](std::stop_token stop) {
      int shown = 0;
      const daselexport::ProgressCallback report = [&](double fraction) {
        const int step = int(std::lround(std::clamp(fraction, 0.0, 1.0) * kProgressSteps));
        if (step == std::exchange(shown, step)) return;
        QMetaObject::invokeMethod(
            &progress, [&progress, step] { progress.setValue(step); }, Qt::QueuedConnection);
      };
      daselexport::ExportResult done;
      try {
        done = exporter(input, output, format, report, stop);
      } catch (const std::exception& e) {
        done = {daselexport::ExportStatus::Failed, e.what()};
      }
      QMetaObject::invokeMethod(
          &loop,
          [&loop, &result, done] {
            result = done;
            loop.quit();
          },
          Qt::QueuedConnection);
    });
    // Cancel, the close box and Escape all stop the export, which then ends
    // soon; the progress dialog hides at once.
    const auto cancel = [&worker] { worker.request_stop(); };
    QObject::connect(&progress, &QProgressDialog::canceled, &progress, cancel);
    QObject::connect(&progress, &QDialog::rejected, &progress, cancel);
    loop.exec();
    // Should the loop end early (the application quitting), the worker is
    // stopped and joined here, and the export counts as cancelled.
  }
  return result;
}
