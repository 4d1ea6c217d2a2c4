// The message edit fed by an input method: what a composition shows in the
// hint as it grows, and what a commit leaves in the edit when it does not
// fit the edit's 20 bytes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include "dialog_template.h"
#include "dialog_test_support.h"
#include "korvatmail_dlg.h"
#include "message_edit.h"

namespace {

// What the input method sends, and the edit's text and the hint after it.
struct ImStep {
  const char* preedit;
  const char* commit;
  const char* text;
  std::vector<const char*> hint;  // parts of the hint line
  const char* notInHint = nullptr;
  int replaceFrom = 0;  // the range a commit replaces, from the cursor
  int replaceLength = 0;
};

struct ImCase {
  const char* name;
  const char* start;  // the edit's text before
  int cursor;         // where the cursor is in it; -1: at its end, -2: all selected
  std::vector<ImStep> steps;
};

void PrintTo(const ImCase& c, std::ostream* out) {
  *out << c.name;
}

void Send(QWidget* edit, const ImStep& step) {
  const QString preedit = QString::fromUtf8(step.preedit);
  QInputMethodEvent event(
      preedit, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, int(preedit.size()), 1)});
  event.setCommitString(QString::fromUtf8(step.commit), step.replaceFrom, step.replaceLength);
  QApplication::sendEvent(edit, &event);
}

class MessageInputTest : public testing::TestWithParam<ImCase> {
 protected:
  testsupport::ScratchDir scratch;
  testsupport::WorkingDir in_scratch{scratch.path()};
  FakePlatform platform;
};

TEST_P(MessageInputTest, CommitKeepsWhatFitsAndTheHintCountsTheComposition) {
  const ImCase& c = GetParam();
  CKorvatmailDlg dlg(platform);
  dlg.show();
  dlg.Item<QRadioButton>(IDC_RADIO_TEXT)->click();
  auto* edit = dlg.Item<MessageEdit>(IDC_EDIT_TEXT);
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  edit->setText(QString::fromUtf8(c.start));
  if (c.cursor == -2)
    edit->selectAll();
  else if (c.cursor >= 0)
    edit->setCursorPosition(c.cursor);

  for (size_t i = 0; i < c.steps.size(); ++i) {
    const ImStep& step = c.steps[i];
    Send(edit, step);
    EXPECT_EQ(edit->text().toStdString(), step.text) << "step " << i;
    const QString hint = dlg.Item<QLabel>(IDC_STATIC_HINT)->text();
    for (const char* part : step.hint)
      EXPECT_TRUE(hint.contains(QString::fromUtf8(part)))
          << "step " << i << ": " << hint.toStdString() << " / " << part;
    if (step.notInHint) {
      EXPECT_FALSE(hint.contains(QString::fromUtf8(step.notInHint)))
          << "step " << i << ": " << hint.toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    InputMethod, MessageInputTest,
    testing::Values(
        ImCase{
            "ShortPhraseIsCountedWhileComposedThenCommitted",
            "",
            -1,
            {{"ありがとう", "", "", {"5/9文字"}}, {"", "ありがとう", "ありがとう", {"5/9文字"}}}},
        // 14 characters, 28 bytes: the first 10 fit.
        ImCase{"OverlongCommitKeepsWhatFitsAndSaysWhatNot",
               "",
               -1,
               {{"お誕生日おめでとうございます",
                 "",
                 "",
                 {"確定すると「ざいます」は入りません", "長すぎます：14文字"}},
                {"",
                 "お誕生日おめでとうございます",
                 "お誕生日おめでとうご",
                 {"「ざいます」は入りませんでした", "長すぎます：10文字"}},
                // Composing on, the notice of the loss gives way to the count.
                {"あ",
                 "",
                 "お誕生日おめでとうご",
                 {"確定すると「あ」は入りません", "長すぎます：11文字"},
                 "ざいます"}}},
        ImCase{
            "AppendingTooMuchKeepsTheOldTextAndWhatFits",
            "ありがとう",
            -1,
            {{"おめでとうございます", "", "ありがとう", {"確定すると「ございます」は入りません"}},
             {"",
              "おめでとうございます",
              "ありがとうおめでとう",
              {"「ございます」は入りませんでした"}}}},
        ImCase{"CommitInTheMiddleFitsTheRoomLeft",
               "あいう",
               1,
               {{"",
                 "かきくけこさしすせそ",
                 "あかきくけこさしいう",
                 {"「すせそ」は入りませんでした"}}}},
        ImCase{"CommitReplacesTheSelection",
               "あいうえおかきくけこ",
               -2,
               {{"", "こんにちは", "こんにちは", {"5/9文字"}}}},
        ImCase{"ReconversionReplacesItsRange",
               "ありがとう",
               -1,
               {{"", "有難う", "有難う", {"3/9文字"}, "入りません", -5, 5}}},
        ImCase{"HalfWidthCharactersAreOneByteEach",
               "abcdefghijklmnopqr",
               -1,
               {{"", "ｱｲｳ", "abcdefghijklmnopqrｱｲ", {"「ｳ」は入りませんでした"}}}},
        ImCase{"CharactersWithoutACodeAreDroppedAndNamed",
               "",
               -1,
               {{"a한b", "", "", {"「한」は使えない文字です", "3/9文字"}},
                {"", "a한b", "ab", {"「한」は使えない文字です", "2/9文字"}}}}),
    [](const testing::TestParamInfo<ImCase>& info) { return std::string(info.param.name); });

TEST(MessageInputCursorTest, CandidateWindowIsPlacedAtTheCompositionInsideTheEdit) {
  testsupport::ScratchDir scratch;
  testsupport::WorkingDir in_scratch{scratch.path()};
  FakePlatform platform;
  CKorvatmailDlg dlg(platform);
  dlg.show();
  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  dlg.Item<QRadioButton>(IDC_RADIO_TEXT)->click();
  auto* edit = dlg.Item<MessageEdit>(IDC_EDIT_TEXT);
  edit->setFocus();
  ASSERT_EQ(QGuiApplication::focusObject(), edit);

  // The input method shows its candidates below (or above) this rectangle,
  // in the window's coordinates: over the edit's whole height, it keeps
  // them clear of the edit; its left side follows the composition.
  const QRect inWindow(edit->mapTo(&dlg, QPoint(0, 0)), edit->size());
  const QRect before = QGuiApplication::inputMethod()->cursorRectangle().toRect();
  Send(edit, {"おたんじょうび", "", "", {}});
  const QRect composing = QGuiApplication::inputMethod()->cursorRectangle().toRect();
  for (const QRect& cursor : {before, composing}) {
    EXPECT_TRUE(inWindow.contains(cursor)) << cursor.x() << "," << cursor.y();
    EXPECT_EQ(cursor.top(), inWindow.top());
    EXPECT_EQ(cursor.bottom(), inWindow.bottom());
  }
  EXPECT_GT(composing.x(), before.x() + 3 * edit->fontMetrics().averageCharWidth());
}

}  // namespace
