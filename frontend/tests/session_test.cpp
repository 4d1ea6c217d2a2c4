// The session on its own, as the dialog meets it: built and run with Qt
// Core and Gui only, no widget on its include path or link line. What its
// state opens for each mode, the one line a mode's choice tells, and how a
// run's work shows.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFont>
#include <QMimeData>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "clip_session.h"
#include "platform.h"
#include "test_support/scratch.h"

namespace {

// The desktop as the session asks it, answered without a window: records
// what would be said, runs nothing.
class QuietPlatform : public Platform {
 public:
  ProcessResult RunProcess(const std::string&, const std::vector<std::string>&, const std::string&,
                           std::chrono::milliseconds, std::stop_token) override {
    if (whileRunning) whileRunning();
    return {true, 0, {}};
  }
  std::string DefaultMinchoFile() override { return {}; }
  QFont DialogFont(int) override { return {}; }
  std::optional<std::string> CopyFile(const std::string&, const std::string&) override {
    return std::string("no copies here");
  }
  std::optional<std::string> OpenFileDialog(const FileDialogRequest&) override { return {}; }
  std::optional<ChosenFile> SaveFileDialog(const FileDialogRequest&) override { return {}; }
  daselexport::ExportResult ExportClip(const std::string&, const std::string&,
                                       daselexport::ExportFormat) override {
    return {daselexport::ExportStatus::Failed, "no exports here"};
  }
  void MessageBox(const QString& text, const QString&, const QString&) override {
    boxes.push_back(text);
  }
  bool Confirm(const QString&, const QString&) override { return false; }
  void Announce(const QString& text, NewsKind) override { said.push_back(text); }
  bool OpenFolder(const std::string&) override { return false; }
  void StartDrag(QMimeData* data) override { delete data; }
  void EndDrag() override {}
  void ComposeMail(const std::string&, const QString&,
                   std::function<void(const MailHandOver&)> done) override {
    done({});
  }
  std::string CurrentDirectory() override { return {}; }
  bool SetCurrentDirectory(const std::string&) override { return true; }

  std::function<void()> whileRunning;
  std::vector<QString> said;
  std::vector<QString> boxes;
};

class SessionTest : public testing::Test {
 protected:
  SessionTest() {
    QObject::connect(&session, &ClipSession::News,
                     [this](const QString& text) { told.push_back(text); });
    QObject::connect(&session, &ClipSession::StateChanged,
                     [this](const SessionState& state) { states.push_back(state); });
  }

  testsupport::ScratchDir work;
  QuietPlatform platform;
  ClipSession session{platform, WorkPlace{work.path().string()}};
  std::vector<QString> told;
  std::vector<SessionState> states;
};

struct ModeCase {
  const char* name;
  MarkMode mode;
  bool messageEdit, pictureEdits;
  const char* line;  // what the reader is told, the mode's hint line included
};

void PrintTo(const ModeCase& c, std::ostream* out) {
  *out << c.name;
}

class SessionModeTest : public SessionTest, public testing::WithParamInterface<ModeCase> {};

// The session's state says which edits a mode opens, the dialog is told it
// once, and the reader is told one line; choosing the mode again tells
// nothing.
TEST_P(SessionModeTest, AModeOpensItsEditsAndTellsOneLine) {
  const ModeCase& c = GetParam();
  // From a mode other than the one chosen.
  session.SetMode(c.mode == MarkMode::kStock ? MarkMode::kMessage : MarkMode::kStock);
  told.clear();
  states.clear();

  session.SetMode(c.mode);
  EXPECT_EQ(session.State().messageEdit, c.messageEdit);
  EXPECT_EQ(session.State().pictureEdits, c.pictureEdits);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0], session.State());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], QString::fromUtf8(c.line));
  EXPECT_EQ(session.HintShown().text, told[0].mid(ControlsOfMode(c.mode).news.size()));

  session.SetMode(c.mode);
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(states.size(), 1u);
  EXPECT_TRUE(platform.said.empty()) << "the session says nothing to the desktop itself";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SessionModeTest,
    testing::Values(ModeCase{"Message", MarkMode::kMessage, true, false,
                             "文字の欄が使えます。0/9文字"},
                    ModeCase{"Stock", MarkMode::kStock, false, false,
                             "ダセルの顔でクリップを作ります。文字とファイルの欄は使えません。"}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// The bitmap mode opens the file edit and Browse, and its line goes on with
// what the hint line says of the (empty) file edit.
TEST_F(SessionTest, TheBitmapModeOpensThePictureEditsAndSaysItsHint) {
  session.SetMode(MarkMode::kBitmap);
  EXPECT_FALSE(session.State().messageEdit);
  EXPECT_TRUE(session.State().pictureEdits);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].startsWith(QStringLiteral("ファイルの欄と参照が使えます。")))
      << told[0].toStdString();
  EXPECT_EQ(told[0], ControlsOfMode(MarkMode::kBitmap).news + session.HintShown().text);
}

// A run holds the user's input back while it lasts; afterwards the clip's
// buttons are open and nothing shows the session busy.
TEST_F(SessionTest, ARunHoldsInputWhileItLastsAndThenOpensTheClipsButtons) {
  EXPECT_FALSE(session.State().clipUsable);
  std::optional<SessionState> during;
  platform.whileRunning = [&] { during = session.State(); };
  session.Run(MarkMode::kStock, QString(), std::string());
  ASSERT_TRUE(during);
  EXPECT_EQ(during->work, WorkShown::kHoldsInput);
  EXPECT_TRUE(session.State().clipUsable);
  EXPECT_EQ(session.State().work, WorkShown::kNone);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), session.State());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // A filter that selects nothing has tested nothing: a failure.
  if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "no test matches the filter \"%s\": nothing was tested\n",
                 GTEST_FLAG_GET(filter).c_str());
    return 1;
  }
  return status;
}
