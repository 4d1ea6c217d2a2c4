// The input method module the dialog asks Qt for where the session names
// none: a table of the sessions users have.
#include "input_method.h"

#include <gtest/gtest.h>

namespace {

// Each row hands one complete session to ChosenInputMethod, so no row depends on the environment
// the test runs in.
TEST(InputMethodTest, SessionsFrameworkWhereQtWouldNotReachIt) {
  // The version decides only together with the window system: GNOME on Wayland gives "ibus" with
  // 6.4.2 and nothing with 6.8.2, yet through XWayland 6.8.2 still gives "ibus".
  const QVersionNumber qt64(6, 4, 2), qt68(6, 8, 2);
  const QStringList both{QStringLiteral("ibus"), QStringLiteral("fcitx")};
  // With only this module, a session running fcitx must yield nothing, not fall back to ibus.
  const QStringList ibusOnly{QStringLiteral("ibus")};
  struct Case {
    const char* name;
    // Filled by position, so reordering its fields would silently change the rows: the second is
    // GTK_IM_MODULE, the third XMODIFIERS, and the bool is true on Wayland.
    InputMethodSession session;
    // Empty where Qt's own choice stands; a null QString also compares equal to it.
    const char* chosen;
  };
  // clang-format off
  const Case cases[] = {
      {"GNOME on Wayland with Qt 6.4: IBus runs, nothing named",
       {{}, {}, {}, "GNOME", {"ibus"}, true, qt64, both}, "ibus"},
      {"GNOME on Wayland with Qt 6.8: text-input v3 reaches IBus",
       {{}, {}, {}, "GNOME", {"ibus"}, true, qt68, both}, ""},
      {"GNOME through XWayland with Qt 6.8",
       {{}, {}, {}, "GNOME", {"ibus"}, false, qt68, both}, "ibus"},
      {"ubuntu:GNOME on X11 with Qt 6.4",
       {{}, {}, {}, "ubuntu:GNOME", {"ibus"}, false, qt64, both}, "ibus"},
      {"a module the user named is kept",
       {"fcitx", {}, {}, "GNOME", {"ibus"}, true, qt64, both}, ""},
      {"KDE on Wayland with Qt 6.4: KWin started Fcitx 5, IBus also runs",
       {{}, {}, {}, "KDE", {"ibus", "fcitx"}, true, qt64, both}, "fcitx"},
      {"GTK_IM_MODULE names Fcitx",
       {{}, "fcitx", {}, "XFCE", {}, false, qt64, both}, "fcitx"},
      {"XMODIFIERS names IBus",
       {{}, {}, "@im=ibus", "LXQt", {}, false, qt68, both}, "ibus"},
      {"without Qt's Fcitx module Qt's own route stays",
       {{}, {}, {}, "KDE", {"fcitx"}, true, qt64, ibusOnly}, ""},
      {"no input method in the session",
       {{}, {}, {}, "GNOME", {}, true, qt64, both}, ""},
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_EQ(ChosenInputMethod(c.session), QString::fromLatin1(c.chosen)) << c.name;
}

}  // namespace
