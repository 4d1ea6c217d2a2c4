// The real dialog on the real X server its CTest entry starts, at the size
// (and QT_SCALE_FACTOR) of a user's screen, with Qt's default GL integration: the window and every
// control on the screen, Create pressed with a real click (xdotool), and the preview showing the
// clip's picture, whole, as the X server holds the pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include "clip_frames.h"
#include "clipfile/clip_format.h"
#include "dialog_controls.h"
#include "dialog_layout.h"
#include "dialog_template.h"
#include "dialog_test_support.h"
#include "hint_text.h"
#include "korvatmail_dlg.h"
#include "x_screen.h"

namespace {

// How many of the screen's pixels make one of Qt's.
int Factor() {
  return qEnvironmentVariableIntValue("QT_SCALE_FACTOR") > 0
             ? qEnvironmentVariableIntValue("QT_SCALE_FACTOR")
             : 1;
}

QRect OnScreen(const QWidget* widget) {
  return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

QRect ToServer(const QRect& logical) {
  const int f = Factor();
  return QRect(logical.x() * f, logical.y() * f, logical.width() * f, logical.height() * f);
}

// The largest difference of a channel between two pictures of one size.
int LargestDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 256;
  int largest = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))});
    }
  return largest;
}

class ScreensTest : public testing::Test {
 protected:
  void SetUp() override {
    // The screen the run is named after, before anything is tried on it.
    ASSERT_TRUE(server.Connected()) << "no X server (its CTest entry starts one)";
    const QString named = qEnvironmentVariable("KORVAT_X_SCREEN");
    ASSERT_FALSE(named.isEmpty()) << "KORVAT_X_SCREEN (WIDTHxHEIGHT) is set by its CTest entry";
    const QStringList sides = named.split(QLatin1Char('x'));
    ASSERT_EQ(sides.size(), 2) << named.toStdString();
    ASSERT_EQ(server.Size(), QSize(sides[0].toInt(), sides[1].toInt()))
        << "the X server's screen is not the one the run is named after";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "runs on an X server only (its CTest entry starts one)";
    ASSERT_TRUE(RealGeneratorWorks());
    ASSERT_TRUE(CopyWorkspaceWithGenerator(work.path().string()));
    std::printf("X screen %dx%d, Qt's %dx%d (available %dx%d) at %d00 %%\n", server.Size().width(),
                server.Size().height(), QGuiApplication::primaryScreen()->size().width(),
                QGuiApplication::primaryScreen()->size().height(),
                QGuiApplication::primaryScreen()->availableGeometry().width(),
                QGuiApplication::primaryScreen()->availableGeometry().height(), Factor());
  }

  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
  XScreen server;
};

TEST_F(ScreensTest, WholeDialogOnTheScreenAndCreateByClickShowsThePicture) {
  QtPlatform platform(work.path().string());
  CKorvatmailDlg dlg(platform);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QTest::qWait(200);
  const QRect room = dlg.screen()->availableGeometry();

  // The window: within the screen with room for a title bar, as Qt and as
  // the X server have it.
  const QRect window = OnScreen(&dlg);
  std::printf("the dialog: %dx%d at %d,%d\n", window.width(), window.height(), window.x(),
              window.y());
  // 40 pixels for a title bar: 680 on a screen 720 high.
  EXPECT_LE(window.height() + 40, room.height());
  EXPECT_TRUE(room.contains(window));
  bool seen = false;
  for (const XScreen::Window& x : server.Windows())
    if (x.id == dlg.winId()) {
      seen = true;
      EXPECT_EQ(x.place, ToServer(window));
      EXPECT_TRUE(QRect(QPoint(0, 0), server.Size()).contains(x.place));
    }
  EXPECT_TRUE(seen) << "the X server shows no dialog window";

  // Every control: inside the window and on the screen, none on another; the
  // hint line at its template height.
  const DialogBaseUnits base = BaseUnitsOf(dlg.font());
  for (size_t i = 0; i < dlg.Controls().size(); ++i) {
    QWidget* control = dlg.Controls()[i];
    const QRect place = OnScreen(control);
    EXPECT_TRUE(window.contains(place)) << control->objectName().toStdString();
    EXPECT_TRUE(room.contains(place)) << control->objectName().toStdString();
    const ControlTemplate& item = kKorvatmailControls[i];
    if (item.id != IDC_PREVIEW) {
      EXPECT_EQ(place.size(),
                DialogUnitsToPixels(item.x, item.y, item.width, item.height, base).size())
          << item.symbol;
    }
  }

  // Create by a click where the screen shows the button.
  QWidget* create = dlg.GetDlgItem(IDC_BUTTON_CREATE);
  const QPoint at = ToServer(OnScreen(create)).center();
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  ASSERT_FALSE(xdotool.isEmpty()) << "xdotool is not installed (package xdotool)";
  QProcess click;
  click.start(xdotool, {QStringLiteral("mousemove"), QString::number(at.x()),
                        QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !PreviewOf(dlg)->Source().isEmpty(); }, 30000))
      << "the click made no clip";
  click.waitForFinished(5000);
  QTest::qWait(300);

  // The picture, whole, inside the frame: at its own size where it fits
  // (pixel for pixel, each pixel the screen's factor wide), else scaled down
  // keeping its aspect.
  const std::optional<ClipFrames> clip = IndexClip("temp.avi");
  ASSERT_TRUE(clip);
  const QImage picture = ReadClipFrame(*clip, int(LeadInFrames));
  ASSERT_FALSE(picture.isNull());
  auto* frame = dlg.Item<QFrame>(IDC_PREVIEW);
  const QRect inside(frame->mapToGlobal(frame->contentsRect().topLeft()),
                     frame->contentsRect().size());
  const QRect shown = OnScreen(PreviewOf(dlg));
  std::printf("the picture: %dx%d in a frame of %dx%d\n", shown.width(), shown.height(),
              inside.width(), inside.height());
  EXPECT_TRUE(inside.contains(shown));
  EXPECT_TRUE(room.contains(shown));
  const bool scaled = inside.height() < FrameHeight || inside.width() < FrameWidth;
  if (scaled) {
    EXPECT_TRUE(shown.width() == inside.width() || shown.height() == inside.height());
    EXPECT_NEAR(double(shown.width()) / shown.height(), double(FrameWidth) / FrameHeight, 0.01);
  } else {
    EXPECT_EQ(shown.size(), QSize(FrameWidth, FrameHeight));
  }

  const QRect pixels = ToServer(shown);
  const QImage grabbed = server.Grab(pixels);
  ASSERT_FALSE(grabbed.isNull());
  const QImage want =
      scaled ? picture.scaled(pixels.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
             : picture.scaled(pixels.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
  // Exact at its own size; scaled, as smooth scaling makes it.
  EXPECT_LE(LargestDifference(grabbed.convertToFormat(QImage::Format_RGB32),
                              want.convertToFormat(QImage::Format_RGB32)),
            scaled ? 8 : 2);
}

// What the hint line says after a hand-over to each mail program tried, with
// the longest message a clip's file is named after: one line, the folder
// link after the words and inside the line.
TEST_F(ScreensTest, HandOverNoticeFitsOnTheHintLine) {
  QtPlatform platform((work / "own").string());
  CKorvatmailDlg dlg(platform);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  auto* line = dlg.Item<QLabel>(IDC_STATIC_HINT);
  for (const char* program : {"Thunderbird", "Evolution", "Claws Mail"}) {
    const HintNotice notice =
        HandOverNotice((work / "誕生日おめでとう！.mp4").string(),
                       MailHandOver{MailRoute::kXdgEmail, QString::fromUtf8(program), {}});
    ShowHintLine(line, notice.text, QString::fromUtf8(kOpenFolderLink), QStringLiteral("folder"));
    QWidget* link = HintLink(line);
    const int wordsEnd =
        line->contentsRect().x() + line->fontMetrics().horizontalAdvance(line->text());
    std::printf("%s: words %d px, link %d px, line %d px\n", program, wordsEnd, link->width(),
                line->width());
    EXPECT_LE(wordsEnd, link->x()) << program << ": the link covers the words";
    EXPECT_LE(link->geometry().right(), line->rect().right()) << program;
    EXPECT_FALSE(line->wordWrap());
  }
}

}  // namespace
