#include "dialog_access.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <mutex>

namespace {

// The dynamic properties that carry the reading order: a control's place in
// the template, and the mark of a window whose children are read in it.
constexpr char kTemplateIndex[] = "templateIndex";
constexpr char kReadsInTemplateOrder[] = "readsInTemplateOrder";

// Controls that no caption names: what a screen reader says of them, and
// of the unnamed widgets inside them (the picture inside the preview).
struct AccessibleText {
  int id;
  const char* name;
  const char* description;
  const char* inside;
};
const AccessibleText kAccessibleTexts[] = {
    {IDC_PREVIEW, "プレビュー",
     "作成したクリップの映像。作成の後は文字や絵の入った場面を映し、再生すると音と一緒に動きます。",
     "クリップの映像"},
};

QRect TemplateRect(const ControlTemplate& item) {
  return QRect(item.x, item.y, item.width, item.height);
}

// A window whose child controls are read in template order. Qt reads a
// window's children in their stacking order, and the template stacks its
// first control on top, which is the last child: read as Qt would, the
// dialog would be read backwards.
class TemplateOrderAccessible : public QAccessibleWidget {
 public:
  explicit TemplateOrderAccessible(QWidget* window)
      : QAccessibleWidget(window, QAccessible::Dialog) {}

  int childCount() const override { return int(Children().size()); }

  QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> children = Children();
    if (index < 0 || index >= children.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(children[index]);
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    return int(Children().indexOf(qobject_cast<QWidget*>(child->object())));
  }

 private:
  QList<QWidget*> Children() const {
    QList<QWidget*> children;
    for (QObject* object : widget()->children())
      if (auto* child = qobject_cast<QWidget*>(object); child && !child->isWindow())
        children.push_back(child);
    // Children that are no control of the template come last, as they are.
    auto place = [](const QWidget* w) {
      const QVariant index = w->property(kTemplateIndex);
      return index.isValid() ? index.toInt() : INT_MAX;
    };
    std::stable_sort(children.begin(), children.end(),
                     [&](const QWidget* a, const QWidget* b) { return place(a) < place(b); });
    return children;
  }
};

QAccessibleInterface* ReadingOrderFactory(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  // Only for the class the object is: its bases are asked after it.
  if (!widget || !widget->property(kReadsInTemplateOrder).toBool() ||
      className != QLatin1String(object->metaObject()->className()))
    return nullptr;
  return new TemplateOrderAccessible(widget);
}

// Uses the template's reading order for dialog from now on, also when its
// interface was made, and cached, while it was being built.
void ReadInTemplateOrder(QWidget& dialog) {
  // After QApplication's own factory, which would otherwise be asked first.
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(ReadingOrderFactory); });
  dialog.setProperty(kReadsInTemplateOrder, true);
  QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&dialog);
  if (made && !dynamic_cast<TemplateOrderAccessible*>(made))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

// Enter on a focused push button presses it, as Space does. The event goes
// no further, so the dialog does not take it for its own Enter.
class EnterPressesButton : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier))
      return false;
    auto* button = qobject_cast<QPushButton*>(watched);
    if (!button || !button->isEnabled()) return false;
    if (!key->isAutoRepeat()) button->click();
    return true;
  }
};

// Shows the focus of a window from the moment it is shown or activated,
// not only once Tab has moved it: Qt draws the focus only in a window marked
// as changed by keyboard, a mark that does not outlast showing the window.
class FocusShown : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate)
      static_cast<QWidget*>(watched)->setAttribute(Qt::WA_KeyboardFocusChange);
    return false;
  }
};

// The control that a right-aligned label names: the nearest one to its
// right on the same row.
int NamedByLabel(std::span<const ControlTemplate> items, size_t label) {
  const QRect from = TemplateRect(items[label]);
  int best = -1;
  for (size_t i = 0; i < items.size(); ++i) {
    const QRect to = TemplateRect(items[i]);
    if (i == label || items[i].kind != ControlKind::kEdit || to.y() != from.y() ||
        to.x() <= from.right())
      continue;
    if (best < 0 || to.x() < items[size_t(best)].x) best = int(i);
  }
  return best;
}

// The group box whose frame holds a control, if any.
int GroupAround(std::span<const ControlTemplate> items, size_t control) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].kind == ControlKind::kGroupBox &&
        TemplateRect(items[i]).contains(TemplateRect(items[control])))
      return int(i);
  return -1;
}

// The accessible name that a label's caption gives the control it names:
// the caption without its closing colon.
QString NameFromLabel(const QString& caption) {
  QString name = caption.trimmed();
  while (name.endsWith(QLatin1Char(':')) || name.endsWith(QChar(0xFF1A)))  // ':' or '：'
    name.chop(1);
  return name.trimmed();
}

}  // namespace

void PrepareForKeyboardAndScreenReaders(QWidget& dialog, std::span<const ControlTemplate> items,
                                        const std::vector<QWidget*>& controls) {
  Q_ASSERT(items.size() == controls.size());
  for (size_t i = 0; i < controls.size(); ++i) controls[i]->setProperty(kTemplateIndex, int(i));
  ReadInTemplateOrder(dialog);

  for (size_t i = 0; i < items.size(); ++i) {
    switch (items[i].kind) {
      case ControlKind::kRightLabel:
        if (const int named = NamedByLabel(items, i); named >= 0) {
          auto* label = qobject_cast<QLabel*>(controls[i]);
          label->setBuddy(controls[size_t(named)]);
          controls[size_t(named)]->setAccessibleName(NameFromLabel(label->text()));
        }
        break;
      case ControlKind::kAutoRadio:
        // Into its group box, where it stays on screen. The radio buttons are
        // then above the box, which needs to let the mouse through no more.
        if (const int group = GroupAround(items, i); group >= 0) {
          QWidget* box = controls[size_t(group)];
          QWidget* radio = controls[i];
          const bool hidden = radio->isHidden();
          const QRect place = radio->geometry().translated(-box->pos());
          radio->setParent(box);
          radio->setGeometry(place);
          radio->setVisible(!hidden);
          box->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        }
        break;
      case ControlKind::kPushButton:
        controls[i]->installEventFilter(new EnterPressesButton(controls[i]));
        break;
      default:
        break;
    }
    for (const AccessibleText& text : kAccessibleTexts)
      if (text.id == items[i].id) {
        controls[i]->setAccessibleName(QString::fromUtf8(text.name));
        controls[i]->setAccessibleDescription(QString::fromUtf8(text.description));
        for (QWidget* inside : controls[i]->findChildren<QWidget*>())
          if (inside->accessibleName().isEmpty())
            inside->setAccessibleName(QString::fromUtf8(text.inside));
      }
  }

  // The tab order is the template's, whatever parent a control has. A push
  // button inside a control that is none of the template's (the hint line's
  // link) comes right after that control, and Enter presses it too.
  QWidget* previous = nullptr;
  auto next = [&previous](QWidget* control) {
    if (previous) QWidget::setTabOrder(previous, control);
    previous = control;
  };
  for (QWidget* control : controls) {
    if (control->focusPolicy() != Qt::NoFocus) next(control);
    for (auto* inner : control->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
      if (std::find(controls.begin(), controls.end(), inner) != controls.end()) continue;
      inner->installEventFilter(new EnterPressesButton(inner));
      next(inner);
    }
  }

  // The focus starts on the first tab stop that takes it, and is shown at
  // once.
  for (QWidget* control : controls)
    if ((control->focusPolicy() & Qt::TabFocus) && control->isEnabled()) {
      control->setFocus(Qt::TabFocusReason);
      break;
    }
  dialog.installEventFilter(new FocusShown(&dialog));
}
