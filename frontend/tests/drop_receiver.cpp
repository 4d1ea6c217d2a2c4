// A window of its own process that takes one drop, as a file manager or a
// mail composer would: its data arrives through the X selection. Started
// as "drop_receiver X Y WIDTH HEIGHT"; prints "ready" once it is on the
// screen, then, after the drop, a JSON object with the formats offered,
// each one's data (as UTF-8 text) and the URLs, and ends. A click on it
// that drops nothing (no drag under way) prints "pressed" and ends it too.
#include <QApplication>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

class Receiver : public QWidget {
 public:
  Receiver() { setAcceptDrops(true); }

 protected:
  void showEvent(QShowEvent*) override {
    // Announced once the window can be the target of a drag.
    QTimer::singleShot(300, this, [] {
      std::puts("ready");
      std::fflush(stdout);
    });
  }
  void mousePressEvent(QMouseEvent*) override {
    std::puts("pressed");
    std::fflush(stdout);
    QTimer::singleShot(0, qApp, &QApplication::quit);
  }
  void dragEnterEvent(QDragEnterEvent* event) override { event->acceptProposedAction(); }
  void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
  void dropEvent(QDropEvent* event) override {
    const QMimeData* data = event->mimeData();
    QJsonObject report;
    QJsonArray formats;
    QJsonObject contents;
    for (const QString& format : data->formats()) {
      formats.append(format);
      contents.insert(format, QString::fromUtf8(data->data(format)));
    }
    QJsonArray urls;
    for (const QUrl& url : data->urls()) urls.append(QString::fromUtf8(url.toEncoded()));
    report.insert(QStringLiteral("formats"), formats);
    report.insert(QStringLiteral("data"), contents);
    report.insert(QStringLiteral("urls"), urls);
    report.insert(QStringLiteral("action"), int(event->dropAction()));
    event->acceptProposedAction();
    std::puts(QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    QTimer::singleShot(0, qApp, &QApplication::quit);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 5) {
    std::fputs("usage: drop_receiver X Y WIDTH HEIGHT\n", stderr);
    return 2;
  }
  Receiver window;
  window.setWindowTitle(QStringLiteral("drop_receiver"));
  window.setGeometry(atoi(argv[1]), atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
  window.show();
  return application.exec();
}
