/*
 * Turns a failed generator run into the text and detail shown to the user: the first non-blank
 * line of the output is looked up in a table of known errors, and the matching sentence gets its
 * file names and limit filled in.
 */
#include "run_failure.h"

#include <QStringList>

#include "clipfile/contract.h"

namespace {

// The generator's error lines, each with what it means for the user. The
// texts name the files and the limit by the placeholders of Fill.
struct KnownLine {
  const char* line;  // with its line feed
  const char* text;  // UTF-8
};

// An error line missing here still reaches the user as the detail, under the general sentence.
constexpr KnownLine kKnownLines[] = {
    {errorline::Length,
     "文字列が長すぎます。使えるのは{limit}"
     "文字までです。短くしてからもう一度「作成」を押してください。"},
    {errorline::Font,
     "フォント {font} が作業フォルダーにないか、読めません。明朝体のフォントを {font} "
     "という名前で作業フォルダーに置いてください。"},
    {errorline::Wave,
     "{template} か {sound} が作業フォルダーにないか、使えない形式です。korvatmail "
     "と一緒に配られたファイルを作業フォルダーに戻してください。"},
    {errorline::Open,
     "{clip} を作業フォルダーに作れません。作業フォルダーに書き込めるか確かめてください。"},
    {errorline::Write, "{clip} を最後まで書けませんでした。ディスクの空きを確かめてください。"},
};

// A placeholder not replaced here would be shown to the user with its braces.
QString Fill(const char* text) {
  return QString::fromUtf8(text)
      .replace(QStringLiteral("{limit}"), QString::number(MaxMessageUnits))
      .replace(QStringLiteral("{font}"), QString::fromLatin1(FontFileName))
      .replace(QStringLiteral("{template}"), QString::fromLatin1(TemplateFileName))
      .replace(QStringLiteral("{sound}"), QString::fromLatin1(SoundFileName))
      .replace(QStringLiteral("{clip}"), QString::fromLatin1(ClipFileName));
}

constexpr const char* kUnknownFailure = "動画を作れませんでした。";

}  // namespace

FailureExplanation ExplainFailure(const ProcessResult& run) {
  QString line;
  for (const QString& candidate : QString::fromLocal8Bit(run.output).split(QLatin1Char('\n'))) {
    // Blank lines are skipped, and anything after the first line with text is ignored.
    if (!candidate.trimmed().isEmpty()) {
      line = candidate.trimmed();
      break;
    }
  }
  FailureExplanation explanation{QString::fromUtf8(kUnknownFailure), line};
  // Both sides are trimmed, so the line feed in the table does not prevent a match.
  for (const KnownLine& known : kKnownLines)
    if (line == QLatin1String(known.line).trimmed()) explanation.text = Fill(known.text);
  // With no line to show, the exit status stands in; a child killed by signal 9 gives 137 (128 +
  // 9).
  if (line.isEmpty())
    explanation.detail = QStringLiteral("daselvideo の終了コード %1").arg(run.exitCode);
  return explanation;
}
