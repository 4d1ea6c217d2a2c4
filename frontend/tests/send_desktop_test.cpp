// Dragging the preview on a real X server: the pointer, moved by xdotool,
// carries the clip's MP4 from the preview to a window that takes drops, as
// it would to a mail composer or a file manager.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include "dialog_template.h"
#include "dialog_test_support.h"
#include "korvatmail_dlg.h"

namespace {

// Takes any drop of files and keeps what it got.
class DropTarget : public QWidget {
 public:
  DropTarget() { setAcceptDrops(true); }
  QList<QUrl> dropped;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
  void dropEvent(QDropEvent* event) override {
    dropped = event->mimeData()->urls();
    event->acceptProposedAction();
  }
};

// Drags for real: the platform's own drag in place of the recorded one.
class DraggingPlatform : public FakePlatform {
 public:
  void StartDrag(QWidget* source, QMimeData* data) override { real.StartDrag(source, data); }
  QtPlatform real;
};

TEST(SendDesktopTest, PreviewDropsTheClipsMp4AsAFile) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
      << "runs on an X server only (started by its CTest entry)";
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  ASSERT_FALSE(xdotool.isEmpty()) << "xdotool is missing (Debian package xdotool)";
  ASSERT_TRUE(RealGeneratorWorks()) << "the built daselvideo makes no clip";
  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
  testsupport::ScratchDir cache;
  const ScopedEnv cacheHome("XDG_CACHE_HOME", QByteArray::fromStdString(cache.path().string()));
  CopyWorkspaceWithGenerator(work.path().string());

  DraggingPlatform platform;
  platform.exportResult = std::nullopt;
  CKorvatmailDlg dlg(platform);
  dlg.move(0, 0);
  dlg.show();
  DropTarget target;
  target.setGeometry(dlg.frameGeometry().right() + 40, 40, 300, 300);
  target.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
  dlg.Item<QRadioButton>(IDC_RADIO_TEXT)->click();
  dlg.Item<QLineEdit>(IDC_EDIT_TEXT)->setText(QStringLiteral("ありがとう"));
  dlg.OnButtonCreate();
  ASSERT_TRUE(platform.boxes.empty());

  // Copied first, so that the drag needs no export and starts at once.
  QWidget* preview = PreviewOf(dlg);
  QTest::keyClick(preview, Qt::Key_C, Qt::ControlModifier);
  const QList<QUrl> copied = QGuiApplication::clipboard()->mimeData()->urls();
  ASSERT_EQ(copied.size(), 1);
  EXPECT_TRUE(copied[0].toLocalFile().endsWith(QStringLiteral("/ありがとう.mp4")));

  const QPoint from = preview->mapToGlobal(QPoint(preview->width() / 2, preview->height() / 2));
  const QPoint to = target.mapToGlobal(target.rect().center());
  const auto n = [](int value) { return QString::number(value); };
  QProcess pointer;
  pointer.start(xdotool, {"mousemove",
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
                          "0.5",
                          "mousemove",
                          n(to.x() - 10),
                          n(to.y()),
                          "sleep",
                          "0.5",
                          "mousemove",
                          n(to.x()),
                          n(to.y()),
                          "sleep",
                          "0.5",
                          "mouseup",
                          "1"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return !target.dropped.isEmpty(); }, 20000))
      << "nothing was dropped";
  EXPECT_TRUE(QTest::qWaitFor([&] { return pointer.state() == QProcess::NotRunning; }, 10000));
  EXPECT_EQ(target.dropped, copied);
  EXPECT_EQ(platform.exports.size(), 1u);
}

}  // namespace
