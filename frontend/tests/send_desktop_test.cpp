// Dragging the preview on a real X server: the pointer, moved by xdotool,
// carries the clip's MP4 from the preview to a window of another process,
// as it would to a mail composer or a file manager. The data crosses over
// the X selection.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QUrl>
#include <chrono>
#include <thread>

#include "desktop_drag_support.h"

namespace {

// The separate program that takes the drop, in a square beside the dialog.
class Receiver {
 public:
  explicit Receiver(const QWidget& dialog)
      : area_(dialog.frameGeometry().right() + 40, 40, 300, 300) {
    process_.start(QStringLiteral(DROP_RECEIVER),
                   {QString::number(area_.x()), QString::number(area_.y()),
                    QString::number(area_.width()), QString::number(area_.height())});
  }
  ~Receiver() {
    process_.kill();
    process_.waitForFinished();
  }
  testing::AssertionResult Ready() {
    if (!QTest::qWaitFor([&] { return process_.canReadLine(); }, 20000) ||
        process_.readLine().trimmed() != "ready")
      return testing::AssertionFailure() << "the receiving program never showed: "
                                         << process_.readAllStandardError().toStdString();
    return testing::AssertionSuccess();
  }
  QPoint Centre() const { return area_.center(); }
  // What was dropped, once the program has ended after a drop within timeoutMs.
  std::optional<QJsonObject> Dropped(int timeoutMs) {
    const std::optional<QByteArray> said = Ended(timeoutMs);
    if (!said) return std::nullopt;
    return QJsonDocument::fromJson(*said).object();
  }
  // What the program said before it ended, a drop or a click, within timeoutMs.
  std::optional<QByteArray> Ended(int timeoutMs) {
    if (!QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs))
      return std::nullopt;
    return process_.readAllStandardOutput().trimmed();
  }

 private:
  QRect area_;
  QProcess process_;
};

TEST(SendDesktopTest, PreviewDropsTheClipsMp4IntoAnotherProgram) {
  ASSERT_FALSE(Xdotool().isEmpty()) << "xdotool is missing (Debian package xdotool)";
  DialogWithClip clip(QStringLiteral("ありがとう"));
  ASSERT_TRUE(clip.Ready());

  // Copied first: the drag then needs no export and starts at once.
  QTest::keyClick(clip.Preview(), Qt::Key_C, Qt::ControlModifier);
  const QList<QUrl> copied = QGuiApplication::clipboard()->mimeData()->urls();
  ASSERT_EQ(copied.size(), 1);
  EXPECT_TRUE(copied[0].toLocalFile().endsWith(QStringLiteral("/ありがとう.mp4")));

  Receiver receiver(clip.Dialog());
  ASSERT_TRUE(receiver.Ready());
  EXPECT_TRUE(DragWithPointer(clip.PreviewCentre(), receiver.Centre()));
  const std::optional<QJsonObject> got = receiver.Dropped(20000);
  ASSERT_TRUE(got) << "nothing was dropped on the other program";

  // What a file manager or a mail composer reads: the file's URI, and GNOME's
  // copy form of it.
  const QJsonArray urls = (*got)[QStringLiteral("urls")].toArray();
  ASSERT_EQ(urls.size(), 1) << QJsonDocument(*got).toJson().toStdString();
  EXPECT_EQ(QUrl::fromEncoded(urls[0].toString().toUtf8()), copied[0]);
  const QJsonObject data = (*got)[QStringLiteral("data")].toObject();
  EXPECT_EQ(data[QStringLiteral("x-special/gnome-copied-files")].toString(),
            QStringLiteral("copy\n") + QString::fromUtf8(copied[0].toEncoded()));
  EXPECT_EQ((*got)[QStringLiteral("action")].toInt(), int(Qt::CopyAction));
  // The file is the one export, whole.
  ASSERT_EQ(clip.Exports().size(), 1u);
  const QFileInfo file(copied[0].toLocalFile());
  EXPECT_EQ(file.filePath().toStdString(), clip.Exports()[0].to);
  EXPECT_GT(file.size(), 0);
}

// The button let go while the export's progress dialog is up: no drag is
// left clinging to the pointer, to drop the file on the next window clicked.
TEST(SendDesktopTest, AButtonLetGoDuringTheExportDragsNothing) {
  ASSERT_FALSE(Xdotool().isEmpty()) << "xdotool is missing (Debian package xdotool)";
  DialogWithClip clip;
  ASSERT_TRUE(clip.Ready());
  clip.Platform().exporter =
      [](const std::filesystem::path& input, const std::filesystem::path& output,
         daselexport::ExportFormat format, const daselexport::ProgressCallback& progress,
         std::stop_token stop) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return daselexport::ExportClip(input, output, format, progress, stop);
      };
  Receiver receiver(clip.Dialog());
  ASSERT_TRUE(receiver.Ready());

  const QPoint from = clip.PreviewCentre();
  const QPoint to = receiver.Centre();
  const auto n = [](int value) { return QString::number(value); };
  // Pressed, moved (the export starts), let go over the other program, and
  // a click there once the export is over.
  ASSERT_TRUE(RunXdotool({"mousemove",
                          n(from.x()),
                          n(from.y()),
                          "sleep",
                          "0.3",
                          "mousedown",
                          "1",
                          "sleep",
                          "0.2",
                          "mousemove",
                          n(from.x() + 30),
                          n(from.y() + 30),
                          "sleep",
                          "0.3",
                          "mousemove",
                          n(to.x()),
                          n(to.y()),
                          "sleep",
                          "0.2",
                          "mouseup",
                          "1",
                          "sleep",
                          "3",
                          "mousemove",
                          n(to.x() + 5),
                          n(to.y()),
                          "sleep",
                          "0.3",
                          "click",
                          "1"}));
  // The click reaches the other program as a click, not as the end of a
  // drag: a drop would have come in its place.
  const std::optional<QByteArray> said = receiver.Ended(20000);
  ASSERT_TRUE(said) << "the other program saw neither a click nor a drop";
  EXPECT_EQ(*said, "pressed") << "the file was dropped by a click after the drag";
  EXPECT_EQ(clip.Exports().size(), 1u);
}

}  // namespace
