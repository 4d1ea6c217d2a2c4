// The main dialog: its controls, start state, modes, message limit, closing
// and Browse.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <filesystem>
#include <functional>

#include "clipfile/byte_order.h"
#include "clipfile/dib_image.h"
#include "dialog_template.h"
#include "dialog_test_support.h"
#include "korvatmail_app.h"
#include "korvatmail_dlg.h"
#include "qt_translations.h"

namespace {

QString Caption(QWidget* control) {
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  return control->property("text").isValid() ? control->property("text").toString()
                                             : control->property("title").toString();
}

// Where a control is in the dialog, whatever its parent.
QRect InDialog(const CKorvatmailDlg& dlg, const QWidget* control) {
  return QRect(control->mapTo(&dlg, QPoint(0, 0)), control->size());
}

// The dialog font of these tests, IPA P Gothic at 9 points on a screen of 96
// dots an inch (fonts-ipafont-gothic), has dialog base units of 7 × 13
// pixels: its Latin letters are 7 pixels wide on average, a line 13 high.
// The pixel places below are worked out by hand from the template's dialog
// units with them: x and width times 7/4, y and height times 13/8, halves
// rounded up.
constexpr int kBaseX = 7, kBaseY = 13;
constexpr QSize kDialogPixels(704, 717);  // 402 × 441 dialog units

struct EnableState {
  bool messageEdit, fileEdit, browse, create, play, save, close;
};

EnableState StateOf(const CKorvatmailDlg& dlg) {
  auto on = [&](int id) { return dlg.GetDlgItem(id)->isEnabled(); };
  return {on(IDC_EDIT_TEXT),   on(IDC_EDIT_FILE),   on(IDC_BUTTON_BROWSE), on(IDC_BUTTON_CREATE),
          on(IDC_BUTTON_PLAY), on(IDC_BUTTON_SAVE), on(IDC_BUTTON_CLOSE)};
}

void ExpectState(const CKorvatmailDlg& dlg, EnableState want, const char* when) {
  EnableState got = StateOf(dlg);
  EXPECT_EQ(got.messageEdit, want.messageEdit) << when;
  EXPECT_EQ(got.fileEdit, want.fileEdit) << when;
  EXPECT_EQ(got.browse, want.browse) << when;
  EXPECT_EQ(got.create, want.create) << when;
  EXPECT_EQ(got.play, want.play) << when;
  EXPECT_EQ(got.save, want.save) << when;
  // メールで送る goes with Save.
  EXPECT_EQ(dlg.GetDlgItem(IDC_BUTTON_SEND)->isEnabled(), want.save) << when;
  EXPECT_EQ(got.close, want.close) << when;
}

class DialogTest : public testing::Test {
 protected:
  testsupport::ScratchDir scratch;
  testsupport::WorkingDir in_scratch{scratch.path()};
  FakePlatform platform;
};

TEST_F(DialogTest, ControlsFollowTheTemplateInCaptionIdentifierAndOrder) {
  CKorvatmailDlg dlg(platform);
  struct Expected {
    int id;
    const char* symbol;
    const char* caption;
  };
  // clang-format off
  const Expected expected[] = {
      {1000, "IDC_EDIT_TEXT", ""},
      {1001, "IDC_BUTTON_CREATE", "作成"},
      {-1, "IDC_STATIC", "文字:"},
      {1007, "IDC_PREVIEW", ""},
      {1004, "IDC_BUTTON_PLAY", "再生"},
      {1008, "IDC_BUTTON_CLOSE", "閉じる"},
      {1005, "IDC_BUTTON_SAVE", "保存"},
      {1006, "IDC_BUTTON_SEND", "メールで送る"},
      {1002, "IDC_EDIT_FILE", ""},
      {1003, "IDC_BUTTON_BROWSE", "参照"},
      {-1, "IDC_STATIC", "文字の合成方法"},
      {-1, "IDC_STATIC", "ファイル:"},
      {1010, "IDC_RADIO_TEXT", "文字列"},
      {1011, "IDC_RADIO_BITMAP", "ビットマップ"},
      {1012, "IDC_RADIO_STOCK", "ダセル"},
      {1013, "IDC_STATIC_HINT", ""},
  };
  // clang-format on
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Dasel Video Maker"));
  ASSERT_EQ(dlg.Controls().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    QWidget* control = dlg.Controls()[i];
    EXPECT_EQ(control->property("controlId").toInt(), expected[i].id) << i;
    EXPECT_EQ(control->objectName(), QString::fromLatin1(expected[i].symbol)) << i;
    if (expected[i].id != IDC_EDIT_TEXT && expected[i].id != IDC_EDIT_FILE &&
        expected[i].id != IDC_STATIC_HINT) {
      EXPECT_EQ(Caption(control), QString::fromUtf8(expected[i].caption)) << i;
    }
  }

  // Stacking: the first control of the template is on top, the last below all.
  QList<QWidget*> bottomToTop;
  for (QObject* child : dlg.children())
    if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
      bottomToTop.push_back(widget);
  std::vector<QWidget*> topToBottom(bottomToTop.rbegin(), bottomToTop.rend());
  std::vector<QWidget*> ownControls;
  for (QWidget* control : dlg.Controls())
    if (control->parentWidget() == &dlg) ownControls.push_back(control);
  EXPECT_EQ(topToBottom, ownControls);
  // Each control where the template puts it on screen, the radio buttons
  // inside their group box.
  ASSERT_EQ(BaseUnitsOf(dlg.font()).x, kBaseX) << QFontInfo(dlg.font()).family().toStdString();
  ASSERT_EQ(BaseUnitsOf(dlg.font()).y, kBaseY) << QFontInfo(dlg.font()).family().toStdString();
  // clang-format off
  const QRect pixels[] = {
      QRect(228, 592, 282, 24),  // 130, 364, 161, 15  message edit
      QRect(543, 626,  53, 24),  // 310, 385,  30, 15  作成
      QRect(166, 592,  44, 24),  //  95, 364,  25, 15  文字:
      QRect(  9,   8, 683, 561), //   5,   5, 390, 345 preview
      QRect(541, 585,  61, 24),  // 309, 360,  35, 15  再生
      QRect(613, 626,  61, 24),  // 350, 385,  35, 15  閉じる
      QRect(611, 585,  61, 24),  // 349, 360,  35, 15  保存
      QRect(541, 686, 133, 24),  // 309, 422,  76, 15  メールで送る
      QRect(180, 626, 280, 24),  // 103, 385, 160, 15  file edit
      QRect(471, 626,  53, 24),  // 269, 385,  30, 15  参照
      QRect(  9, 577, 525, 81),  //   5, 355, 300, 50  group box
      QRect(123, 626,  44, 24),  //  70, 385,  25, 15  ファイル:
      QRect( 18, 593,  96, 16),  //  10, 365,  55, 10  文字列
      QRect( 18, 614,  96, 13),  //  10, 378,  55,  8  ビットマップ
      QRect( 18, 635,  96, 13),  //  10, 391,  55,  8  ダセル
      QRect(  9, 663, 683, 16),  //   5, 408, 390, 10  hint line
  };
  // clang-format on
  ASSERT_EQ(dlg.Controls().size(), std::size(pixels));
  for (size_t i = 0; i < dlg.Controls().size(); ++i) {
    QWidget* control = dlg.Controls()[i];
    EXPECT_EQ(InDialog(dlg, control), pixels[i]) << i;
    if (qobject_cast<QRadioButton*>(control)) {
      EXPECT_TRUE(qobject_cast<QGroupBox*>(control->parentWidget())) << i;
    }
  }

  // Tab order: the tab stops in template order, then round again.
  dlg.show();
  std::vector<QWidget*> stops;
  for (QWidget* control : dlg.Controls())
    if (control->focusPolicy() & Qt::TabFocus) stops.push_back(control);
  // Of the radio buttons only the checked one.
  const std::vector<int> tabStops{IDC_EDIT_TEXT,    IDC_BUTTON_CREATE, IDC_BUTTON_PLAY,
                                  IDC_BUTTON_CLOSE, IDC_BUTTON_SAVE,   IDC_BUTTON_SEND,
                                  IDC_EDIT_FILE,    IDC_BUTTON_BROWSE, IDC_RADIO_STOCK};
  ASSERT_EQ(stops.size(), tabStops.size());
  for (size_t i = 0; i < stops.size(); ++i) {
    EXPECT_EQ(stops[i], dlg.GetDlgItem(tabStops[i]));
    QWidget* next = stops[i]->nextInFocusChain();
    // Tab passes over what is not shown (the hint line's link, until a save).
    while (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisible())
      next = next->nextInFocusChain();
    EXPECT_EQ(next, stops[(i + 1) % stops.size()]) << i;
  }
}

TEST_F(DialogTest, TabReachesTheModesAndArrowKeysChooseOne) {
  CKorvatmailDlg dlg(platform);
  dlg.show();
  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  auto press = [&](Qt::Key key) {
    QTest::keyClick(QApplication::focusWidget(), key);
    QApplication::processEvents();
    return QApplication::focusWidget();
  };
  dlg.GetDlgItem(IDC_BUTTON_CREATE)->setFocus();
  // In stock mode the enabled stops are Create, Close and the checked mode.
  EXPECT_EQ(press(Qt::Key_Tab), dlg.GetDlgItem(IDC_BUTTON_CLOSE));
  EXPECT_EQ(press(Qt::Key_Tab), dlg.GetDlgItem(IDC_RADIO_STOCK));
  EXPECT_EQ(press(Qt::Key_Up), dlg.GetDlgItem(IDC_RADIO_BITMAP));
  EXPECT_TRUE(dlg.Item<QRadioButton>(IDC_RADIO_BITMAP)->isChecked());
  ExpectState(dlg, {false, true, true, true, false, false, true}, "Up to bitmap");
  EXPECT_EQ(press(Qt::Key_Up), dlg.GetDlgItem(IDC_RADIO_TEXT));
  ExpectState(dlg, {true, false, false, true, false, false, true}, "Up to message");
  // On from the group: round to the first stop, the message edit.
  EXPECT_EQ(press(Qt::Key_Tab), dlg.GetDlgItem(IDC_EDIT_TEXT));
  EXPECT_EQ(press(Qt::Key_Backtab), dlg.GetDlgItem(IDC_RADIO_TEXT));
  EXPECT_EQ(press(Qt::Key_Down), dlg.GetDlgItem(IDC_RADIO_BITMAP));
  EXPECT_TRUE(dlg.Item<QRadioButton>(IDC_RADIO_BITMAP)->isChecked());
}

TEST_F(DialogTest, NothingOverlapsAndASmallerDialogKeepsItsControlsWhole) {
  CKorvatmailDlg dlg(platform);
  dlg.show();
  const QRect client = dlg.rect();
  QWidget* group = nullptr;
  for (QWidget* control : dlg.Controls())
    if (qobject_cast<QGroupBox*>(control)) group = control;
  ASSERT_NE(group, nullptr);
  // Below the group box's caption, where its line runs.
  const QRect groupInside = group->geometry().adjusted(0, group->fontMetrics().height(), 0, 0);
  for (QWidget* a : dlg.Controls()) {
    const QRect place = InDialog(dlg, a);
    EXPECT_TRUE(client.contains(place)) << a->objectName().toStdString();
    if (a == group) continue;
    if (group->geometry().intersects(place)) {
      EXPECT_TRUE(groupInside.contains(place)) << a->objectName().toStdString();
    }
    for (QWidget* b : dlg.Controls()) {
      if (b == a || b == group) continue;
      EXPECT_FALSE(place.intersects(InDialog(dlg, b)))
          << a->objectName().toStdString() << " " << b->objectName().toStdString();
    }
  }
  // Made smaller by the user (a small screen): it is as small as asked, and
  // every control but the preview keeps its size (the preview gets shorter,
  // and the rest scrolls).
  const QSize full = dlg.size();
  std::vector<QSize> sizes;
  for (QWidget* control : dlg.Controls()) sizes.push_back(control->size());
  dlg.resize(full.width() / 2, full.height() / 2);
  QApplication::processEvents();
  EXPECT_EQ(dlg.size(), QSize(full.width() / 2, full.height() / 2));
  for (size_t i = 0; i < dlg.Controls().size(); ++i) {
    if (dlg.Controls()[i] == dlg.GetDlgItem(IDC_PREVIEW)) continue;
    EXPECT_EQ(dlg.Controls()[i]->size(), sizes[i]) << dlg.Controls()[i]->objectName().toStdString();
  }
}

TEST_F(DialogTest, StartsInStockModeWithTheFontProvidedAndThePreviewMade) {
  CKorvatmailDlg dlg(platform);
  EXPECT_TRUE(dlg.Item<QRadioButton>(IDC_RADIO_STOCK)->isChecked());
  EXPECT_FALSE(dlg.Item<QRadioButton>(IDC_RADIO_TEXT)->isChecked());
  EXPECT_FALSE(dlg.Item<QRadioButton>(IDC_RADIO_BITMAP)->isChecked());
  ExpectState(dlg, {false, false, false, true, false, false, true}, "after set-up");
  EXPECT_TRUE(dlg.Item<QLineEdit>(IDC_EDIT_TEXT)->text().isEmpty());
  EXPECT_TRUE(dlg.Item<QLineEdit>(IDC_EDIT_FILE)->text().isEmpty());
  ASSERT_NE(PreviewOf(dlg), nullptr);
  EXPECT_EQ(PreviewOf(dlg)->parentWidget(), dlg.GetDlgItem(IDC_PREVIEW));
  EXPECT_TRUE(PreviewOf(dlg)->Source().isEmpty());
  EXPECT_FALSE(dlg.windowIcon().isNull());
  EXPECT_TRUE(dlg.windowIcon().availableSizes().contains(QSize(32, 32)));

  // A Japanese face at 9 points.
  EXPECT_EQ(dlg.font().pointSize(), 9);
  const QString family = QFontInfo(dlg.font()).family();
  EXPECT_TRUE(family.contains("IPA") || family.contains("Noto Sans CJK")) << family.toStdString();
}

TEST_F(DialogTest, LayoutScalesWithTheFontAndStaysPutWhenResized) {
  // Each number is rounded to the nearest pixel, halves up, as MulDiv does.
  struct Case {
    int x, y, width, height;
    DialogBaseUnits base;
    QRect pixels;
  };
  const Case cases[] = {
      {5, 5, 390, 345, {6, 13}, QRect(8, 8, 585, 561)},      // 7.5, 8.125, 585, 560.625
      {269, 385, 30, 15, {7, 15}, QRect(471, 722, 53, 28)},  // 470.75, 721.875, 52.5, 28.125
      {0, 0, 402, 411, {8, 16}, QRect(0, 0, 804, 822)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DialogUnitsToPixels(c.x, c.y, c.width, c.height, c.base), c.pixels) << c.x;

  CKorvatmailDlg dlg(platform);
  ASSERT_EQ(BaseUnitsOf(dlg.font()).x, kBaseX) << QFontInfo(dlg.font()).family().toStdString();
  ASSERT_EQ(BaseUnitsOf(dlg.font()).y, kBaseY) << QFontInfo(dlg.font()).family().toStdString();
  EXPECT_EQ(dlg.size(), kDialogPixels);
  EXPECT_EQ(dlg.GetDlgItem(IDC_PREVIEW)->geometry(), QRect(9, 8, 683, 561));
  dlg.show();
  std::vector<QRect> before;
  for (QWidget* control : dlg.Controls()) before.push_back(control->geometry());
  dlg.resize(dlg.width() + 200, dlg.height() + 150);
  QApplication::processEvents();
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(dlg.Controls()[i]->geometry(), before[i]);
}

TEST_F(DialogTest, RadioButtonsSetTheEnabledControls) {
  CKorvatmailDlg dlg(platform);
  dlg.show();
  struct Case {
    int radio;
    EnableState want;
  };
  // Play and Save are not touched by the radio buttons.
  const Case cases[] = {
      {IDC_RADIO_TEXT, {true, false, false, true, false, false, true}},
      {IDC_RADIO_BITMAP, {false, true, true, true, false, false, true}},
      {IDC_RADIO_STOCK, {false, false, false, true, false, false, true}},
      {IDC_RADIO_BITMAP, {false, true, true, true, false, false, true}},
      {IDC_RADIO_TEXT, {true, false, false, true, false, false, true}},
  };
  for (const Case& c : cases) {
    QWidget* radio = dlg.GetDlgItem(c.radio);
    // A real click in the middle of the button: nothing on top may take it.
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
    EXPECT_TRUE(dlg.Item<QRadioButton>(c.radio)->isChecked()) << c.radio;
    ExpectState(dlg, c.want, dlg.Item<QRadioButton>(c.radio)->text().toUtf8().constData());
  }
}

TEST_F(DialogTest, DisabledEditsKeepTheirTexts) {
  CKorvatmailDlg dlg(platform);
  dlg.OnRadioBitmap();
  dlg.Item<QLineEdit>(IDC_EDIT_FILE)->setText("/home/user/面 face.bmp");
  dlg.OnRadioStock();
  EXPECT_FALSE(dlg.GetDlgItem(IDC_EDIT_FILE)->isEnabled());
  dlg.OnRadioBitmap();
  EXPECT_TRUE(dlg.GetDlgItem(IDC_EDIT_FILE)->isEnabled());
  EXPECT_EQ(dlg.Item<QLineEdit>(IDC_EDIT_FILE)->text(), QStringLiteral("/home/user/面 face.bmp"));
}

// One way of choosing a marking mode: how its radio button comes to be
// checked.
enum class ModeWay { kClick, kArrowKey, kToggleAction, kSetChecked };

struct ModeWayCase {
  std::string name;
  ModeWay way;
  int radio;      // the mode's button
  int from;       // the mode checked before
  Qt::Key arrow;  // the key that goes from there to it
  EnableState want;
};

void PrintTo(const ModeWayCase& c, std::ostream* out) {
  *out << c.name;
}

class ModeWayTest : public testing::TestWithParam<ModeWayCase> {
 protected:
  testsupport::ScratchDir scratch;
  testsupport::WorkingDir in_scratch{scratch.path()};
  FakePlatform platform;
};

// However a mode is chosen (a click, an arrow key, a screen reader's Toggle
// or the program), the dialog opens the same edits and the reader is told
// the same one line: what the mode opens, then the hint line of the mode.
TEST_P(ModeWayTest, EveryWayOfChoosingAModeGivesTheSameDialogAndWords) {
  const ModeWayCase& c = GetParam();
  CKorvatmailDlg dlg(platform);
  dlg.show();
  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  auto* from = dlg.Item<QRadioButton>(c.from);
  auto* radio = dlg.Item<QRadioButton>(c.radio);
  from->setChecked(true);
  from->setFocus();
  const size_t before = platform.announcements.size();

  switch (c.way) {
    case ModeWay::kClick:
      QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
      break;
    case ModeWay::kArrowKey:
      QTest::keyClick(from, c.arrow);
      break;
    case ModeWay::kToggleAction: {
      QAccessibleInterface* access = QAccessible::queryAccessibleInterface(radio);
      ASSERT_NE(access, nullptr);
      ASSERT_NE(access->actionInterface(), nullptr);
      ASSERT_TRUE(access->actionInterface()->actionNames().contains(
          QAccessibleActionInterface::toggleAction()));
      access->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
      break;
    }
    case ModeWay::kSetChecked:
      radio->setChecked(true);
      break;
  }
  QApplication::processEvents();

  ASSERT_TRUE(radio->isChecked());
  ExpectState(dlg, c.want, c.name.c_str());
  const QString hint = dlg.Item<QLabel>(IDC_STATIC_HINT)->text();
  const std::vector<QString> told(platform.announcements.begin() + long(before),
                                  platform.announcements.end());
  ASSERT_EQ(told.size(), 1u) << c.name;
  const QString news = ControlsOfMode(dlg.Session().Mode()).news;
  EXPECT_FALSE(news.isEmpty());
  EXPECT_EQ(told[0], news + hint) << told[0].toStdString();
}

std::vector<ModeWayCase> ModeWayCases() {
  struct Target {
    const char* mode;
    int radio, from;
    Qt::Key arrow;
    EnableState want;
  };
  // In template order the modes are message, bitmap, stock.
  const Target targets[] = {
      {"Message",
       IDC_RADIO_TEXT,
       IDC_RADIO_BITMAP,
       Qt::Key_Up,
       {true, false, false, true, false, false, true}},
      {"Bitmap",
       IDC_RADIO_BITMAP,
       IDC_RADIO_STOCK,
       Qt::Key_Up,
       {false, true, true, true, false, false, true}},
      {"Stock",
       IDC_RADIO_STOCK,
       IDC_RADIO_BITMAP,
       Qt::Key_Down,
       {false, false, false, true, false, false, true}},
  };
  const std::pair<const char*, ModeWay> ways[] = {
      {"Click", ModeWay::kClick},
      {"ArrowKey", ModeWay::kArrowKey},
      {"ToggleAction", ModeWay::kToggleAction},
      {"SetChecked", ModeWay::kSetChecked},
  };
  std::vector<ModeWayCase> cases;
  for (const auto& [wayName, way] : ways)
    for (const Target& t : targets)
      cases.push_back(
          {std::string(wayName) + "To" + t.mode, way, t.radio, t.from, t.arrow, t.want});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Ways, ModeWayTest, testing::ValuesIn(ModeWayCases()),
                         [](const testing::TestParamInfo<ModeWayCase>& info) {
                           return info.param.name;
                         });

// What the edit keeps of the typed text, and what the hint line then says.
struct TypingCase {
  const char* name;
  const char* typed;
  const char* kept;
  std::vector<const char*> hint;  // parts of the hint line
};

void PrintTo(const TypingCase& c, std::ostream* out) {
  *out << c.name;
}

class MessageTypingTest : public testing::TestWithParam<TypingCase> {
 protected:
  testsupport::ScratchDir scratch;
  testsupport::WorkingDir in_scratch{scratch.path()};
  FakePlatform platform;
};

TEST_P(MessageTypingTest, EditKeepsTwentyBytesAndTheHintTellsTheLimit) {
  const TypingCase& c = GetParam();
  CKorvatmailDlg dlg(platform);
  dlg.show();
  QTest::mouseClick(dlg.GetDlgItem(IDC_RADIO_TEXT), Qt::LeftButton, {}, QPoint(8, 5));
  auto* edit = dlg.Item<QLineEdit>(IDC_EDIT_TEXT);
  edit->setFocus();
  TypeText(edit, QString::fromUtf8(c.typed));
  EXPECT_EQ(edit->text(), QString::fromUtf8(c.kept));
  const QString hint = dlg.Item<QLabel>(IDC_STATIC_HINT)->text();
  for (const char* part : c.hint)
    EXPECT_TRUE(hint.contains(QString::fromUtf8(part))) << hint.toStdString() << " / " << part;
  // What the line shows is what a screen reader is given.
  ASSERT_FALSE(platform.announcements.empty());
  EXPECT_EQ(platform.announcements.back(), hint);
}

INSTANTIATE_TEST_SUITE_P(
    Typing, MessageTypingTest,
    testing::Values(
        TypingCase{"NineFullWidthFit", "あいうえおかきくけ", "あいうえおかきくけ", {"9/9文字"}},
        // The edit holds 10 full-width characters (20 bytes), the generator 9.
        TypingCase{"TenthCharacterIsFlagged",
                   "あいうえおかきくけこ",
                   "あいうえおかきくけこ",
                   {"長すぎます：10文字", "9文字まで"}},
        TypingCase{"EleventhFullWidthIsRefused",
                   "あいうえおかきくけこさ",
                   "あいうえおかきくけこ",
                   {"これ以上は入りません", "長すぎます：10文字"}},
        TypingCase{"TwentyFirstHalfWidthIsRefused",
                   "abcdefghijklmnopqrstu",
                   "abcdefghijklmnopqrst",
                   {"これ以上は入りません", "20文字"}},
        // Half-width katakana are one byte each.
        TypingCase{"HalfWidthKatakanaAreOneByte",
                   "ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅ",
                   "ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄ",
                   {"これ以上は入りません"}},
        // 9 full-width (18 bytes) leave room for two half-width.
        TypingCase{"MixedWidths",
                   "一二三四五六七八九abc",
                   "一二三四五六七八九ab",
                   {"これ以上は入りません", "11文字"}},
        // The circled digits of the NEC extension are in CP932.
        TypingCase{"NecExtensionCharacters", "①②", "①②", {"2/9文字"}},
        // Hangul and emoji have no CP932 code: refused, the rest kept.
        TypingCase{"HangulIsRefused", "a한b", "ab", {"2/9文字"}},
        TypingCase{"EmojiIsRefused", "x😀y", "xy", {"2/9文字"}},
        // The generator keeps the first word only; an ideographic space is
        // no word break for it.
        TypingCase{"SpaceKeepsOnlyTheFirstWord", "あい うえ", "あい うえ", {"最初の語「あい」"}},
        TypingCase{"IdeographicSpaceIsPartOfTheWord", "あい　う", "あい　う", {"4/9文字"}},
        TypingCase{"LongFirstWordBeforeASpace",
                   "あいうえおかきくけこ x",
                   "あいうえおかきくけこ",
                   {"長すぎます：10文字"}}),
    [](const testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

TEST_F(DialogTest, UnencodableCharacterIsNamedInTheHint) {
  CKorvatmailDlg dlg(platform);
  dlg.show();
  QTest::mouseClick(dlg.GetDlgItem(IDC_RADIO_TEXT), Qt::LeftButton, {}, QPoint(8, 5));
  TypeText(dlg.GetDlgItem(IDC_EDIT_TEXT), QStringLiteral("한"));
  const QString hint = dlg.Item<QLabel>(IDC_STATIC_HINT)->text();
  EXPECT_TRUE(hint.contains(QStringLiteral("「한」は使えない文字です"))) << hint.toStdString();
}

TEST_F(DialogTest, EnterPressesTheFocusedButtonAndElsewhereEnterAndEscapeDoNothing) {
  // The focus, the key pressed there, and whether the generator then ran and
  // the dialog is still open. 0 focuses the dialog itself.
  struct Case {
    int focus;
    Qt::Key key;
    bool runs;
    bool open;
  };
  const Case cases[] = {
      {IDC_BUTTON_CREATE, Qt::Key_Return, true, true},
      {IDC_BUTTON_CREATE, Qt::Key_Enter, true, true},  // the keypad's
      {IDC_BUTTON_CREATE, Qt::Key_Escape, false, true},
      {IDC_BUTTON_CLOSE, Qt::Key_Return, false, false},
      {IDC_EDIT_TEXT, Qt::Key_Return, false, true},
      {IDC_EDIT_TEXT, Qt::Key_Escape, false, true},
      {IDC_RADIO_TEXT, Qt::Key_Return, false, true},
      {0, Qt::Key_Return, false, true},
      {0, Qt::Key_Escape, false, true},
  };
  for (const Case& c : cases) {
    FakePlatform fresh;
    CKorvatmailDlg dlg(fresh);
    dlg.show();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    dlg.Item<QRadioButton>(IDC_RADIO_TEXT)->click();
    QWidget* focus = c.focus ? dlg.GetDlgItem(c.focus) : &dlg;
    focus->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), focus) << c.focus;
    QTest::keyClick(focus, c.key);
    QApplication::processEvents();
    EXPECT_EQ(fresh.runs, c.runs ? 1 : 0) << c.focus << " " << c.key;
    EXPECT_EQ(dlg.isVisible(), c.open) << c.focus << " " << c.key;
  }
}

TEST_F(DialogTest, FocusIsOnTheFirstTabStopAndShownFromTheStart) {
  CKorvatmailDlg dlg(platform);
  dlg.show();
  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  // In stock mode the message edit is off: Create is the first stop.
  QWidget* create = dlg.GetDlgItem(IDC_BUTTON_CREATE);
  ASSERT_EQ(QApplication::focusWidget(), create);
  const QImage focused = create->grab().toImage();
  dlg.GetDlgItem(IDC_BUTTON_CLOSE)->setFocus(Qt::OtherFocusReason);
  const QImage unfocused = create->grab().toImage();
  EXPECT_NE(focused, unfocused) << "the focus is not drawn";
}

TEST_F(DialogTest, CloseButtonAndWindowCloseEndTheDialog) {
  {
    CKorvatmailDlg dlg(platform);
    dlg.show();
    dlg.setResult(-5);
    QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_CLOSE), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), 0);
  }
  {
    // The close box, the system menu and Alt+F4 all arrive as a close event.
    CKorvatmailDlg dlg(platform);
    dlg.show();
    dlg.setResult(-5);
    EXPECT_TRUE(dlg.close());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), 0);
  }
}

// The application's run is its dialog's, in the place it was given: it
// returns once the dialog has closed, leaving no window behind.
TEST_F(DialogTest, ApplicationRunsItsDialogInItsPlaceUntilTheDialogCloses) {
  testsupport::ScratchDir place;
  std::string folder;
  WhenModal<CKorvatmailDlg>([&](CKorvatmailDlg* dlg) {
    EXPECT_TRUE(dlg->isVisible());
    folder = dlg->Session().Place().folder;
    dlg->OnButtonClose();
  });
  CKorvatmailApp app(platform, WorkPlace{place.path().string(), true});
  app.InitInstance();
  EXPECT_EQ(folder, place.path().string());
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_FALSE(window->isVisible()) << window->metaObject()->className();
}

TEST_F(DialogTest, BrowseWritesThePathAndRestoresTheWorkingDirectory) {
  testsupport::ScratchDir elsewhere;  // becomes the working directory; the dialog starts here
  testsupport::WorkingDir in_elsewhere{elsewhere.path()};
  CKorvatmailDlg dlg(platform);
  dlg.OnRadioBitmap();
  auto* edit = dlg.Item<QLineEdit>(IDC_EDIT_FILE);
  edit->setText("before.bmp");
  const std::string start = elsewhere.path().string();
  platform.dialogMovesTo = scratch.path().string();

  platform.dialogAnswer = std::nullopt;  // cancelled
  dlg.OnButtonBrowse();
  EXPECT_EQ(platform.CurrentDirectory(), start);
  EXPECT_EQ(edit->text(), QStringLiteral("before.bmp"));

  platform.dialogAnswer = (scratch / "写真 1.bmp").string();
  dlg.OnButtonBrowse();
  EXPECT_EQ(platform.CurrentDirectory(), start);
  EXPECT_EQ(edit->text(), QString::fromStdString((scratch / "写真 1.bmp").string()));

  // It opens in the work folder.
  ASSERT_EQ(platform.openRequests.size(), 2u);
  EXPECT_EQ(platform.openRequests[0].folder, start);
  // Any picture first, then BMP files and all files.
  const std::vector<FileFilter>& filters = platform.openRequests[0].filters;
  ASSERT_EQ(filters.size(), 3u);
  for (const char* pattern : {"*.bmp", "*.png", "*.jpg", "*.jpeg", "*.gif"})
    EXPECT_TRUE(filters[0].patterns.contains(QString::fromLatin1(pattern))) << pattern;
  EXPECT_EQ(filters[0].label, QStringLiteral("画像ファイル"));
  EXPECT_EQ(filters[1].patterns, QStringList{QStringLiteral("*.bmp")});
  EXPECT_EQ(filters[2].patterns, QStringList{QStringLiteral("*.*")});
  EXPECT_EQ(platform.openRequests[0].defaultExtension, QStringLiteral("bmp"));
  EXPECT_TRUE(platform.openRequests[0].initialName.isEmpty());
}

}  // namespace

namespace {

// A picture named in bitmap mode, and what the hint line says of it.
struct PictureCase {
  const char* name;
  std::function<void(const std::string& path)> make;  // nothing: no such file
  const char* hint;                                   // part of the hint
  bool used;  // false: the hint says that the picture is not used
};

void PrintTo(const PictureCase& c, std::ostream* out) {
  *out << c.name;
}

void WriteDib(const std::string& path, std::int32_t width, std::int32_t height) {
  std::optional<DibImage> image = CreateDib(width, std::abs(height));
  ASSERT_TRUE(image);
  // Height at byte 22; negative for rows stored from the top.
  if (height < 0) PutLe32(&image->bytes[22], static_cast<std::uint32_t>(height));
  testsupport::WriteText(path, std::string(image->bytes.begin(), image->bytes.end()));
}

class PictureHintTest : public testing::TestWithParam<PictureCase> {
 protected:
  testsupport::ScratchDir scratch;
  testsupport::WorkingDir in_scratch{scratch.path()};
  FakePlatform platform;
};

TEST_P(PictureHintTest, PictureTheGeneratorWouldPassOverIsNamedWithItsReason) {
  const PictureCase& c = GetParam();
  const std::string path = (scratch / "写真.bmp").string();
  if (c.make) c.make(path);
  CKorvatmailDlg dlg(platform);
  dlg.show();
  QTest::mouseClick(dlg.GetDlgItem(IDC_RADIO_BITMAP), Qt::LeftButton, {}, QPoint(8, 5));
  dlg.Item<QLineEdit>(IDC_EDIT_FILE)->setText(QString::fromStdString(path));
  const QString hint = dlg.Item<QLabel>(IDC_STATIC_HINT)->text();
  EXPECT_EQ(hint.startsWith(QStringLiteral("この画像は使われません")), !c.used)
      << hint.toStdString();
  EXPECT_TRUE(hint.contains(QString::fromUtf8(c.hint))) << hint.toStdString();
  // A picture that is used says what of it is stamped.
  EXPECT_EQ(hint.contains(QStringLiteral("真っ白")), c.used) << hint.toStdString();
  // The whole line shows.
  const QLabel* label = dlg.Item<QLabel>(IDC_STATIC_HINT);
  EXPECT_LE(label->fontMetrics().horizontalAdvance(hint), label->contentsRect().width())
      << hint.toStdString();
  // Other modes do not use the picture and say nothing of it.
  QTest::mouseClick(dlg.GetDlgItem(IDC_RADIO_STOCK), Qt::LeftButton, {}, QPoint(8, 5));
  EXPECT_TRUE(dlg.Item<QLabel>(IDC_STATIC_HINT)->text().isEmpty());
}

// A relative name means the file in the work folder, where the generator
// runs, whatever the working directory is.
TEST(PictureHintInWorkFolderTest, RelativeNameIsLookedUpInTheWorkFolder) {
  testsupport::ScratchDir work;
  testsupport::ScratchDir start;
  testsupport::WorkingDir in_start{start.path()};
  WriteDib((work / "face.bmp").string(), 10, 10);
  FakePlatform platform;
  CKorvatmailDlg dlg(platform, WorkPlace{work.path().string()});
  dlg.OnRadioBitmap();
  dlg.Item<QRadioButton>(IDC_RADIO_BITMAP)->setChecked(true);
  dlg.Item<QLineEdit>(IDC_EDIT_FILE)->setText(QStringLiteral("face.bmp"));
  EXPECT_EQ(dlg.Item<QLabel>(IDC_STATIC_HINT)->text(),
            QStringLiteral("真っ白（#FFFFFF）の点だけが押されます。"));
  dlg.Item<QLineEdit>(IDC_EDIT_FILE)->setText(QStringLiteral("other.bmp"));
  EXPECT_TRUE(dlg.Item<QLabel>(IDC_STATIC_HINT)->text().contains(QStringLiteral("ありません")));
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureHintTest,
    testing::Values(
        PictureCase{"Missing", nullptr, "「写真.bmp」はありません", false},
        PictureCase{"Folder",
                    [](const std::string& path) { std::filesystem::create_directory(path); },
                    "「写真.bmp」はファイルではありません", false},
        PictureCase{"TruncatedPng",
                    [](const std::string& path) {
                      testsupport::WriteText(path,
                                             std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
                    },
                    "「写真.bmp」は画像として読めません", false},
        PictureCase{"TooWide", [](const std::string& path) { WriteDib(path, 641, 10); },
                    "641×10 を 640×10 に縮小します", true},
        PictureCase{"TooTall", [](const std::string& path) { WriteDib(path, 10, 481); },
                    "10×481 を 10×480 に縮小します", true},
        PictureCase{"LargeTransparentPng",
                    [](const std::string& path) {
                      QImage picture(1280, 960, QImage::Format_ARGB32);
                      picture.fill(Qt::transparent);
                      ASSERT_TRUE(picture.save(QString::fromStdString(path), "PNG"));
                    },
                    "1280×960 を 640×480 "
                    "に縮小します。真っ白（#FFFFFF）の点だけが押されます。透明な所は押されません。",
                    true},
        PictureCase{"TopDown", [](const std::string& path) { WriteDib(path, 10, -10); }, "", true},
        PictureCase{"FullFrame", [](const std::string& path) { WriteDib(path, 640, 480); }, "",
                    true}),
    [](const testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(QtTranslationTest, QtsOwnDialogsSpeakJapaneseUnderAJapaneseLocale) {
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  const int installed = InstallQtTranslations(*qApp);
  const int again = InstallQtTranslations(*qApp);

  QMessageBox box(QMessageBox::NoIcon, QString(), QString(),
                  QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes);
  const QString cancel = box.button(QMessageBox::Cancel)->text();
  const QString yes = box.button(QMessageBox::Yes)->text();
  QFileDialog save;
  save.setOption(QFileDialog::DontUseNativeDialog);
  save.setAcceptMode(QFileDialog::AcceptSave);
  const QString accept =
      save.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->text();

  for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
  QLocale::setDefault(QLocale::c());

  EXPECT_EQ(installed, 2);
  EXPECT_EQ(again, 0);
  EXPECT_TRUE(cancel.contains(QStringLiteral("キャンセル"))) << cancel.toStdString();
  EXPECT_TRUE(yes.contains(QStringLiteral("はい"))) << yes.toStdString();
  EXPECT_TRUE(accept.contains(QStringLiteral("保存"))) << accept.toStdString();
}

}  // namespace
