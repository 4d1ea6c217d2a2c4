// The main dialog's template, as a resource script would give it: the window
// and its sixteen controls in template order (which is also the tab order
// and the stacking order, the first control on top). Positions and sizes are
// in dialog units; DialogUnitsToPixels turns them into pixels from the base
// units of the dialog font.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>

enum ControlId : int {
  IDC_STATIC = -1,
  IDC_EDIT_TEXT = 1000,
  IDC_BUTTON_CREATE = 1001,
  IDC_EDIT_FILE = 1002,
  IDC_BUTTON_BROWSE = 1003,
  IDC_BUTTON_PLAY = 1004,
  IDC_BUTTON_SAVE = 1005,
  IDC_BUTTON_SEND = 1006,
  IDC_PREVIEW = 1007,
  IDC_BUTTON_CLOSE = 1008,
  IDC_RADIO_TEXT = 1010,
  IDC_RADIO_BITMAP = 1011,
  IDC_RADIO_STOCK = 1012,
  IDC_STATIC_HINT = 1013,
};

inline constexpr int IDD_KORVATMAIL_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;

// The window class of a control together with the style that picks its kind.
enum class ControlKind {
  kEdit,        // EDIT, WS_BORDER | ES_AUTOHSCROLL
  kPushButton,  // BUTTON, BS_PUSHBUTTON
  kRightLabel,  // STATIC, SS_LEFT | SS_CENTERIMAGE, WS_EX_RIGHT
  kBlackFrame,  // STATIC, SS_BLACKRECT | SS_SUNKEN
  kGroupBox,    // BUTTON, BS_GROUPBOX
  kAutoRadio,   // BUTTON, BS_AUTORADIOBUTTON
  kLeftLabel,   // STATIC, SS_LEFTNOWORDWRAP
};

// A group of radio buttons is one tab stop, its checked button; the arrow
// keys move the check within the group.
struct ControlTemplate {
  int id;
  const char* symbol;
  ControlKind kind;
  const char* caption;  // UTF-8
  int x, y, width, height;
  bool tabStop;
};

struct DialogTemplate {
  int id;
  const char* caption;
  int width, height;  // the client area
  int pointSize;      // of the dialog font
};

inline constexpr DialogTemplate kKorvatmailDialog{IDD_KORVATMAIL_DIALOG, "Dasel Video Maker", 402,
                                                  441, 9};

// clang-format off
inline constexpr ControlTemplate kKorvatmailControls[] = {
  // id                 symbol                kind                       caption           x    y    w    h  tab
  {IDC_EDIT_TEXT,     "IDC_EDIT_TEXT",     ControlKind::kEdit,       "",               130, 364, 161,  15, true},
  {IDC_BUTTON_CREATE, "IDC_BUTTON_CREATE", ControlKind::kPushButton, "作成",           310, 385,  30,  15, true},
  {IDC_STATIC,        "IDC_STATIC",        ControlKind::kRightLabel, "文字:",           95, 364,  25,  15, false},
  {IDC_PREVIEW,       "IDC_PREVIEW",       ControlKind::kBlackFrame, "",                 5,   5, 390, 345, false},
  {IDC_BUTTON_PLAY,   "IDC_BUTTON_PLAY",   ControlKind::kPushButton, "再生",           309, 360,  35,  15, true},
  {IDC_BUTTON_CLOSE,  "IDC_BUTTON_CLOSE",  ControlKind::kPushButton, "閉じる",         350, 385,  35,  15, true},
  {IDC_BUTTON_SAVE,   "IDC_BUTTON_SAVE",   ControlKind::kPushButton, "保存",           349, 360,  35,  15, true},
  {IDC_BUTTON_SEND,   "IDC_BUTTON_SEND",   ControlKind::kPushButton, "メールで送る",   309, 422,  76,  15, true},
  {IDC_EDIT_FILE,     "IDC_EDIT_FILE",     ControlKind::kEdit,       "",               103, 385, 160,  15, true},
  {IDC_BUTTON_BROWSE, "IDC_BUTTON_BROWSE", ControlKind::kPushButton, "参照",           269, 385,  30,  15, true},
  {IDC_STATIC,        "IDC_STATIC",        ControlKind::kGroupBox,   "文字の合成方法",   5, 355, 300,  50, false},
  {IDC_STATIC,        "IDC_STATIC",        ControlKind::kRightLabel, "ファイル:",       70, 385,  25,  15, false},
  {IDC_RADIO_TEXT,    "IDC_RADIO_TEXT",    ControlKind::kAutoRadio,  "文字列",          10, 365,  55,  10, true},
  {IDC_RADIO_BITMAP,  "IDC_RADIO_BITMAP",  ControlKind::kAutoRadio,  "ビットマップ",    10, 378,  55,   8, true},
  {IDC_RADIO_STOCK,   "IDC_RADIO_STOCK",   ControlKind::kAutoRadio,  "ダセル",          10, 391,  55,   8, true},
  {IDC_STATIC_HINT,   "IDC_STATIC_HINT",   ControlKind::kLeftLabel,  "",                 5, 408, 390,  10, false},
};
// clang-format on

// The dialog base units of a font: the average width of the 52 Latin letters,
// rounded, and the font's height.
struct DialogBaseUnits {
  int x;
  int y;
};

inline DialogBaseUnits BaseUnitsOf(const QFont& font) {
  QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {(letters / 26 + 1) / 2, metrics.height()};
}

// value * multiplier / divisor rounded to the nearest whole number, halves
// away from zero, as Windows' MulDiv does.
inline int MulDiv(int value, int multiplier, int divisor) {
  const long long product = static_cast<long long>(value) * multiplier;
  const long long half = divisor / 2;
  return static_cast<int>(product >= 0 ? (product + half) / divisor : (product - half) / divisor);
}

// A horizontal dialog unit is a quarter of base x, a vertical one an eighth
// of base y; each of the four numbers is converted on its own and rounded.
inline QRect DialogUnitsToPixels(int x, int y, int width, int height, DialogBaseUnits base) {
  return QRect(MulDiv(x, base.x, 4), MulDiv(y, base.y, 8), MulDiv(width, base.x, 4),
               MulDiv(height, base.y, 8));
}
