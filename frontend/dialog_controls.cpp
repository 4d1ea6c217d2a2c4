/*
 * Turns one template entry into a live widget: the entry's kind picks the widget class and its
 * look, then shared steps give every control its name, identifier, geometry and focus rule. The
 * parent passed in owns the result. The application icon is made apart from this, from the
 * resource if that yields a usable image and by painting otherwise.
 */
#include "dialog_controls.h"

#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>

#include "message_edit.h"

namespace {

// A group box drawn as the template's: its line runs through the middle of
// the caption, so the controls placed just below the caption stay clear of it.
class TemplateGroupBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    // With a font height of 16 the frame starts 8 pixels down. The pixels taken off at the right
    // leave room for the second, shifted rectangle: in a box 100 wide the dark lines span columns
    // 0 to 98 and the light ones 1 to 99.
    const QRect line = rect().adjusted(0, metrics.height() / 2, -1, -1);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(line.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(line.adjusted(1, 1, 0, 0));
    const int gap = metrics.averageCharWidth();
    const QRect caption(gap, 0, metrics.horizontalAdvance(title()) + gap, metrics.height());
    // Filled after the lines are drawn, so that it blanks the stretch of frame behind the caption
    // before the text goes on top.
    painter.fillRect(caption, palette().window());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(caption, Qt::AlignCenter, title());
  }
};

QWidget* PushButton(const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in an edit would
  // then click one of them.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

QWidget* Label(const QString& caption, Qt::Alignment alignment, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  label->setAlignment(alignment | Qt::AlignVCenter);
  return label;
}

// A black rectangle with a sunken edge.
QWidget* BlackFrame(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  QPalette palette = frame->palette();
  palette.setColor(QPalette::Window, Qt::black);
  frame->setPalette(palette);
  // A child widget leaves its background to the parent by default; without this the black would
  // not be painted.
  frame->setAutoFillBackground(true);
  return frame;
}

QWidget* GroupBox(const QString& caption, QWidget* parent) {
  auto* box = new TemplateGroupBox(caption, parent);
  // Only a frame: the controls inside it take the mouse.
  box->setAttribute(Qt::WA_TransparentForMouseEvents);
  return box;
}

QWidget* ControlOfKind(const ControlTemplate& item, QWidget* parent) {
  const QString caption = QString::fromUtf8(item.caption);
  switch (item.kind) {
    case ControlKind::kEdit:
      // The message edit holds what the generator's message takes, in bytes of CP932.
      if (item.id == IDC_EDIT_TEXT) return new MessageEdit(kMessageLimitBytes, parent);
      return new QLineEdit(parent);
    case ControlKind::kPushButton:
      return PushButton(caption, parent);
    case ControlKind::kRightLabel:
      return Label(caption, Qt::AlignRight, parent);
    case ControlKind::kBlackFrame:
      return BlackFrame(parent);
    case ControlKind::kGroupBox:
      return GroupBox(caption, parent);
    case ControlKind::kAutoRadio:
      return new QRadioButton(caption, parent);
    case ControlKind::kLeftLabel:
      return Label(caption, Qt::AlignLeft, parent);
  }
  // For a kind that no case names: a plain widget, because the caller uses the result without a
  // null check.
  return new QWidget(parent);
}

}  // namespace

QWidget* CreateTemplateControl(const ControlTemplate& item, DialogBaseUnits base, QWidget* parent) {
  QWidget* control = ControlOfKind(item, parent);
  control->setObjectName(QString::fromLatin1(item.symbol));
  control->setProperty("controlId", item.id);
  control->setGeometry(DialogUnitsToPixels(item.x, item.y, item.width, item.height, base));
  // Widgets with no focus policy, such as labels, are left alone, since ClickFocus would let a
  // click on them take the focus away from an edit.
  if (!item.tabStop && control->focusPolicy() != Qt::NoFocus)
    control->setFocusPolicy(Qt::ClickFocus);
  return control;
}

QIcon LoadApplicationIcon() {
  const QString resource = QStringLiteral(":/korvatmail/korvatmail.ico");
  if (QFile::exists(resource)) {
    QIcon icon(resource);
    // A resource that exists but cannot be decoded gives an icon without sizes, and falls through
    // to the drawn emblem too.
    if (!icon.availableSizes().isEmpty()) return icon;
  }
  QPixmap emblem(32, 32);
  emblem.fill(Qt::transparent);
  QPainter painter(&emblem);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(QColor(0xFF, 0xFF, 0x00));
  // With the one-pixel pen this covers pixels 1 to 30 of 32, and the inner disc 9 to 22, so both
  // share one centre.
  painter.drawEllipse(1, 1, 29, 29);
  painter.setBrush(QColor(0xFF, 0x00, 0x00));
  painter.drawEllipse(9, 9, 13, 13);
  painter.end();
  return QIcon(emblem);
}
