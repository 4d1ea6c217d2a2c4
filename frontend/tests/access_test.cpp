// The dialog as a screen reader meets it: the real dialog on an X server,
// read over AT-SPI by a separate program (frontend/tests/atspi_tree.py) on a
// private session bus with at-spi2-core, as its CTest entry sets them up.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QTest>
#include <functional>

#include "announce.h"
#include "dialog_template.h"
#include "dialog_test_support.h"
#include "korvatmail_dlg.h"
#include "qt_platform.h"

namespace {

// A push button's role as AT-SPI names it: "push-button" in at-spi2 2.46
// (Debian 12), "button" in 2.56 (Debian 13).
constexpr char kButton[] = "push-button|button";

// One object of the tree as the reader prints it.
struct Node {
  int depth = 0;
  QString role, name, description;
  QStringList states, labelledBy;
};

std::vector<Node> ReadTree(const QString& text) {
  std::vector<Node> nodes;
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList f = line.split(QLatin1Char('\t'));
    if (f.size() < 6) continue;
    nodes.push_back({f[0].toInt(), f[1], f[2], f[3],
                     f[4].split(QLatin1Char(','), Qt::SkipEmptyParts),
                     f[5].split(QLatin1Char(','), Qt::SkipEmptyParts)});
  }
  return nodes;
}

class ScreenReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "runs on an X server with a session bus, as its CTest entry starts them";
  }

  // Shows dlg active, with Qt's AT-SPI bridge on, and starts listener
  // printing this program's events for a minute.
  void ListenToTheActiveDialog(CKorvatmailDlg& dlg, QProcess& listener) {
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))
        << "Qt's AT-SPI bridge is not active";
    listener.start(QStringLiteral(ATSPI_EVENTS),
                   {QString::number(QCoreApplication::applicationPid()), QStringLiteral("60")});
    ASSERT_TRUE(listener.waitForStarted(10000)) << listener.errorString().toStdString();
  }

  // The tree of this program as the reader prints it, read while the event
  // loop keeps answering the reader's questions.
  std::vector<Node> ReadOwnTree() {
    QProcess reader;
    reader.start(QStringLiteral(ATSPI_READER),
                 {QString::number(QCoreApplication::applicationPid()), QStringLiteral("30")});
    if (!reader.waitForStarted(10000)) {
      ADD_FAILURE() << "cannot start the AT-SPI reader " << ATSPI_READER << ": "
                    << reader.errorString().toStdString();
      return {};
    }
    const bool done =
        QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 60000);
    const QString out = QString::fromUtf8(reader.readAllStandardOutput());
    const QString err = QString::fromUtf8(reader.readAllStandardError());
    if (!done || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
      ADD_FAILURE() << "the AT-SPI reader failed (at-spi2-core, python3-pyatspi and a session "
                       "bus are needed): "
                    << err.toStdString();
      return {};
    }
    return ReadTree(out);
  }

  FakePlatform platform;
  testsupport::ScratchDir scratch;
  testsupport::WorkingDir in_scratch{scratch.path()};
};

TEST_F(ScreenReaderTest, EveryControlHasANameAndARoleInTheTemplatesOrder) {
  CKorvatmailDlg dlg(platform);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  // Xvfb has no window manager to activate the window.
  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  // The message mode: the hint line then has something to say. Chosen
  // without moving the focus, which stays where the dialog put it.
  dlg.Item<QRadioButton>(IDC_RADIO_TEXT)->click();
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))
      << "Qt's AT-SPI bridge is not active (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and a session bus "
         "with at-spi2-core are needed)";

  const std::vector<Node> tree = ReadOwnTree();
  ASSERT_FALSE(tree.empty());

  struct Expected {
    int depth;
    const char* role;  // AT-SPI's role; "a|b": either
    const char* name;
  };
  // The template's order; the radio buttons inside their group box. The
  // preview is a frame on Debian 12 and a panel on Debian 13.
  const Expected expected[] = {
      {0, "dialog", "Dasel Video Maker"},
      {1, "text", "文字"},
      {1, kButton, "作成"},
      {1, "label", "文字:"},
      {1, "frame|panel", "プレビュー"},
      {2, "filler", "クリップの映像"},
      {1, kButton, "再生"},
      {1, kButton, "閉じる"},
      {1, kButton, "保存"},
      {1, kButton, "メールで送る"},
      {1, "text", "ファイル"},
      {1, kButton, "参照"},
      {1, "panel", "文字の合成方法"},
      {2, "radio-button", "文字列"},
      {2, "radio-button", "ビットマップ"},
      {2, "radio-button", "ダセル"},
      {1, "label", "ファイル:"},
      {1, "label", "0/9文字"},
      {2, "link", ""},
  };
  std::string all;
  for (const Node& node : tree)
    all += std::to_string(node.depth) + " " + node.role.toStdString() + " \"" +
           node.name.toStdString() + "\"\n";
  ASSERT_EQ(tree.size(), std::size(expected)) << all;
  for (size_t i = 0; i < tree.size(); ++i) {
    EXPECT_EQ(tree[i].depth, expected[i].depth) << i << "\n" << all;
    EXPECT_TRUE(
        QString::fromLatin1(expected[i].role).split(QLatin1Char('|')).contains(tree[i].role))
        << i << ": " << tree[i].role.toStdString();
    EXPECT_EQ(tree[i].name.toStdString(), expected[i].name) << i;
  }

  auto find = [&](const char* name) {
    for (const Node& node : tree)
      if (node.name == QString::fromUtf8(name)) return node;
    return Node{};
  };
  // The edits are labelled by the captions to their left.
  EXPECT_EQ(find("文字").labelledBy, QStringList{QStringLiteral("文字:")});
  EXPECT_EQ(find("ファイル").labelledBy, QStringList{QStringLiteral("ファイル:")});
  // The preview says what it shows.
  EXPECT_FALSE(find("プレビュー").description.isEmpty());
  // The focus starts on the first tab stop that takes it, Create.
  EXPECT_TRUE(find("作成").states.contains(QStringLiteral("focused")))
      << find("作成").states.join(QLatin1Char(',')).toStdString();
  EXPECT_TRUE(find("文字列").states.contains(QStringLiteral("checked")));
  // The hint line's link is there only once it has somewhere to go.
  EXPECT_FALSE(tree.back().states.contains(QStringLiteral("showing")));
}

// What a screen reader is told a control can do: the clip's buttons are
// unavailable until Create has made a clip, and then available; after a save
// the hint line's link is there, a link a screen reader can reach.
TEST_F(ScreenReaderTest, ClipButtonsBecomeAvailableWithTheClipAndTheSaveLineHasALink) {
  InstallStandIn(scratch.path().string());
  testsupport::WriteText("msmincho.ttc", "font");  // keeps font provision out of the way
  CKorvatmailDlg dlg(platform);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))
      << "Qt's AT-SPI bridge is not active";

  auto node = [](const std::vector<Node>& tree, const QString& name) {
    for (const Node& n : tree)
      if (n.name == name) return n;
    return Node{};
  };
  auto available = [](const Node& n) {
    return n.states.contains(QStringLiteral("enabled")) &&
           n.states.contains(QStringLiteral("sensitive"));
  };
  const QStringList clipButtons{QStringLiteral("再生"), QStringLiteral("保存"),
                                QStringLiteral("メールで送る")};
  const QStringList alwaysThere{QStringLiteral("作成"), QStringLiteral("閉じる")};

  const std::vector<Node> before = ReadOwnTree();
  ASSERT_FALSE(before.empty());
  for (const QString& name : clipButtons) {
    const Node n = node(before, name);
    EXPECT_TRUE(QString::fromLatin1(kButton).split(QLatin1Char('|')).contains(n.role))
        << name.toStdString() << ": " << n.role.toStdString();
    EXPECT_FALSE(available(n)) << name.toStdString() << ": " << n.states.join(',').toStdString();
  }
  for (const QString& name : alwaysThere)
    EXPECT_TRUE(available(node(before, name))) << name.toStdString();

  dlg.Item<QPushButton>(IDC_BUTTON_CREATE)->click();
  ASSERT_EQ(platform.runs, 1);
  ASSERT_TRUE(platform.boxes.empty()) << platform.boxes[0].text.toStdString();
  testsupport::ScratchDir elsewhere;
  platform.dialogAnswer = (elsewhere / "mine.avi").string();
  dlg.Item<QPushButton>(IDC_BUTTON_SAVE)->click();

  const std::vector<Node> after = ReadOwnTree();
  ASSERT_FALSE(after.empty());
  for (const QString& name : clipButtons + alwaysThere) {
    const Node n = node(after, name);
    EXPECT_TRUE(available(n)) << name.toStdString() << ": " << n.states.join(',').toStdString();
  }
  const Node link = node(after, QStringLiteral("フォルダーを開く"));
  EXPECT_EQ(link.role, QStringLiteral("link"));
  EXPECT_TRUE(link.states.contains(QStringLiteral("showing")));
  EXPECT_TRUE(link.states.contains(QStringLiteral("focusable")));
  EXPECT_TRUE(available(link));
  // And the reader was told of the clip and of the save as they happened.
  ASSERT_GE(platform.announcements.size(), 2u);
  EXPECT_TRUE(platform.announcements[platform.announcements.size() - 2].startsWith(
      QStringLiteral("クリップを作成しました。")));
  EXPECT_TRUE(platform.announcements.back().contains(QStringLiteral("mine.avi に保存しました。")));
}

// Every change of the hint line is told to the screen reader as it happens,
// with what a mode makes available, and a refused key each time it is
// refused; a line that stays the same is not told again.
TEST_F(ScreenReaderTest, EveryChangeOfTheHintLineIsToldAsItHappens) {
  CKorvatmailDlg dlg(platform);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  auto* edit = dlg.Item<QLineEdit>(IDC_EDIT_TEXT);
  auto told = [&] {
    return platform.announcements.empty() ? QString() : platform.announcements.back();
  };

  dlg.Item<QRadioButton>(IDC_RADIO_TEXT)->click();
  EXPECT_EQ(told(), QStringLiteral("文字の欄が使えます。0/9文字"));
  edit->setFocus();
  TypeText(edit, QStringLiteral("abc"));
  EXPECT_EQ(told(), QStringLiteral("3/9文字"));
  TypeText(edit, QStringLiteral("defghij"));
  EXPECT_EQ(told(), QStringLiteral("長すぎます：10文字。使えるのは9文字までです。"));
  const size_t afterWarning = platform.announcements.size();
  TypeText(edit, QStringLiteral("klmnopqrst"));  // 20 bytes, the edit's limit
  ASSERT_EQ(edit->text().size(), 20);
  EXPECT_EQ(told(), QStringLiteral("長すぎます：20文字。使えるのは9文字までです。"));
  // Each refused key is told, also when the line stays the same.
  const size_t beforeRefused = platform.announcements.size();
  TypeText(edit, QStringLiteral("u"));
  TypeText(edit, QStringLiteral("v"));
  EXPECT_EQ(edit->text().size(), 20);
  ASSERT_EQ(platform.announcements.size(), beforeRefused + 2);
  for (size_t i = beforeRefused; i < platform.announcements.size(); ++i)
    EXPECT_TRUE(platform.announcements[i].startsWith(QStringLiteral("これ以上は入りません。")))
        << platform.announcements[i].toStdString();
  EXPECT_GT(beforeRefused, afterWarning);

  // The first word only: the warning that the rest is not used.
  edit->setText(QStringLiteral("ab cd"));
  EXPECT_TRUE(told().startsWith(QStringLiteral("空白の後ろは使われません。")))
      << told().toStdString();
  const size_t unchanged = platform.announcements.size();
  edit->setText(QStringLiteral("ab ce"));
  EXPECT_EQ(platform.announcements.size(), unchanged) << "the same line told again";

  // A picture that will not be used, in the bitmap mode.
  dlg.Item<QRadioButton>(IDC_RADIO_BITMAP)->click();
  EXPECT_TRUE(told().startsWith(QStringLiteral("ファイルの欄と参照が使えます。")))
      << told().toStdString();
  dlg.Item<QLineEdit>(IDC_EDIT_FILE)->setText(QStringLiteral("missing.bmp"));
  EXPECT_EQ(told(), dlg.Item<QLabel>(IDC_STATIC_HINT)->text());
  EXPECT_TRUE(told().startsWith(QStringLiteral("この画像は使われません"))) << told().toStdString();

  dlg.Item<QRadioButton>(IDC_RADIO_STOCK)->click();
  EXPECT_EQ(told(),
            QStringLiteral("ダセルの顔でクリップを作ります。文字とファイルの欄は使えません。"));
}

// A picture whose name is markup: the message that says it cannot be used
// shows the name as typed, to the eye and to a screen reader, with no link
// in it.
TEST_F(ScreenReaderTest, ANameInAMessageBoxIsReadAsTyped) {
  QtPlatform real;
  CKorvatmailDlg dlg(real);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  dlg.Item<QRadioButton>(IDC_RADIO_BITMAP)->click();
  const QString name =
      QStringLiteral("<font color=red size=7>BIG<a href=https:example.invalid>click me");
  dlg.Item<QLineEdit>(IDC_EDIT_FILE)->setText(name);

  std::vector<Node> tree;
  QStringList shownTexts;
  bool boxShown = false;
  WhenModal<QMessageBox>([&](QMessageBox* box) {
    boxShown = true;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    for (const QLabel* label : box->findChildren<QLabel*>())
      if (!label->text().isEmpty() && label->textFormat() == Qt::PlainText)
        shownTexts << label->text();
    tree = ReadOwnTree();
    box->accept();
  });
  dlg.Item<QPushButton>(IDC_BUTTON_CREATE)->click();
  ASSERT_TRUE(boxShown) << "no message for a picture that does not exist";

  // The box's objects: the subtree of the window that is an alert.
  std::vector<Node> box;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (tree[i].depth != 0 || tree[i].role != QStringLiteral("alert")) continue;
    for (std::size_t j = i + 1; j < tree.size() && tree[j].depth > 0; ++j) box.push_back(tree[j]);
  }
  ASSERT_FALSE(box.empty()) << "the reader saw no alert";
  bool readAsTyped = false;
  for (const Node& node : box) {
    EXPECT_NE(node.role, QStringLiteral("link")) << node.name.toStdString();
    if (node.role == QStringLiteral("label") && node.name.contains(name)) readAsTyped = true;
  }
  EXPECT_TRUE(readAsTyped) << "no label of the box reads the name as typed";
  EXPECT_TRUE(shownTexts.filter(name).size() == 1) << "the name is not shown as plain text";
}

// One event a screen reader heard: its type, the object's name and the text.
struct Heard {
  QString type, name, text;
};

// A line for the screen reader reaches it once: as Qt's own announcement
// where Qt has one, else as a change of the focused control's description.
// No event of the same kind about that control follows it until the focus
// has moved on, so that a reader that keeps only the newest of a control's
// queued events (Orca 48) still says it; then, without Qt's announcement,
// the control's own description is told again.
TEST_F(ScreenReaderTest, ALineIsToldOnceAndNothingOfItsKindFollowsUntilTheFocusMoves) {
  CKorvatmailDlg dlg(platform);
  QProcess listener;
  ListenToTheActiveDialog(dlg, listener);
  if (HasFatalFailure()) return;
  QWidget* create = dlg.GetDlgItem(IDC_BUTTON_CREATE);
  QWidget* close = dlg.GetDlgItem(IDC_BUTTON_CLOSE);
  QString out;
  std::vector<Heard> heard;
  auto read = [&] {
    out += QString::fromUtf8(listener.readAllStandardOutput());
    heard.clear();
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      const QStringList f = line.split(QLatin1Char('\t'));
      if (f.size() == 3) heard.push_back({f[0], f[1], f[2]});
    }
  };
  auto heardFrom = [&](size_t from, const std::function<bool(const Heard&)>& want) {
    return QTest::qWaitFor(
        [&] {
          read();
          for (size_t i = from; i < heard.size(); ++i)
            if (want(heard[i])) return true;
          return false;
        },
        20000);
  };
  auto focusOn = [](const QString& name) {
    return [name](const Heard& h) {
      return h.type.startsWith(QStringLiteral("object:state-changed:focused")) && h.name == name;
    };
  };
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        read();
        return out.startsWith(QStringLiteral("listening"));
      },
      20000))
      << "the AT-SPI listener did not start: " << listener.readAllStandardError().toStdString();
  // The bridge sends its events once it knows of the listener: a focus move
  // heard says that it does.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        close->setFocus(Qt::TabFocusReason);
        create->setFocus(Qt::TabFocusReason);
        return heardFrom(0, focusOn(QStringLiteral("作成")));
      },
      30000))
      << "no focus move heard over AT-SPI:\n"
      << out.toStdString();

  const size_t start = heard.size();
  const QString line = QStringLiteral("クリップを作成しました。");
  AnnounceToScreenReader(line);
  ASSERT_TRUE(heardFrom(start, [&](const Heard& h) { return h.text == line; }))
      << out.toStdString();
  close->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(heardFrom(start, focusOn(QStringLiteral("閉じる")))) << out.toStdString();
  const bool ownAnnouncement = QT_VERSION >= QT_VERSION_CHECK(6, 8, 0);
  auto aboutCreate = [](const Heard& h) {
    return h.type.startsWith(QStringLiteral("object:property-change:accessible-description")) &&
           h.name == QStringLiteral("作成");
  };
  // Without Qt's announcement, Create's own description (none) comes back
  // once the focus has moved on.
  if (!ownAnnouncement) {
    ASSERT_TRUE(heardFrom(start, [&](const Heard& h) {
      return aboutCreate(h) && h.text.isEmpty();
    })) << out.toStdString();
  }

  read();
  std::vector<Heard> told;
  size_t focusMoved = 0;
  for (size_t i = start; i < heard.size(); ++i) {
    if (heard[i].text == line) told.push_back(heard[i]);
    if (!focusMoved && focusOn(QStringLiteral("閉じる"))(heard[i])) focusMoved = i;
  }
  ASSERT_EQ(told.size(), 1u) << out.toStdString();
  if (ownAnnouncement) {
    EXPECT_TRUE(told[0].type.startsWith(QStringLiteral("object:announcement")))
        << out.toStdString();
    for (size_t i = start; i < heard.size(); ++i)
      EXPECT_FALSE(aboutCreate(heard[i])) << "a hand-made event besides Qt's announcement:\n"
                                          << out.toStdString();
  } else {
    EXPECT_TRUE(aboutCreate(told[0])) << out.toStdString();
    size_t aboutCreateBeforeMove = 0;
    for (size_t i = start; i < focusMoved; ++i) aboutCreateBeforeMove += aboutCreate(heard[i]);
    EXPECT_EQ(aboutCreateBeforeMove, 1u) << "the line's event is followed by another of its kind:\n"
                                         << out.toStdString();
  }
  listener.closeWriteChannel();
  listener.waitForFinished(10000);
}

// Lines that come in quick succession all reach the reader, each once and
// in the order they came, a save's notice right after a mode's line, a
// refused key right after a count: each waits for the one before instead of
// replacing it. Only a state line still waiting gives way to a newer one: a
// count typed over is not read out after the count that replaced it.
TEST_F(ScreenReaderTest, LinesInQuickSuccessionAreAllHeardInOrder) {
  CKorvatmailDlg dlg(platform);
  QProcess listener;
  ListenToTheActiveDialog(dlg, listener);
  if (HasFatalFailure()) return;
  QWidget* create = dlg.GetDlgItem(IDC_BUTTON_CREATE);
  QWidget* close = dlg.GetDlgItem(IDC_BUTTON_CLOSE);
  QString out;
  auto texts = [&] {
    out += QString::fromUtf8(listener.readAllStandardOutput());
    QStringList heard;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      const QStringList f = line.split(QLatin1Char('\t'));
      if (f.size() == 3) heard << f[0] + QLatin1Char('|') + f[1] + QLatin1Char('|') + f[2];
    }
    return heard;
  };
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        texts();
        return out.startsWith(QStringLiteral("listening"));
      },
      20000))
      << "the AT-SPI listener did not start: " << listener.readAllStandardError().toStdString();
  // The bridge sends its events once it knows of the listener: a focus move
  // heard says that it does.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        close->setFocus(Qt::TabFocusReason);
        create->setFocus(Qt::TabFocusReason);
        return QTest::qWaitFor(
            [&] { return !texts().filter(QStringLiteral("focused|作成|")).isEmpty(); }, 2000);
      },
      30000))
      << "no focus move heard over AT-SPI:\n"
      << out.toStdString();

  struct Line {
    QString text;
    bool stateLine;
  };
  const Line lines[] = {
      {QStringLiteral("3/9文字"), true},  // typed over at once
      {QStringLiteral("4/9文字"), true},
      {QStringLiteral("これ以上は入りません。4/9文字"), false},
      {QStringLiteral("文字の欄が使えます。0/9文字"), true},
      {QStringLiteral("mine.avi に保存しました。"), false},
  };
  const qsizetype start = texts().size();
  for (const Line& line : lines) AnnounceToScreenReader(line.text, line.stateLine);
  auto said = [&] {
    QStringList heard;
    for (const QString& event : texts().mid(start)) {
      const QString text = event.section(QLatin1Char('|'), 2);
      for (const Line& line : lines)
        if (text == line.text) heard << text;
    }
    return heard;
  };
  const QString last = lines[std::size(lines) - 1].text;
  ASSERT_TRUE(QTest::qWaitFor([&] { return said().contains(last); }, 20000))
      << "the last line was not heard:\n"
      << out.toStdString();
  // A later event closes the window in which either could still come again.
  close->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !texts().mid(start).filter(QStringLiteral("focused|閉じる|")).isEmpty(); },
      20000))
      << out.toStdString();
  EXPECT_EQ(said(), QStringList({lines[1].text, lines[2].text, lines[3].text, lines[4].text}))
      << out.toStdString();
  listener.closeWriteChannel();
  listener.waitForFinished(10000);
}

}  // namespace
