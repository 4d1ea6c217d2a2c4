/*
 * Builds the Japanese sentences of the hint line from plain values, keeping no state between
 * calls. While the user edits, EditHint picks the source by mode: the message is split into words
 * and its first word measured, or the picture's check supplies its own hint. After a save or a
 * hand-over, the notice pairs a sentence with the file's folder, which the line offers as a link.
 * HintNews then compares the shown and next notices to decide what a screen reader hears.
 */
#include "hint_text.h"

#include <filesystem>
#include <string_view>

#include "clipfile/contract.h"
#include "face_picture.h"
#include "file_names.h"

namespace {

// The generator takes a message of at most this many characters.
constexpr int kMessageCharacters = int(MaxMessageUnits);

// The folder a file lies in, absolute where it can be made so.
std::string FolderOf(const std::string& path) {
  std::error_code error;
  // The error_code overload reports failure instead of throwing; the path is then used as given,
  // so a bare file name yields an empty folder and the notice carries no link.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return (error ? std::filesystem::path(path) : absolute).parent_path().string();
}

QString FileNameOf(const std::string& path) {
  return DisplayName(std::filesystem::path(path).filename().string());
}

}  // namespace

QStringList MessageWordsOf(const QString& message) {
  QStringList words;
  // The view borrows message's own UTF-16 buffer, so message must outlive the loop; fromUtf16
  // copies each word out of it.
  const std::u16string_view text(reinterpret_cast<const char16_t*>(message.utf16()),
                                 static_cast<std::size_t>(message.size()));
  for (std::u16string_view word : MessageWords(text))
    words << QString::fromUtf16(word.data(), static_cast<qsizetype>(word.size()));
  return words;
}

QString MessageHint(const QString& message) {
  const QStringList words = MessageWordsOf(message);
  const QString first = words.isEmpty() ? QString() : words.first();
  // Length is tested before extra words: with a limit of 9, "abcdefghij kl" is reported as 10
  // long, not as cut at the space. Sizes are UTF-16 units, so a character outside the BMP counts
  // as two.
  if (first.size() > kMessageCharacters)
    return QStringLiteral("長すぎます：%1文字。使えるのは%2文字までです。")
        .arg(first.size())
        .arg(kMessageCharacters);
  if (words.size() > 1)
    return QStringLiteral("空白の後ろは使われません。入るのは最初の語「%1」だけです。").arg(first);
  return QStringLiteral("%1/%2文字").arg(first.size()).arg(kMessageCharacters);
}

QString EditHint(const HintInput& input) {
  switch (input.mode) {
    case MarkMode::kMessage:
      return input.refusedKey + input.compositionWarning + MessageHint(input.message);
    case MarkMode::kBitmap:
      return CheckFace(input.picture).hint;
    case MarkMode::kStock:
      break;
  }
  return {};
}

HintNotice SavedNotice(const std::string& path) {
  return {QStringLiteral("%1 に保存しました。").arg(DisplayName(path)), FolderOf(path)};
}

bool OpensAComposer(MailRoute route) {
  return route == MailRoute::kPortal || route == MailRoute::kXdgEmail;
}

QString SendAgainQuestion(const std::string& file, const MailHandOver& handOver) {
  const QString program =
      handOver.program.isEmpty() ? QStringLiteral("メールソフト") : handOver.program;
  // Both values go into one arg call, so a "%2" inside the file name is left alone rather than
  // replaced by the program.
  return QStringLiteral(
             "「%1」は%2に渡してあります。もう一度渡すと、メールの作成画面がもう一つ開きます。"
             "もう一度渡しますか？")
      .arg(FileNameOf(file), program);
}

HintNotice HandOverNotice(const std::string& file, const MailHandOver& handOver) {
  const QString name = FileNameOf(file);
  const QString program =
      handOver.program.isEmpty() ? QStringLiteral("メールソフト") : handOver.program;
  // Why no compose window came up, where the route says.
  const QString problem =
      handOver.problem.isEmpty() ? QString::fromUtf8(kComposerNotOpened) : handOver.problem;
  QString text;
  switch (handOver.route) {
    case MailRoute::kPortal:
    case MailRoute::kXdgEmail:
      // Only the mail program knows whether its compose window came up with
      // the file: one without an account opens its set-up instead.
      text = QStringLiteral(
                 "「%1」を%2に渡しました。添付されていなければフォルダーから添付してください。")
                 .arg(name, program);
      break;
    case MailRoute::kBrowser:
      text = QStringLiteral(
                 "%1でメールの作成画面を開きました。動画は添付されていません。"
                 "プレビューの動画か、フォルダーの「%2」を作成画面へドラッグして"
                 "ください。")
                 .arg(handOver.program.isEmpty() ? QStringLiteral("ブラウザー") : handOver.program,
                      name);
      break;
    case MailRoute::kFileManager:
      // The problem is joined on outside arg, so a percent sign in it is never taken for a place
      // marker.
      text = problem +
             QStringLiteral("ファイルマネージャーに表示した「%1」をメールに添付してください。")
                 .arg(name);
      break;
    case MailRoute::kFolder:
      text = problem +
             QStringLiteral("開いたフォルダーの「%1」をメールに添付してください。").arg(name);
      break;
    case MailRoute::kNone:
      text = problem + QStringLiteral("「%1」をメールに添付してください。").arg(name);
      break;
  }
  return {text, FolderOf(file)};
}

std::optional<QString> HintNews(const HintNotice& shown, const HintNotice& next, bool keyRefused) {
  // Going from "ab cd" to "ab ce" gives the same warning about "ab" and stays silent. Leaving a
  // notice that had a folder counts as news even when the text is equal.
  const bool news =
      !next.folder.empty() || next.text != shown.text || keyRefused || !shown.folder.empty();
  if (!news || next.text.isEmpty()) return std::nullopt;
  if (next.folder.empty()) return next.text;
  return next.text + QStringLiteral(" フォルダーを開くリンクで、そのフォルダーを開けます。");
}
