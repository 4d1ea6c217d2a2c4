#include "dialog_layout.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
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

QSize ClientRoomIn(const QRect& available, const QRect& whole, bool panelsUnknown) {
  const int panels = panelsUnknown && available == whole ? kPanelRoom : 0;
  return {available.width() - kSideBorderRoom, available.height() - kTitleBarRoom - panels};
}

QSize ClientRoomOn(const QScreen& screen) {
  // Wayland tells a program nothing of the desktop's panels: Qt's available
  // area there is the whole output. X11's window managers tell the work area.
  const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
  return ClientRoomIn(screen.availableGeometry(), screen.geometry(), wayland);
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
  // Tab to a control out of view scrolls to it.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now) ShowControl(*now);
  });
  Fit();
}

void ScreenFit::Fit() {
  QScreen* screen = dialog_.screen();
  if (!screen) return;
  WatchScreen(screen);
  // The layout for the screen's room, in a window no larger than the room:
  // where even the smallest picture's layout is larger, the window scrolls.
  const QSize room = ClientRoomOn(*screen);
  const QSize layout = FittedClientSize(base_, PreviewShrinkFor(base_, room.height()));
  const QSize size = layout.boundedTo(room).expandedTo(kSmallestClientSize);
  dialog_.setMinimumSize(kSmallestClientSize.boundedTo(FittedClientSize(base_, 0)));
  // A size the user gave the window stays until the room changes.
  if (size != fitted_) {
    fitted_ = size;
    dialog_.resize(size);
  }
  Layout();
  if (dialog_.isVisible()) KeepOnScreen();
}

void ScreenFit::Layout() {
  if (laying_) return;
  laying_ = true;
  const QSize size = dialog_.size();
  // The preview gives up height before anything scrolls.
  const int shrink = PreviewShrinkFor(base_, size.height());
  const QSize layout = FittedClientSize(base_, shrink);
  // A bar where the window is smaller than the layout; one bar takes room
  // that may call for the other.
  const int extent = dialog_.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &dialog_);
  bool across = size.width() < layout.width();
  bool down = size.height() < layout.height();
  if (across && !down) down = size.height() - extent < layout.height();
  if (down && !across) across = size.width() - extent < layout.width();
  const QSize view(size.width() - (down ? extent : 0), size.height() - (across ? extent : 0));
  const bool need[2] = {across, down};
  for (int i = 0; i < 2; ++i) {
    if (need[i] && !bars_[i]) {
      // Made only when needed, after the controls: the template's controls
      // keep their order for the keyboard and for screen readers.
      bars_[i] = new QScrollBar(i == 0 ? Qt::Horizontal : Qt::Vertical, &dialog_);
      bars_[i]->setFocusPolicy(Qt::NoFocus);
      connect(bars_[i], &QScrollBar::valueChanged, this, [this] { Layout(); });
    }
    if (!bars_[i]) continue;
    const int length = i == 0 ? view.width() : view.height();
    const int whole = i == 0 ? layout.width() : layout.height();
    QSignalBlocker quiet(bars_[i]);
    bars_[i]->setRange(0, need[i] ? std::max(0, whole - length) : 0);
    bars_[i]->setPageStep(length);
    bars_[i]->setSingleStep(std::max(1, base_.y));
    bars_[i]->setVisible(need[i]);
  }
  if (across) bars_[0]->setGeometry(0, size.height() - extent, view.width(), extent);
  if (down) bars_[1]->setGeometry(size.width() - extent, 0, extent, view.height());
  const QPoint offset(across ? bars_[0]->value() : 0, down ? bars_[1]->value() : 0);

  if (shrink != shrink_ || offset != offset_) {
    shrink_ = shrink;
    offset_ = offset;
    // The places are the dialog's; a control inside another (a radio button
    // in its group box) is placed once its container is.
    for (bool inside : {false, true})
      for (std::size_t i = 0; i < controls_.size() && i < items_.size(); ++i) {
        QWidget* control = controls_[i];
        QWidget* parent = control->parentWidget();
        if ((parent != &dialog_) != inside) continue;
        const QPoint origin =
            parent == &dialog_ ? offset : parent->mapTo(&dialog_, QPoint()) + offset;
        control->setGeometry(FittedPlace(items_[i], base_, shrink).translated(-origin));
      }
    if (placed_) placed_();
  }
  for (QScrollBar* bar : bars_)
    if (bar) bar->raise();
  laying_ = false;
}

void ScreenFit::ShowControl(const QWidget& control) {
  if (!dialog_.isAncestorOf(&control)) return;
  const QRect place(control.mapTo(&dialog_, QPoint()), control.size());
  for (int i = 0; i < 2; ++i) {
    QScrollBar* bar = bars_[i];
    if (!bar || !bar->isVisible()) continue;
    const int start = i == 0 ? place.left() : place.top();
    const int end = i == 0 ? place.right() + 1 : place.bottom() + 1;
    const int length = bar->pageStep();
    // Its far side in view, then its near side, which wins for a control
    // larger than the view.
    int value = bar->value();
    if (end > length) value += end - length;
    if (start - (value - bar->value()) < 0) value += start - (value - bar->value());
    bar->setValue(value);
  }
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &dialog_ &&
      (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)) {
    if (dialog_.windowHandle() != window_) Watch(dialog_.windowHandle());
    if (event->type() == QEvent::Show) Fit();
  }
  if (watched == &dialog_ && event->type() == QEvent::Resize) Layout();
  // The wheel over the dialog, where no control takes it, scrolls it.
  if (watched == &dialog_ && event->type() == QEvent::Wheel) {
    QScrollBar* bar = bars_[1] && bars_[1]->isVisible()   ? bars_[1]
                      : bars_[0] && bars_[0]->isVisible() ? bars_[0]
                                                          : nullptr;
    if (bar) return QCoreApplication::sendEvent(bar, event);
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
