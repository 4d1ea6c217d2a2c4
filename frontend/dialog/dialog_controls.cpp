/*
 * Turns a template entry into a live Qt widget. CreateTemplateControl lets ControlOfKind choose
 * and build the widget, then gives it its name, identifier, pixel place and focus policy. The hint
 * line is a label with a child button drawn as a link; ShowHintLine fills both, and a click on the
 * button comes back out as the label's linkActivated. For screen readers an accessibility factory,
 * installed with the first hint line, recognises that button by a property. LoadApplicationIcon
 * stands apart and shares no state with the rest.
 */
#include "dialog_controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <algorithm>
#include <mutex>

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
    // drawRect covers one pixel more than the rectangle's size, hence the insets. In a 300x100 box
    // with font height 16, the dark outline covers x 0 to 298 and y 8 to 98, the light one x 1 to
    // 299 and y 9 to 99, which just fits.
    const QRect line = rect().adjusted(0, metrics.height() / 2, -1, -1);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(line.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(line.adjusted(1, 1, 0, 0));
    const int gap = metrics.averageCharWidth();
    const QRect caption(gap, 0, metrics.horizontalAdvance(title()) + gap, metrics.height());
    // Wipes the outline behind the caption, so it must come after both rectangles and before the
    // text.
    painter.fillRect(caption, palette().window());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(caption, Qt::AlignCenter, title());
  }
};

QWidget* PushButton(const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  // In a QDialog a push button is auto-default unless told otherwise, and Enter in an edit would
  // then press one.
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
  // Without this the black Window colour would not be painted, as a child widget leaves its
  // background to its parent.
  frame->setAutoFillBackground(true);
  return frame;
}

// The link at the end of the hint line: a push button drawn as a link, which
// a screen reader reads as one.
class HintLinkButton : public QPushButton {
 public:
  explicit HintLinkButton(QWidget* parent) : QPushButton(parent) {
    setObjectName(QStringLiteral("hintLink"));
    setProperty(kReadsAsLink, true);
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    // Hidden explicitly, so that showing the dialog does not show it too; HintLine::Show reveals
    // it once there is a caption.
    hide();
  }

  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 4, metrics.height() + 2};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QFont underlined = font();
    underlined.setUnderline(true);
    painter.setFont(underlined);
    painter.setPen(palette().color(QPalette::Link));
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
      QStyleOptionFocusRect focus;
      focus.initFrom(this);
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
  }

 public:
  static constexpr char kReadsAsLink[] = "readsAsLink";
};

// A link as a screen reader knows it: its caption as its name, the role of a
// link, and pressing as its action.
class LinkAccessible : public QAccessibleWidget {
 public:
  explicit LinkAccessible(QPushButton* button) : QAccessibleWidget(button, QAccessible::Link) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
      return static_cast<QPushButton*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  // Pressing goes through click(), so it takes the same clicked signal as mouse and keyboard.
  // Other actions, and a press while disabled, go to the base class.
  void doAction(const QString& action) override {
    if (action == pressAction() && widget()->isEnabled())
      static_cast<QPushButton*>(widget())->click();
    else
      QAccessibleWidget::doAction(action);
  }
};

// HintLinkButton has no Q_OBJECT, so its meta-object still says QPushButton and only the property
// tells it from the other buttons. Returning null leaves the object to Qt's other factories.
QAccessibleInterface* LinkFactory(const QString& className, QObject* object) {
  auto* button = qobject_cast<QPushButton*>(object);
  // Only for the class the object is: its bases are asked after it.
  if (!button || !button->property(HintLinkButton::kReadsAsLink).toBool() ||
      className != QLatin1String(object->metaObject()->className()))
    return nullptr;
  return new LinkAccessible(button);
}

// The hint line: plain text, and the link after it.
class HintLine : public QLabel {
 public:
  explicit HintLine(QWidget* parent) : QLabel(parent), link_(new HintLinkButton(this)) {
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(LinkFactory); });
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText);
    // href_ is read at the click, so a later Show changes the target without a new connection.
    connect(link_, &QPushButton::clicked, this, [this] { emit linkActivated(href_); });
  }

  void Show(const QString& text, const QString& link, const QString& href) {
    // Plain text keeps a "<" in a notice from being taken as markup, and keeps the width PlaceLink
    // measures equal to what is drawn.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setText(text);
    href_ = href;
    link_->setText(link);
    link_->setVisible(!link.isEmpty());
    // Last, because the place depends on both the text and the link's caption.
    PlaceLink();
  }

  QPushButton* Link() const { return link_; }

 protected:
  // The rightmost place depends on the width, so a link placed before the line had its final size
  // is placed again.
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    PlaceLink();
  }

 private:
  // Just after the text, as far right as the line lets it.
  void PlaceLink() {
    const QSize size = link_->sizeHint();
    const int after = contentsRect().x() + fontMetrics().horizontalAdvance(text()) +
                      fontMetrics().averageCharWidth();
    const int x = std::max(0, std::min(after, width() - size.width()));
    link_->setGeometry(x, (height() - size.height()) / 2, size.width(), size.height());
  }

  HintLinkButton* link_;
  QString href_;
};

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
      if (item.id == IDC_STATIC_HINT) return new HintLine(parent);
      return Label(caption, Qt::AlignLeft, parent);
  }
  // Reached only by a value outside the enumeration; the caller uses the result without a null
  // check.
  return new QWidget(parent);
}

}  // namespace

QWidget* CreateTemplateControl(const ControlTemplate& item, DialogBaseUnits base, QWidget* parent) {
  QWidget* control = ControlOfKind(item, parent);
  control->setObjectName(QString::fromLatin1(item.symbol));
  // Three entries share IDC_STATIC, so neither name nor identifier singles out one of them.
  control->setProperty("controlId", item.id);
  // With base units 6 and 12, the message edit (130, 364, 161, 15) lands at 195, 546 and is 242 by
  // 23 pixels, its halves rounded up.
  control->setGeometry(DialogUnitsToPixels(item.x, item.y, item.width, item.height, base));
  // Labels and frames that take no focus at all must not gain it by a click. The hint line's link
  // is a child and keeps its own policy.
  if (!item.tabStop && control->focusPolicy() != Qt::NoFocus)
    control->setFocusPolicy(Qt::ClickFocus);
  return control;
}

void ShowHintLine(QWidget* line, const QString& text, const QString& link, const QString& href) {
  if (auto* hint = dynamic_cast<HintLine*>(line)) hint->Show(text, link, href);
}

QWidget* HintLink(QWidget* line) {
  auto* hint = dynamic_cast<HintLine*>(line);
  return hint ? hint->Link() : nullptr;
}

QIcon LoadApplicationIcon() {
  const QString resource = QStringLiteral(":/korvatmail/korvatmail.ico");
  if (QFile::exists(resource)) {
    QIcon icon(resource);
    // A QIcon made from a file name is not null even if the image cannot be read; having no sizes
    // reveals that, and the emblem is drawn instead.
    if (!icon.availableSizes().isEmpty()) return icon;
  }
  QPixmap emblem(32, 32);
  emblem.fill(Qt::transparent);
  QPainter painter(&emblem);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(QColor(0xFF, 0xFF, 0x00));
  painter.drawEllipse(1, 1, 29, 29);
  painter.setBrush(QColor(0xFF, 0x00, 0x00));
  painter.drawEllipse(9, 9, 13, 13);
  // The painter must release the pixmap before the icon copies it.
  painter.end();
  return QIcon(emblem);
}
