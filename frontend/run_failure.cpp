/*
 * Turns a finished generator run into a text for the user and a detail line. The first non-blank
 * line of the output is looked up in a table of known errors; an unknown line gets a general text,
 * with the line itself kept as the detail.
 */
#include "run_failure.h"

#include <QStringList>

namespace {

// The generator's error lines, each with what it means for the user.
struct KnownLine {
  // Compared whole and case-sensitively, so it must match the generator's output exactly, apart
  // from surrounding blanks.
  const char* line;
  const char* text;  // UTF-8
};

constexpr KnownLine kKnownLines[] = {
    {"Error:Mojisu is not correct",
     "文字列が長すぎます。使えるのは9文字までです。短くしてからもう一度「作成」を押してください。"},
    {"Error:FontFile or Fontlibrary not found",
     "フォント msmincho.ttc が作業フォルダーにないか、読めません。明朝体のフォントを msmincho.ttc "
     "という名前で作業フォルダーに置いてください。"},
    {"Error:wave file cannot open",
     "dasel.bmp か dasel.wav が作業フォルダーにないか、使えない形式です。korvatmail "
     "と一緒に配られたファイルを作業フォルダーに戻してください。"},
    {"Error:output file cannot open",
     "temp.avi を作業フォルダーに作れません。作業フォルダーに書き込めるか確かめてください。"},
    {"Error:output file cannot write",
     "temp.avi を最後まで書けませんでした。ディスクの空きを確かめてください。"},
};

constexpr const char* kUnknownFailure = "動画を作れませんでした。";

}  // namespace

FailureExplanation ExplainFailure(const ProcessResult& run) {
  QString line;
  for (const QString& candidate : QString::fromLocal8Bit(run.output).split(QLatin1Char('\n'))) {
    if (!candidate.trimmed().isEmpty()) {
      // Trimming also removes a carriage return before the newline.
      line = candidate.trimmed();
      break;
    }
  }
  FailureExplanation explanation{QString::fromUtf8(kUnknownFailure), line};
  for (const KnownLine& known : kKnownLines)
    if (line == QLatin1String(known.line)) explanation.text = QString::fromUtf8(known.text);
  // Without any output the exit code is the one clue left.
  if (line.isEmpty())
    explanation.detail = QStringLiteral("daselvideo の終了コード %1").arg(run.exitCode);
  return explanation;
}
