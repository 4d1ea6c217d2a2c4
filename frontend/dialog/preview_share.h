// The preview as a source of the clip: a drag from it, Ctrl+C on it and its
// context menu's コピー hand on the clip's export (ClipShare).
#pragma once

#include <QObject>
#include <QPoint>
#include <optional>

class ClipShare;
class QWidget;

class PreviewShare : public QObject {
  Q_OBJECT
 public:
  // Watches preview, whose child it becomes, for share.
  PreviewShare(QWidget* preview, ClipShare& share);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* preview_;
  ClipShare& share_;
  std::optional<QPoint> pressedAt_;
};
