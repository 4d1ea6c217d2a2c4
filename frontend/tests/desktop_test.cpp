// The real dialog on a real X server (started by the test's xvfb-run, Mesa's
// GL drivers, the GL integration that QT_XCB_GL_INTEGRATION names or Qt's
// default): what the screen shows in the preview after Create, while the
// clip plays and after it is the clip's own picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "clip_frames.h"
#include "dialog_template.h"
#include "dialog_test_support.h"
#include "korvatmail_dlg.h"

namespace {

// Pixels are alike when no channel differs by more than a rounding step.
bool SamePixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 ||
          std::abs(qBlue(p) - qBlue(q)) > 2)
        return false;
    }
  return true;
}

bool HasWhite(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) return true;
  return false;
}

class DesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QGuiApplication::platformName() == QStringLiteral("xcb"))
        << "runs on an X server only (its CTest entry starts one), not on "
        << QGuiApplication::platformName().toStdString();
    ASSERT_TRUE(RealGeneratorWorks());
    ASSERT_TRUE(CopyWorkspaceWithGenerator(work.path().string()));
  }

  // The part of the preview inside its frame, as the X server has it, and
  // the same part of picture (a whole clip frame).
  std::pair<QImage, QImage> OnScreen(const CKorvatmailDlg& dlg, const QImage& picture) {
    QWidget* frame = dlg.GetDlgItem(IDC_PREVIEW);
    const QRect shown = PreviewOf(dlg)->geometry().intersected(frame->contentsRect());
    const QPoint inDialog = frame->mapTo(&dlg, shown.topLeft());
    const QImage screen =
        dlg.screen()
            ->grabWindow(dlg.winId(), inDialog.x(), inDialog.y(), shown.width(), shown.height())
            .toImage();
    return {screen, picture.copy(shown.translated(-PreviewOf(dlg)->pos()))};
  }

  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
};

TEST_F(DesktopTest, PreviewShowsTheClipsPictureAfterCreateAndWhilePlaying) {
  QtPlatform platform(work.path().string());
  CKorvatmailDlg dlg(platform);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QTest::mouseClick(dlg.GetDlgItem(IDC_RADIO_TEXT), Qt::LeftButton, {}, QPoint(8, 5));
  TypeText(dlg.GetDlgItem(IDC_EDIT_TEXT), QStringLiteral("こんにちは"));
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CREATE), Qt::LeftButton);

  const std::optional<ClipFrames> clip = IndexClip("temp.avi");
  ASSERT_TRUE(clip);
  const QImage leadIn = ReadClipFrame(*clip, 0);
  const QImage picture = ReadClipFrame(*clip, 5);
  ASSERT_TRUE(HasWhite(picture));  // the message
  ASSERT_FALSE(SamePixels(picture, leadIn));

  // At once after Create, before anything plays.
  QTest::qWait(100);
  auto [still, want] = OnScreen(dlg, picture);
  EXPECT_TRUE(SamePixels(still, want)) << "after Create";
  EXPECT_TRUE(HasWhite(still));

  // Play runs from the start: the lead-in colour first, then the picture.
  PreviewWindow& preview = *PreviewOf(dlg);
  bool sawLeadIn = false;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout,
                   [&] { sawLeadIn = sawLeadIn || SamePixels(preview.CurrentFrame(), leadIn); });
  sampler.start(20);
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_PLAY), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview.Position() >= 2000000; }, 30000));
  sampler.stop();
  EXPECT_TRUE(sawLeadIn);
  auto [playing, wantPlaying] = OnScreen(dlg, picture);
  EXPECT_TRUE(SamePixels(playing, wantPlaying)) << "while playing";

  // Played to its end, the picture stays, and Play plays it again from the start.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !preview.IsPlaying(); }, 30000));
  auto [ended, wantEnded] = OnScreen(dlg, picture);
  EXPECT_TRUE(SamePixels(ended, wantEnded)) << "at the end";
  QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_PLAY), Qt::LeftButton);
  EXPECT_TRUE(preview.IsPlaying());
  QTest::qWait(100);
  auto [again, wantAgain] = OnScreen(dlg, leadIn);
  EXPECT_TRUE(SamePixels(again, wantAgain)) << "played again";
}

}  // namespace
