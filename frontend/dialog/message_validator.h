// Keeps the message edit within a number of bytes of its CP932 (Shift_JIS)
// encoding, as an ANSI edit's text limit does, and refuses characters that
// CP932 cannot encode, naming them through refused() so the dialog can show
// why the key did nothing.
#pragma once

#include <QValidator>

// What the hint says of characters that CP932 cannot encode.
QString UnusableCharactersHint(const QString& characters);

class MessageValidator : public QValidator {
  Q_OBJECT
 public:
  MessageValidator(int maxBytes, QObject* parent);
  State validate(QString& input, int& pos) const override;

 signals:
  void refused(const QString& hint);

 private:
  int maxBytes_;
};
