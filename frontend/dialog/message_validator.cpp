/*
 * Judges the whole proposed text by encoding it, and emits the reason just before answering
 * Invalid, on which QLineEdit drops the change.
 */
#include "message_validator.h"

#include <string_view>

#include "sjis.h"

QString UnusableCharactersHint(const QString& characters) {
  return QStringLiteral("「%1」は使えない文字です。").arg(characters);
}

MessageValidator::MessageValidator(int maxBytes, QObject* parent)
    : QValidator(parent), maxBytes_(maxBytes) {}

QValidator::State MessageValidator::validate(QString& input, int&) const {
  // validate is const but emitting the signal is not, hence the cast.
  auto* self = const_cast<MessageValidator*>(this);
  size_t bad = 0;
  const std::optional<std::string> bytes =
      Ucs2ToSjis(std::u16string_view(reinterpret_cast<const char16_t*>(input.utf16()),
                                     static_cast<size_t>(input.size())),
                 &bad);
  if (!bytes) {
    // A surrogate pair is shown whole.
    qsizetype length =
        (input[bad].isHighSurrogate() && bad + 1 < static_cast<size_t>(input.size())) ? 2 : 1;
    emit self->refused(UnusableCharactersHint(input.mid(bad, length)));
    return Invalid;
  }
  // The limit itself passes: at 20, ten two-byte characters are accepted, and an eleventh, making
  // 22, is refused.
  if (bytes->size() > static_cast<size_t>(maxBytes_)) {
    emit self->refused(QStringLiteral("これ以上は入りません。"));
    return Invalid;
  }
  return Acceptable;
}
