// The message edit: a line edit that holds at most a number of bytes of its
// text's CP932 (Shift_JIS) encoding, as an ANSI edit with a text limit does,
// for keys and for what an input method commits alike. A key that does not
// fit is refused; a commit that does not fit keeps what fits and says what
// was left out, so composed text is never lost whole. The composition (the
// input method's text not yet committed) is known to the dialog as it grows,
// so the dialog can count it and warn before the commit.
#pragma once

#include <QLineEdit>
#include <QString>

// The bytes the message edit holds, as the edit of the dialog's template:
// 10 full-width characters or 20 half-width ones.
inline constexpr int kMessageLimitBytes = 20;

// What of a text inserted into another fits a limit of CP932 bytes: the
// characters that CP932 cannot encode are dropped, then the longest part
// from the start that fits is kept and the rest left out.
struct ByteFit {
  QString kept;
  QString leftOut;
  QString unencodable;  // the dropped characters, in order
};
ByteFit FitToByteLimit(const QString& around, const QString& inserted, int maxBytes);

// The CP932 bytes of text; a character without a code counts 2.
int Cp932Bytes(const QString& text);

class MessageEdit : public QLineEdit {
  Q_OBJECT
 public:
  MessageEdit(int maxBytes, QWidget* parent);

  // The input method's composition, empty when none is going on.
  const QString& Composition() const { return composition_; }
  // The text as it would be with the composition committed whole.
  QString ComposedText() const;
  // What the hint says of the composition: what a commit would leave out,
  // empty when it all fits.
  QString CompositionWarning() const;

  // The cursor's rectangle stretched over the edit's whole height, so that
  // the input method, which shows its candidates below the rectangle (or
  // above it), covers none of the edit.
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 signals:
  // A key was refused, or a commit did not fit whole: why, as the hint says it.
  void refused(const QString& reason);
  // The composition has changed (also to none, at its commit).
  void compositionChanged();

 protected:
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  int maxBytes_;
  QString composition_;
};
