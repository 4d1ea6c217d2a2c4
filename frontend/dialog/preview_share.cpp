#include "preview_share.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>

#include "clip_share.h"

PreviewShare::PreviewShare(QWidget* preview, ClipShare& share)
    : QObject(preview), preview_(preview), share_(share) {
  // Focus from a click, so that Ctrl+C reaches it; no tab stop.
  if (preview->focusPolicy() == Qt::NoFocus) preview->setFocusPolicy(Qt::ClickFocus);
  preview->setContextMenuPolicy(Qt::DefaultContextMenu);
  preview->installEventFilter(this);
}

bool PreviewShare::eventFilter(QObject* watched, QEvent* event) {
  if (watched != preview_) return false;
  // Looked at only for the events below: the preview gets many others.
  const auto haveClip = [this] { return share_.HasClip(); };
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton && haveClip()) pressedAt_ = mouse->position().toPoint();
      return false;
    }
    case QEvent::MouseButtonRelease:
      pressedAt_.reset();
      return false;
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!pressedAt_ || !(mouse->buttons() & Qt::LeftButton)) return false;
      if ((mouse->position().toPoint() - *pressedAt_).manhattanLength() <
          QApplication::startDragDistance())
        return false;
      pressedAt_.reset();
      // While the export's progress dialog is up the button's release goes
      // to that dialog: the button as the window system last reported it
      // tells whether a drag begun with it held still goes on.
      const bool held = QGuiApplication::mouseButtons() & Qt::LeftButton;
      share_.Drag([held] { return !held || (QGuiApplication::mouseButtons() & Qt::LeftButton); });
      return true;
    }
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (!key->matches(QKeySequence::Copy) || !haveClip()) return false;
      // Taken here rather than by a shortcut of the window.
      if (event->type() == QEvent::KeyPress) share_.Copy();
      event->accept();
      return true;
    }
    case QEvent::ContextMenu: {
      auto* request = static_cast<QContextMenuEvent*>(event);
      QMenu menu(preview_);
      QAction* copy = menu.addAction(QStringLiteral("コピー"));
      copy->setShortcut(QKeySequence::Copy);
      copy->setEnabled(haveClip());
      if (menu.exec(request->globalPos()) == copy) share_.Copy();
      return true;
    }
    default:
      return false;
  }
}
