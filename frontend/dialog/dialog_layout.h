// How the dialog fits the screen it is on. Where the screen's available area
// holds the template's size with room for a title bar, every control is where
// the template puts it. Where it does not, the preview frame gives up height
// and every control below it moves up by as much, so that the whole window,
// its bottom row and the hint line included, stays on the screen; the picture
// in a frame too small for it is scaled down keeping its aspect. The user may
// make the window smaller still: the preview gives up height first, and
// where even the smallest picture's layout does not fit the window, scroll
// bars bring every control into view (and Tab scrolls to the one it
// reaches).
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScrollBar>
#include <QSize>
#include <functional>
#include <span>
#include <vector>

#include "dialog_template.h"

class QScreen;
class QWidget;
class QWindow;

// Room kept for the window's title bar when the dialog is fitted to a screen,
// and for its borders at the sides.
inline constexpr int kTitleBarRoom = 40;
inline constexpr int kSideBorderRoom = 16;
// Room kept for the desktop's panels where the window system tells nothing
// of them, and the screen's available area is the whole screen: on Wayland,
// GNOME's top bar (32 pixels) and a Plasma panel (34 to 44) are not
// subtracted.
inline constexpr int kPanelRoom = 48;
// The smallest client area the user may make the window.
inline constexpr QSize kSmallestClientSize{240, 160};
// The preview frame never gives up so much height that the picture would be
// shown at less than this many pixels high.
inline constexpr int kSmallestPictureHeight = 120;

// The pixels that the preview frame gives up so that the dialog's client
// area, laid out for base, is at most height pixels high; 0 when the
// template's size fits, at most as much as leaves kSmallestPictureHeight.
int PreviewShrinkFor(DialogBaseUnits base, int height);

// Where item goes, in pixels, with the preview frame shorter by shrink.
QRect FittedPlace(const ControlTemplate& item, DialogBaseUnits base, int shrink);
// The dialog's client size with the preview frame shorter by shrink.
QSize FittedClientSize(DialogBaseUnits base, int shrink);

// The size that the client area may take on a screen whose available area
// is available, within the whole screen: the available area less room for
// the window's frame, and, when panelsUnknown and the available area is the
// whole screen, less room for panels too.
QSize ClientRoomIn(const QRect& available, const QRect& whole, bool panelsUnknown);
// The same for screen, as the window system reports it.
QSize ClientRoomOn(const QScreen& screen);

// Where a picture of size picture is shown inside area, centred: at its own
// size where it fits, else scaled down to fit, keeping its aspect.
QRect PicturePlace(const QRect& area, QSize picture);

// Keeps a dialog made from the template fitted to its screen: at once, when
// the window moves to another screen, and when the screen's available area
// changes; and laid out for the size the user gives it. controls are the
// dialog's controls in template order; placed runs after each change of
// layout (the preview follows its frame).
class ScreenFit : public QObject {
 public:
  ScreenFit(QWidget& dialog, std::span<const ControlTemplate> items,
            const std::vector<QWidget*>& controls, DialogBaseUnits base,
            std::function<void()> placed);

  // Sizes the dialog for the screen it is on now, and lays it out.
  void Fit();

  // The scroll bars, once a window smaller than its layout has needed them
  // (null before).
  QScrollBar* HorizontalBar() const { return bars_[0]; }
  QScrollBar* VerticalBar() const { return bars_[1]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Lays the controls out for the dialog's size now.
  void Layout();
  // Scrolls so that control, a widget inside the dialog, is in view.
  void ShowControl(const QWidget& control);
  void Watch(QWindow* window);
  void WatchScreen(QScreen* screen);
  // A window on show that a new layout made taller than the screen's room is
  // moved back onto it.
  void KeepOnScreen();

  QWidget& dialog_;
  std::span<const ControlTemplate> items_;
  std::vector<QWidget*> controls_;
  DialogBaseUnits base_;
  std::function<void()> placed_;
  int shrink_ = -1;
  QPoint offset_;  // how far the controls are scrolled
  QSize fitted_;   // the size last fitted to the screen
  bool laying_ = false;
  QPointer<QScrollBar> bars_[2];
  QPointer<QWindow> window_;
  QPointer<QScreen> screen_;
  QMetaObject::Connection screenMoved_;
};
