// How the dialog fits the screen it is on. Where the screen's available area
// holds the template's size with room for a title bar, every control is where
// the template puts it. Where it does not, the preview frame gives up height
// and every control below it moves up by as much, so that the whole window,
// its bottom row and the hint line included, stays on the screen; the picture
// in a frame too small for it is scaled down keeping its aspect.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <functional>
#include <span>
#include <vector>

#include "dialog_template.h"

class QScreen;
class QWidget;
class QWindow;

// Room kept for the window's title bar when the dialog is fitted to a screen.
inline constexpr int kTitleBarRoom = 40;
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

// The height that the client area may take on screen: its available height
// less room for a title bar.
int ClientRoomOn(const QScreen& screen);

// Where a picture of size picture is shown inside area, centred: at its own
// size where it fits, else scaled down to fit, keeping its aspect.
QRect PicturePlace(const QRect& area, QSize picture);

// Keeps a dialog made from the template fitted to its screen: at once, when
// the window moves to another screen, and when the screen's available area
// changes. controls are the dialog's controls in template order; placed runs
// after each change of layout (the preview follows its frame).
class ScreenFit : public QObject {
 public:
  ScreenFit(QWidget& dialog, std::span<const ControlTemplate> items,
            const std::vector<QWidget*>& controls, DialogBaseUnits base,
            std::function<void()> placed);

  // Lays the dialog out for the screen it is on now.
  void Fit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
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
  QPointer<QWindow> window_;
  QPointer<QScreen> screen_;
  QMetaObject::Connection screenMoved_;
};
