// The dialog fitted to its screen: the template's places where the screen
// holds them, a shorter preview where it does not, and the picture scaled
// down to a frame too small for it. The offscreen platform of these tests
// has two screens (offscreen_screens.json): a large one and one of
// 1280x720, so that a dialog can move from one to the other.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include "dialog_layout.h"
#include "dialog_template.h"
#include "dialog_test_support.h"
#include "korvatmail_dlg.h"

namespace {

QRect TemplatePlace(const ControlTemplate& item, DialogBaseUnits base) {
  return DialogUnitsToPixels(item.x, item.y, item.width, item.height, base);
}

// Where a control is in the dialog, whatever its parent.
QRect InDialog(const QWidget& dlg, const QWidget* control) {
  return QRect(control->mapTo(&dlg, QPoint(0, 0)), control->size());
}

const ControlTemplate& ItemOf(int id) {
  for (const ControlTemplate& item : kKorvatmailControls)
    if (item.id == id) return item;
  return kKorvatmailControls[0];
}

struct FitCase {
  const char* name;
  DialogBaseUnits base;
  int room;  // the height the client area may take
};

void PrintTo(const FitCase& c, std::ostream* out) {
  *out << c.name;
}

class FitTest : public testing::TestWithParam<FitCase> {};

// Fitted, the dialog is as high as the room lets it be (never less than a
// preview with the smallest picture), every control stays inside it and off
// every other, each keeps its size (the preview frame only gets shorter) and
// its place relative to the rest; with room enough nothing moves.
TEST_P(FitTest, ControlsStayWholeAndApart) {
  const FitCase& c = GetParam();
  const int shrink = PreviewShrinkFor(c.base, c.room);
  const QSize full = FittedClientSize(c.base, 0);
  const QSize fitted = FittedClientSize(c.base, shrink);
  const QRect frame = FittedPlace(ItemOf(IDC_PREVIEW), c.base, shrink);
  if (full.height() <= c.room) {
    EXPECT_EQ(shrink, 0);
  } else if (fitted.height() > c.room) {
    // Only where a smaller dialog would leave too small a picture.
    EXPECT_EQ(frame.height() - 2, kSmallestPictureHeight);
  } else {
    EXPECT_EQ(fitted.height(), c.room);
  }
  EXPECT_EQ(fitted.width(), full.width());

  const QRect client(QPoint(0, 0), fitted);
  const QRect group = FittedPlace(kKorvatmailControls[10], c.base, shrink);
  ASSERT_EQ(kKorvatmailControls[10].kind, ControlKind::kGroupBox);
  for (const ControlTemplate& a : kKorvatmailControls) {
    const QRect place = FittedPlace(a, c.base, shrink);
    const QRect original = TemplatePlace(a, c.base);
    EXPECT_TRUE(client.contains(place)) << a.symbol;
    if (a.id == IDC_PREVIEW) {
      EXPECT_EQ(place, original.adjusted(0, 0, 0, -shrink));
    } else {
      EXPECT_EQ(place.size(), original.size()) << a.symbol;
      // Below the preview everything moves up together.
      EXPECT_EQ(place.topLeft(), original.topLeft() - QPoint(0, shrink)) << a.symbol;
      EXPECT_GT(place.top(), frame.bottom()) << a.symbol;
    }
    for (const ControlTemplate& b : kKorvatmailControls) {
      if (&a == &b || a.kind == ControlKind::kGroupBox || b.kind == ControlKind::kGroupBox)
        continue;
      EXPECT_FALSE(place.intersects(FittedPlace(b, c.base, shrink))) << a.symbol << " " << b.symbol;
    }
    if (a.kind != ControlKind::kGroupBox && group.intersects(place)) {
      EXPECT_TRUE(group.contains(place)) << a.symbol;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, FitTest,
                         testing::Values(FitCase{"LargeScreen", {7, 13}, 1040},
                                         FitCase{"ExactlyTheTemplate", {7, 13}, 717},
                                         FitCase{"Laptop1280x720", {7, 13}, 680},
                                         FitCase{"Netbook1024x600", {7, 13}, 560},
                                         FitCase{"LargerFontOn1280x720", {8, 16}, 680},
                                         FitCase{"TooSmallForAnyPreview", {7, 13}, 250}),
                         [](const testing::TestParamInfo<FitCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(PicturePlaceTest, OwnSizeWhereItFitsElseScaledDownKeepingItsAspect) {
  struct Case {
    QRect area;
    QRect place;
  };
  const Case cases[] = {
      {QRect(1, 1, 681, 559), QRect(21, 40, 640, 480)},  // the template's frame: centred, 1:1
      {QRect(1, 1, 640, 480), QRect(1, 1, 640, 480)},    // exactly
      {QRect(1, 1, 681, 400), QRect(75, 1, 533, 400)},   // too low: 533.3 wide
      {QRect(0, 0, 600, 559), QRect(0, 54, 600, 450)},   // too narrow
      {QRect(5, 5, 320, 240), QRect(5, 5, 320, 240)},    // half
  };
  for (const Case& c : cases)
    EXPECT_EQ(PicturePlace(c.area, QSize(640, 480)), c.place) << c.area.height();
}

// The dialog moves from the large screen to the small one and back: it fits
// each, the preview follows its frame, and on the large one every control is
// back at the template's place.
TEST(ScreenFitTest, DialogFitsEachScreenItMovesTo) {
  ASSERT_GE(QGuiApplication::screens().size(), 2)
      << "the offscreen platform has one screen: QT_QPA_PLATFORM should name "
         "offscreen_screens.json (its CTest entry does)";
  QScreen* large = QGuiApplication::primaryScreen();
  QScreen* small = nullptr;
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->name() == QStringLiteral("small")) small = screen;
  ASSERT_NE(small, nullptr);
  ASSERT_EQ(large->name(), QStringLiteral("large"));
  ASSERT_EQ(small->availableGeometry().height(), 720);

  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
  InstallStandIn(work.path().string());
  testsupport::WriteText("msmincho.ttc", "font");
  FakePlatform platform;
  CKorvatmailDlg dlg(platform);
  const DialogBaseUnits base = BaseUnitsOf(dlg.font());
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  dlg.OnButtonCreate();  // places the preview
  auto* frame = dlg.Item<QFrame>(IDC_PREVIEW);

  auto expectTemplate = [&](const char* when) {
    EXPECT_EQ(dlg.size(), FittedClientSize(base, 0)) << when;
    for (size_t i = 0; i < dlg.Controls().size(); ++i)
      EXPECT_EQ(InDialog(dlg, dlg.Controls()[i]), TemplatePlace(kKorvatmailControls[i], base))
          << when << " " << kKorvatmailControls[i].symbol;
    EXPECT_EQ(PreviewOf(dlg)->size(), QSize(640, 480)) << when;
  };
  expectTemplate("on the large screen");

  dlg.windowHandle()->setScreen(small);
  QApplication::processEvents();
  EXPECT_EQ(dlg.screen(), small);
  EXPECT_LE(dlg.height(), 720 - kTitleBarRoom);
  // The user may still make it smaller.
  EXPECT_LT(dlg.minimumHeight(), dlg.height());
  for (size_t i = 0; i < dlg.Controls().size(); ++i) {
    QWidget* control = dlg.Controls()[i];
    EXPECT_TRUE(dlg.rect().contains(InDialog(dlg, control))) << control->objectName().toStdString();
    // Where the fitted layout has it, also inside its group box.
    EXPECT_EQ(InDialog(dlg, control),
              FittedPlace(kKorvatmailControls[i], base, PreviewShrinkFor(base, dlg.height())))
        << control->objectName().toStdString();
  }
  EXPECT_TRUE(frame->contentsRect().contains(PreviewOf(dlg)->geometry()));
  EXPECT_TRUE(small->availableGeometry().contains(dlg.frameGeometry()));

  dlg.windowHandle()->setScreen(large);
  QApplication::processEvents();
  expectTemplate("back on the large screen");
}

// What the window may take of a screen: the available area less the frame's
// room, and less the panels' where the window system tells nothing of them
// (Wayland gives the whole output as available).
TEST(ClientRoomTest, PanelsAreLeftRoomOnlyWhereUnknown) {
  struct Case {
    const char* name;
    QRect available;
    bool panelsUnknown;
    QSize room;
  };
  const QRect output(0, 0, 1280, 720);
  const Case cases[] = {
      {"an X11 work area under a 32-pixel top bar", QRect(0, 32, 1280, 688), false,
       QSize(1280 - kSideBorderRoom, 688 - kTitleBarRoom)},
      {"X11 without a window manager", output, false,
       QSize(1280 - kSideBorderRoom, 720 - kTitleBarRoom)},
      {"a Wayland output", output, true,
       QSize(1280 - kSideBorderRoom, 720 - kTitleBarRoom - kPanelRoom)},
      {"a Wayland output whose work area is known", QRect(0, 0, 1280, 686), true,
       QSize(1280 - kSideBorderRoom, 686 - kTitleBarRoom)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClientRoomIn(c.available, output, c.panelsUnknown), c.room) << c.name;
}

struct SmallWindowCase {
  const char* name;
  QSize size;  // the client area the user (or the screen's room) gives it
};

void PrintTo(const SmallWindowCase& c, std::ostream* out) {
  *out << c.name;
}

class SmallWindowTest : public testing::TestWithParam<SmallWindowCase> {};

// Made smaller than its layout, the window shows its controls through scroll
// bars: each control can be scrolled into view whole, Tab scrolls to the
// control it reaches, and the preview gives up height before anything
// scrolls.
TEST_P(SmallWindowTest, EveryControlCanBeBroughtIntoView) {
  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
  InstallStandIn(work.path().string());
  testsupport::WriteText("msmincho.ttc", "font");
  FakePlatform platform;
  CKorvatmailDlg dlg(platform);
  const DialogBaseUnits base = BaseUnitsOf(dlg.font());
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  dlg.resize(GetParam().size);
  QApplication::processEvents();
  ASSERT_EQ(dlg.size(), GetParam().size) << "the window cannot be made this small";

  const QSize layout = FittedClientSize(base, PreviewShrinkFor(base, dlg.height()));
  QScrollBar* bars[2] = {nullptr, nullptr};
  for (QScrollBar* bar : dlg.findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly))
    if (bar->isVisible()) bars[bar->orientation() == Qt::Horizontal ? 0 : 1] = bar;
  // A bar wherever the window is smaller than the layout, none where it
  // holds it whole; the preview gives up height before a bar comes.
  if (dlg.width() < layout.width()) {
    EXPECT_NE(bars[0], nullptr) << "no bar across";
  }
  if (dlg.height() < layout.height()) {
    EXPECT_NE(bars[1], nullptr) << "no bar down";
  }
  if (dlg.size().expandedTo(layout) == dlg.size()) {
    EXPECT_EQ(bars[0], nullptr);
    EXPECT_EQ(bars[1], nullptr);
  }
  if (dlg.height() < FittedClientSize(base, 0).height() && dlg.height() >= layout.height()) {
    EXPECT_EQ(layout.height(), dlg.height()) << "the preview gives up height first";
  }
  const QRect view(0, 0, dlg.width() - (bars[1] ? bars[1]->width() : 0),
                   dlg.height() - (bars[0] ? bars[0]->height() : 0));

  // Scrolled to each control: it is in view, whole.
  for (size_t i = 0; i < dlg.Controls().size(); ++i) {
    QWidget* control = dlg.Controls()[i];
    const QRect place =
        FittedPlace(kKorvatmailControls[i], base, PreviewShrinkFor(base, dlg.height()));
    for (int b = 0; b < 2; ++b)
      if (bars[b]) {
        const int start = b == 0 ? place.left() : place.top();
        const int length = b == 0 ? place.width() : place.height();
        const int page = b == 0 ? view.width() : view.height();
        bars[b]->setValue(std::max(0, start + std::min(length, page) - page));
      }
    QApplication::processEvents();
    const QRect shown = InDialog(dlg, control);
    if (place.width() <= view.width() && place.height() <= view.height()) {
      EXPECT_TRUE(view.contains(shown)) << kKorvatmailControls[i].symbol;
    } else {
      EXPECT_TRUE(view.intersects(shown)) << kKorvatmailControls[i].symbol;
    }
  }

  // Scrolled back to the start, Tab brings each control it reaches into view.
  for (QScrollBar* bar : bars)
    if (bar) bar->setValue(0);
  for (int step = 0; step < 12; ++step) {
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    EXPECT_TRUE(view.contains(InDialog(dlg, focused))) << focused->objectName().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SmallWindowTest,
    testing::Values(SmallWindowCase{"ShorterThanTheSmallestPicture", QSize(704, 250)},
                    SmallWindowCase{"NarrowerThanTheControls", QSize(500, 717)},
                    // 1280x720 at twice the scale, on Wayland, with its title bar and
                    // panel room: the room the dialog is given there.
                    SmallWindowCase{"Wayland1280x720AtTwiceTheScale",
                                    QSize(640 - kSideBorderRoom, 360 - kTitleBarRoom - kPanelRoom)},
                    SmallWindowCase{"AShorterPreviewOnly", QSize(704, 600)}),
    [](const testing::TestParamInfo<SmallWindowCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
