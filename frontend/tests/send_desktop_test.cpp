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

#include "desktop_drag_support.h"

namespace {

TEST(SendDesktopTest, PreviewDropsTheClipsMp4IntoAnotherProgram) {
  ASSERT_FALSE(Xdotool().isEmpty()) << "xdotool is missing (Debian package xdotool)";
  DialogWithClip clip(QStringLiteral("ありがとう"));
  ASSERT_TRUE(clip.Ready());

  // Copied first: the drag then needs no export and starts at once.
  QTest::keyClick(clip.Preview(), Qt::Key_C, Qt::ControlModifier);
  const QList<QUrl> copied = QGuiApplication::clipboard()->mimeData()->urls();
  ASSERT_EQ(copied.size(), 1);
  EXPECT_TRUE(copied[0].toLocalFile().endsWith(QStringLiteral("/ありがとう.mp4")));

  QProcess receiver;
  const QRect area(clip.Dialog().frameGeometry().right() + 40, 40, 300, 300);
  receiver.start(QStringLiteral(DROP_RECEIVER),
                 {QString::number(area.x()), QString::number(area.y()),
                  QString::number(area.width()), QString::number(area.height())});
  ASSERT_TRUE(QTest::qWaitFor([&] { return receiver.canReadLine(); }, 20000))
      << "the receiving program never showed: " << receiver.readAllStandardError().toStdString();
  ASSERT_EQ(receiver.readLine().trimmed(), "ready");

  EXPECT_TRUE(DragWithPointer(clip.PreviewCentre(), area.center()));
  const bool ended =
      QTest::qWaitFor([&] { return receiver.state() == QProcess::NotRunning; }, 20000);
  if (!ended) {
    receiver.kill();
    receiver.waitForFinished();
  }
  ASSERT_TRUE(ended) << "nothing was dropped on the other program";
  const QJsonObject got = QJsonDocument::fromJson(receiver.readAllStandardOutput()).object();

  // What a file manager or a mail composer reads: the file's URI, and GNOME's
  // copy form of it.
  const QJsonArray urls = got[QStringLiteral("urls")].toArray();
  ASSERT_EQ(urls.size(), 1) << QJsonDocument(got).toJson().toStdString();
  EXPECT_EQ(QUrl::fromEncoded(urls[0].toString().toUtf8()), copied[0]);
  const QJsonObject data = got[QStringLiteral("data")].toObject();
  EXPECT_EQ(data[QStringLiteral("x-special/gnome-copied-files")].toString(),
            QStringLiteral("copy\n") + QString::fromUtf8(copied[0].toEncoded()));
  EXPECT_EQ(got[QStringLiteral("action")].toInt(), int(Qt::CopyAction));
  // The file is the one export, whole.
  ASSERT_EQ(clip.Exports().size(), 1u);
  const QFileInfo file(copied[0].toLocalFile());
  EXPECT_EQ(file.filePath().toStdString(), clip.Exports()[0].to);
  EXPECT_GT(file.size(), 0);
}

}  // namespace
