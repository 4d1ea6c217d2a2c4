#include "dialog_layout.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {

// The preview frame's place in pixels.
QRect PreviewFrame(DialogBaseUnits base) {
  for (const ControlTemplate& item : kKorvatmailControls)
    if (item.id == IDC_PREVIEW)
      return DialogUnitsToPixels(item.x, item.y, item.width, item.height, base);
  return {};
}

// The frame's sunken edge takes a pixel on each side.
constexpr int kFrameEdges = 2;

}  // namespace

QRect FittedPlace(const ControlTemplate& item, DialogBaseUnits base, int shrink) {
  QRect place = DialogUnitsToPixels(item.x, item.y, item.width, item.height, base);
  if (item.id == IDC_PREVIEW) {
    place.setHeight(place.height() - shrink);
  } else if (place.top() >= PreviewFrame(base).bottom() + 1) {
    place.translate(0, -shrink);
  }
  return place;
}

QSize FittedClientSize(DialogBaseUnits base, int shrink) {
  const QSize full =
      DialogUnitsToPixels(0, 0, kKorvatmailDialog.width, kKorvatmailDialog.height, base).size();
  return {full.width(), full.height() - shrink};
}

int PreviewShrinkFor(DialogBaseUnits base, int height) {
  const int over = FittedClientSize(base, 0).height() - height;
  const int most = std::max(0, PreviewFrame(base).height() - kFrameEdges - kSmallestPictureHeight);
  return std::clamp(over, 0, most);
}

int ClientRoomOn(const QScreen& screen) {
  return screen.availableGeometry().height() - kTitleBarRoom;
}

QRect PicturePlace(const QRect& area, QSize picture) {
  QSize size = picture;
  if (size.width() > area.width() || size.height() > area.height())
    size = picture.scaled(area.size(), Qt::KeepAspectRatio);
  return {area.x() + (area.width() - size.width()) / 2,
          area.y() + (area.height() - size.height()) / 2, size.width(), size.height()};
}

ScreenFit::ScreenFit(QWidget& dialog, std::span<const ControlTemplate> items,
                     const std::vector<QWidget*>& controls, DialogBaseUnits base,
                     std::function<void()> placed)
    : QObject(&dialog),
      dialog_(dialog),
      items_(items),
      controls_(controls),
      base_(base),
      placed_(std::move(placed)) {
  dialog_.installEventFilter(this);
  Fit();
}

void ScreenFit::Fit() {
  QScreen* screen = dialog_.screen();
  if (!screen) return;
  WatchScreen(screen);
  const int shrink = PreviewShrinkFor(base_, ClientRoomOn(*screen));
  if (shrink == shrink_) return;
  shrink_ = shrink;
  // The places are the dialog's; a control inside another (a radio button in
  // its group box) is placed once its container is.
  for (bool inside : {false, true})
    for (std::size_t i = 0; i < controls_.size() && i < items_.size(); ++i) {
      QWidget* control = controls_[i];
      QWidget* parent = control->parentWidget();
      if ((parent != &dialog_) != inside) continue;
      const QPoint origin = parent == &dialog_ ? QPoint() : parent->mapTo(&dialog_, QPoint());
      control->setGeometry(FittedPlace(items_[i], base_, shrink).translated(-origin));
    }
  // The controls fit the layout only at its size: the dialog may grow, never
  // shrink below it.
  const QSize size = FittedClientSize(base_, shrink);
  dialog_.setMinimumSize(size);
  dialog_.resize(size);
  if (placed_) placed_();
  if (dialog_.isVisible()) KeepOnScreen();
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &dialog_ &&
      (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)) {
    if (dialog_.windowHandle() != window_) Watch(dialog_.windowHandle());
    if (event->type() == QEvent::Show) Fit();
  }
  return QObject::eventFilter(watched, event);
}

void ScreenFit::Watch(QWindow* window) {
  window_ = window;
  if (window) connect(window, &QWindow::screenChanged, this, [this] { Fit(); });
}

void ScreenFit::WatchScreen(QScreen* screen) {
  if (screen == screen_) return;
  disconnect(screenMoved_);
  screen_ = screen;
  screenMoved_ = connect(screen, &QScreen::availableGeometryChanged, this, [this] { Fit(); });
}

void ScreenFit::KeepOnScreen() {
  const QRect room = dialog_.screen()->availableGeometry();
  const QRect frame = dialog_.frameGeometry();
  const int x =
      std::clamp(frame.x(), room.left(), std::max(room.left(), room.right() + 1 - frame.width()));
  const int y =
      std::clamp(frame.y(), room.top(), std::max(room.top(), room.bottom() + 1 - frame.height()));
  if (x != frame.x() || y != frame.y()) dialog_.move(x, y);
}
