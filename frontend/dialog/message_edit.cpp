/*
 * Counts text in CP932 bytes character by character and trims what an input method commits before
 * QLineEdit applies it, because the validator installed on the edit judges the whole result and
 * would turn down an overlong commit altogether. Typed keys go straight to that validator, and
 * both paths report through refused. FitToByteLimit serves the real commit as well as the warning
 * shown while composing.
 */
#include "message_edit.h"

#include <QInputMethodEvent>
#include <algorithm>

#include "message_validator.h"
#include "sjis.h"

namespace {

// The characters of text, a surrogate pair as one.
QStringList Characters(const QString& text) {
  QStringList characters;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    characters.push_back(text.mid(i, length));
    i += length - 1;
  }
  return characters;
}

// The CP932 bytes of one character, 0 when it has no code.
int CharacterBytes(const QString& character) {
  // A surrogate pair is two units and the lookup takes one, so it counts as having no code.
  if (character.size() != 1) return 0;
  const std::uint16_t code = Ucs2ToSjisCode(char16_t(character[0].unicode()));
  return code == 0 ? 0 : code > 0xFF ? 2 : 1;
}

QString Quoted(const QString& text) {
  return QStringLiteral("「%1」").arg(text);
}

QString Unusable(const QString& characters) {
  return characters.isEmpty() ? QString() : UnusableCharactersHint(characters);
}

}  // namespace

int Cp932Bytes(const QString& text) {
  int bytes = 0;
  for (const QString& character : Characters(text)) {
    const int size = CharacterBytes(character);
    bytes += size ? size : 2;
  }
  return bytes;
}

ByteFit FitToByteLimit(const QString& around, const QString& inserted, int maxBytes) {
  ByteFit fit;
  int room = maxBytes - Cp932Bytes(around);
  bool full = false;
  for (const QString& character : Characters(inserted)) {
    const int size = CharacterBytes(character);
    if (size == 0) {
      fit.unencodable += character;
    } else if (full || size > room) {
      // Once one character does not fit, the later encodable ones are left out too, so nothing is
      // kept from beyond the cut. With 17 of 20 bytes used, あいa keeps あ, then leaves out い and
      // also a, though one byte is still free.
      full = true;
      fit.leftOut += character;
    } else {
      fit.kept += character;
      room -= size;
    }
  }
  return fit;
}

MessageEdit::MessageEdit(int maxBytes, QWidget* parent) : QLineEdit(parent), maxBytes_(maxBytes) {
  // The edit is the validator's parent and so deletes it; setValidator takes no ownership.
  auto* validator = new MessageValidator(maxBytes, this);
  connect(validator, &MessageValidator::refused, this, &MessageEdit::refused);
  setValidator(validator);
}

QString MessageEdit::ComposedText() const {
  QString composed = text();
  composed.insert(std::clamp<qsizetype>(cursorPosition(), 0, composed.size()), composition_);
  return composed;
}

QString MessageEdit::CompositionWarning() const {
  if (composition_.isEmpty()) return {};
  const ByteFit fit = FitToByteLimit(text(), composition_, maxBytes_);
  QString warning = Unusable(fit.unencodable);
  if (!fit.leftOut.isEmpty())
    warning +=
        QStringLiteral("確定すると") + Quoted(fit.leftOut) + QStringLiteral("は入りません。");
  return warning;
}

QVariant MessageEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
  QVariant value = QLineEdit::inputMethodQuery(query);
  if (query != Qt::ImCursorRectangle && query != Qt::ImAnchorRectangle) return value;
  const QRect cursor = value.toRect();
  // Qt's rectangle is a few pixels wider than the cursor on each side.
  const int left = std::clamp(cursor.left(), 0, width() - 1);
  // With left as the lower bound the rectangle cannot turn inside out.
  const int right = std::clamp(cursor.right(), left, width() - 1);
  return QRect(QPoint(left, 0), QPoint(right, height() - 1));
}

void MessageEdit::inputMethodEvent(QInputMethodEvent* event) {
  const QString commit = event->commitString();
  // Starts as if everything was kept, so an event without a commit reaches the base class
  // unchanged.
  ByteFit fit{commit, {}, {}};
  if (!commit.isEmpty()) {
    // The text the commit joins: the edit's without the selection, which
    // the commit replaces, and without the range the input method replaces
    // (counted from the cursor).
    QString around = text();
    qsizetype cursor = cursorPosition();
    if (hasSelectedText()) {
      around.remove(selectionStart(), selectedText().size());
      cursor = selectionStart();
    }
    // With the cursor at 5, a replacement start of -2 and a length of 2, characters 3 and 4 are
    // taken out before counting.
    const qsizetype start =
        std::clamp<qsizetype>(cursor + event->replacementStart(), 0, around.size());
    around.remove(start,
                  std::clamp<qsizetype>(event->replacementLength(), 0, around.size() - start));
    fit = FitToByteLimit(around, commit, maxBytes_);
  }

  if (fit.kept == commit) {
    QLineEdit::inputMethodEvent(event);
  } else {
    QInputMethodEvent kept(event->preeditString(), event->attributes());
    kept.setCommitString(fit.kept, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&kept);
    // The sender looks at its own event, so the outcome of the copy is carried back.
    event->setAccepted(kept.isAccepted());
  }

  // Stored after the base class has run: a textChanged raised inside it still sees the former
  // composition, and compositionChanged then lets listeners count again.
  if (event->preeditString() != composition_) {
    composition_ = event->preeditString();
    emit compositionChanged();
  }
  QString reason = Unusable(fit.unencodable);
  if (!fit.leftOut.isEmpty())
    reason += Quoted(fit.leftOut) + QStringLiteral("は入りませんでした。");
  if (!reason.isEmpty()) emit refused(reason);
}
