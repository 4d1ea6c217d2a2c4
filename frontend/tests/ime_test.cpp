// Typing a message through a real input method: the dialog on an X server
// with ibus and mozc, driven by key presses through the X server (xdotool),
// as its CTest entry sets them up (frontend/tests/ime_session.sh).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QRadioButton>
#include <QTest>
#include <iostream>
#include <memory>

#include "dialog_template.h"
#include "dialog_test_support.h"
#include "korvatmail_dlg.h"
#include "message_edit.h"

namespace {

// The windows on show on the X server other than own, in screen pixels.
std::vector<QRect> OtherWindows(WId own) {
  QProcess xwininfo;
  xwininfo.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral(R"(
for w in $(xwininfo -root -children | grep -o '^ *0x[0-9a-f]*'); do
  xwininfo -id "$w" | awk -v id="$w" '/Absolute upper-left X/ {x = $4}
    /Absolute upper-left Y/ {y = $4} /Width:/ {w = $2} /Height:/ {h = $2}
    /Map State: IsViewable/ {v = 1} END {if (v) print id, x, y, w, h}'
done)")});
  if (!xwininfo.waitForFinished(10000)) return {};
  std::vector<QRect> windows;
  for (const QString& line : QString::fromLatin1(xwininfo.readAllStandardOutput()).split('\n')) {
    const QStringList f = line.split(' ', Qt::SkipEmptyParts);
    if (f.size() != 5 || f[0].toULongLong(nullptr, 16) == own) continue;
    windows.emplace_back(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt());
  }
  return windows;
}

class InputMethodTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "runs on an X server with ibus, as its CTest entry starts them";
    ASSERT_EQ(qgetenv("QT_IM_MODULE"), QByteArray("ibus"));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Xvfb has no window manager to activate the window.
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    dlg.Item<QRadioButton>(IDC_RADIO_TEXT)->click();
    edit = dlg.Item<MessageEdit>(IDC_EDIT_TEXT);
    ASSERT_NE(edit, nullptr);
    edit->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, 5000));
    edit->installEventFilter(&focusWatch);
  }

  // Keys pressed on the X server's keyboard, into the focused window.
  void Press(const QStringList& args) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(xdotool.waitForStarted(5000)) << xdotool.errorString().toStdString();
    // The event loop runs meanwhile: the keys go through ibus to the dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 30000));
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
  }
  void Type(const char* romaji) {
    Press({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
           QString::fromLatin1(romaji)});
  }
  void Key(const char* name) { Press({QStringLiteral("key"), QString::fromLatin1(name)}); }

  // Types romaji and waits for want in the composition. When the window
  // lost the X focus meanwhile (a program of the session's input method
  // starting up can take it for a moment, and Qt commits a composition as
  // its window goes), the composition ended where it stood: then the edit is
  // emptied and the word typed again, once. The edit losing focus to
  // anything else is not forgiven.
  bool TypeComposing(const char* romaji, const QString& want) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      windowLeft = false;
      Type(romaji);
      if (Composed(want)) return true;
      if (!windowLeft) return false;
      std::cerr << "the window lost the focus while typing (composition \""
                << edit->Composition().toStdString() << "\", text \"" << edit->text().toStdString()
                << "\"): typed again\n";
      dlg.activateWindow();
      if (!QTest::qWaitForWindowActive(&dlg)) return false;
      edit->setFocus(Qt::TabFocusReason);
      Key("Escape");
      if (!QTest::qWaitFor([&] { return edit->Composition().isEmpty(); }, 5000)) return false;
      edit->clear();
    }
    return false;
  }

  // Waits for the composition to satisfy done; false after 20 s.
  bool ComposedUntil(const std::function<bool(const QString&)>& done) {
    return QTest::qWaitFor([&] { return done(edit->Composition()); }, 20000);
  }
  bool Composed(const QString& want) {
    return ComposedUntil([&](const QString& now) { return now == want; });
  }

  QString Hint() const { return dlg.Item<QLabel>(IDC_STATIC_HINT)->text(); }

  // Notes the edit's focus going with its window.
  struct FocusWatch : QObject {
    explicit FocusWatch(bool& left) : left(left) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::FocusOut &&
          static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason)
        left = true;
      return false;
    }
    bool& left;
  };
  bool windowLeft = false;
  FocusWatch focusWatch{windowLeft};

  testsupport::ScratchDir scratch;
  testsupport::WorkingDir in_scratch{scratch.path()};
  FakePlatform platform;
  std::unique_ptr<CKorvatmailDlg> owner = std::make_unique<CKorvatmailDlg>(platform);
  CKorvatmailDlg& dlg = *owner;
  MessageEdit* edit = nullptr;
};

TEST_F(InputMethodTest, PhraseIsComposedConvertedAndCommittedWithTheHintCounting) {
  ASSERT_TRUE(TypeComposing("nihongo", QStringLiteral("にほんご")))
      << "composition: " << edit->Composition().toStdString()
      << " (is mozc in hiragana input?) text: " << edit->text().toStdString();
  EXPECT_TRUE(edit->text().isEmpty());
  EXPECT_TRUE(Hint().contains(QStringLiteral("4/9文字"))) << Hint().toStdString();

  Key("space");
  ASSERT_TRUE(Composed(QStringLiteral("日本語"))) << edit->Composition().toStdString();
  EXPECT_TRUE(Hint().contains(QStringLiteral("3/9文字"))) << Hint().toStdString();
  // Again: the list of candidates, on the next one. Its window keeps clear
  // of the edit. mozc starts the program that draws it on the first list,
  // which may miss that list: the next space shows it.
  const QRect editOnScreen(edit->mapToGlobal(QPoint(0, 0)), edit->size());
  std::vector<QRect> shown;
  for (int press = 0; press < 5 && shown.empty(); ++press) {
    Key("space");
    (void)QTest::qWaitFor(
        [&] {
          shown = OtherWindows(dlg.winId());
          return !shown.empty();
        },
        4000);
  }
  ASSERT_FALSE(shown.empty()) << "no candidate window";
  for (const QRect& window : shown) {
    EXPECT_FALSE(window.intersects(editOnScreen))
        << window.x() << "," << window.y() << " " << window.width() << "x" << window.height();
    // Beside the edit, below it or above it.
    EXPECT_LT(std::min(std::abs(window.top() - editOnScreen.bottom()),
                       std::abs(window.bottom() - editOnScreen.top())),
              editOnScreen.height())
        << window.y();
  }
  // The commit takes the candidate last shown in the edit.
  QString chosen = edit->Composition();
  QObject::connect(edit, &MessageEdit::compositionChanged, edit, [&] {
    if (!edit->Composition().isEmpty()) chosen = edit->Composition();
  });

  Key("Return");
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit->Composition().isEmpty(); }, 20000));
  EXPECT_FALSE(chosen.isEmpty());
  EXPECT_EQ(edit->text().toStdString(), chosen.toStdString());
  EXPECT_TRUE(Hint().contains(QStringLiteral("%1/9文字").arg(chosen.size())))
      << Hint().toStdString();
}

TEST_F(InputMethodTest, OverlongConvertedPhraseKeepsWhatFitsAndTheHintWarnsFirst) {
  const QString reading = QStringLiteral("おたんじょうびおめでとうございます");
  ASSERT_TRUE(TypeComposing("otanjoubiomedetougozaimasu", reading))
      << edit->Composition().toStdString();
  // 17 characters, 34 bytes: the warning comes before the commit.
  EXPECT_TRUE(Hint().contains(QStringLiteral("確定すると「")) &&
              Hint().contains(QStringLiteral("長すぎます：17文字")))
      << Hint().toStdString();

  Key("space");
  ASSERT_TRUE(ComposedUntil([&](const QString& now) { return !now.isEmpty() && now != reading; }))
      << edit->Composition().toStdString();
  // As mozc converts it, once it has done: 14 characters, 28 bytes, of
  // which the first ten fill the edit's 20.
  QTest::qWait(500);
  const QString converted = edit->Composition();
  ASSERT_EQ(converted.toStdString(), "お誕生日おめでとうございます");
  EXPECT_TRUE(Hint().contains(QStringLiteral("確定すると「ざいます」は入りません")))
      << Hint().toStdString();

  QString last = converted;
  QObject::connect(edit, &MessageEdit::compositionChanged, edit, [&] {
    if (!edit->Composition().isEmpty()) last = edit->Composition();
  });
  Key("Return");
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit->Composition().isEmpty(); }, 20000));
  EXPECT_EQ(last, converted);
  EXPECT_EQ(edit->text().toStdString(), "お誕生日おめでとうご");
  EXPECT_TRUE(Hint().contains(QStringLiteral("「ざいます」は入りませんでした")))
      << Hint().toStdString();
}

TEST_F(InputMethodTest, AppendingTooMuchKeepsTheOldTextAndWhatFits) {
  ASSERT_TRUE(TypeComposing("arigatou", QStringLiteral("ありがとう")))
      << edit->Composition().toStdString();
  Key("Return");  // as it reads, unconverted
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit->text() == QStringLiteral("ありがとう"); }, 20000))
      << edit->text().toStdString();

  Type("omedetougozaimasu");
  ASSERT_TRUE(Composed(QStringLiteral("おめでとうございます")))
      << edit->Composition().toStdString();
  EXPECT_TRUE(Hint().contains(QStringLiteral("確定すると「ございます」は入りません")))
      << Hint().toStdString();
  Key("Return");
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit->Composition().isEmpty(); }, 20000));
  EXPECT_EQ(edit->text(), QStringLiteral("ありがとうおめでとう"));
  EXPECT_TRUE(Hint().contains(QStringLiteral("「ございます」は入りませんでした")))
      << Hint().toStdString();
}

TEST_F(InputMethodTest, DialogDestroyedWhileComposingTakesTheCommitWithIt) {
  ASSERT_TRUE(TypeComposing("niho", QStringLiteral("にほ")));
  // Going away while shown, as at the end of a session: Qt commits the
  // composition into the edit as the window goes, and nothing of the
  // dialog that is already gone may hear of it.
  QPointer<MessageEdit> watched = edit;
  owner.reset();
  EXPECT_TRUE(watched.isNull());
}

}  // namespace
