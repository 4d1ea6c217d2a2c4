// The clip session without a dialog: the run in the work folder, where and
// how Save writes the clip, the hand-over to the mail program, what it tells
// through its signals, and what the hint line says.
#include "clip_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "clip_share.h"
#include "session_test_support.h"

namespace fs = std::filesystem;

namespace {

// A work folder that is not the working directory: everything the session
// does there, it does by the folder's name.
class ClipSessionTest : public testing::Test {
 protected:
  std::string Work(const std::string& name = {}) const {
    return name.empty() ? work.path().string() : (work / name).string();
  }
  std::string Elsewhere(const std::string& name) const { return (elsewhere / name).string(); }
  void MakeClip(const std::string& bytes = "the clip") {
    testsupport::WriteText(Work("temp.avi"), bytes);
  }

  testsupport::ScratchDir work;
  testsupport::ScratchDir elsewhere;
  testsupport::ScratchDir start;  // the working directory
  testsupport::WorkingDir in_start{start.path()};
  SessionFakePlatform platform;
  ClipSession session{platform, WorkPlace{Work()}};
};

TEST_F(ClipSessionTest, GeneratorRunsInTheWorkFolder) {
  InstallStandIn(Work());
  const RunOutcome run = session.Run(MarkMode::kStock, QString(), std::string());
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.notice);
  EXPECT_EQ(platform.runLimit, kRunTimeLimit);
  EXPECT_EQ(testsupport::ReadText(Work("standin-cwd.txt")), fs::canonical(Work()).string() + "\n");
  EXPECT_TRUE(session.HasClip());
  EXPECT_TRUE(fs::is_empty(start.path()));
}

// What the session tells, in order, as one string each.
class Told {
 public:
  explicit Told(ClipSession& session) {
    QObject::connect(&session, &ClipSession::ReleaseClip, [this] { events.push_back("release"); });
    QObject::connect(&session, &ClipSession::ClipChanged, [this] { events.push_back("clip"); });
    QObject::connect(&session, &ClipSession::BusyChanged,
                     [this](bool busy) { events.push_back(busy ? "busy" : "idle"); });
    QObject::connect(&session, &ClipSession::HintChanged, [this](const HintNotice& notice) {
      events.push_back("notice");
      notices.push_back(notice);
    });
    QObject::connect(&session, &ClipSession::Alert, [this](const Notice& notice) {
      events.push_back("alert");
      alerts.push_back(notice);
    });
  }
  std::vector<std::string> events;
  std::vector<HintNotice> notices;
  std::vector<Notice> alerts;
};

using Events = std::vector<std::string>;

TEST_F(ClipSessionTest, RunLetsGoOfTheClipIsBusyThroughoutAndShowsTheClipAfterwards) {
  InstallStandIn(Work());
  Told told(session);
  bool busyInside = false;
  platform.whileRunning = [&] {
    busyInside = session.Busy() && session.Work() == SessionWork::kRun;
    // Ignored while the first runs.
    session.Create(MarkMode::kStock, QString(), std::string());
    session.Send();
    EXPECT_TRUE(session.Save().savedTo.empty());
  };
  session.Create(MarkMode::kStock, QString(), std::string());
  EXPECT_TRUE(busyInside);
  EXPECT_EQ(platform.runs, 1);
  EXPECT_TRUE(platform.saveRequests.empty());
  EXPECT_TRUE(platform.mails.empty());
  EXPECT_EQ(told.events, (Events{"busy", "release", "idle", "clip"}));
  EXPECT_FALSE(session.Busy());
  EXPECT_TRUE(session.HasRun());
}

TEST_F(ClipSessionTest, FailedRunShowsTheLastClipAgainAndSaysWhy) {
  InstallStandIn(Work());
  ScopedEnv status("STANDIN_STATUS", "1");
  ScopedEnv output("STANDIN_OUTPUT", "Error:wave file cannot open");
  Told told(session);
  session.Create(MarkMode::kStock, QString(), std::string());
  EXPECT_EQ(told.events, (Events{"busy", "release", "idle", "clip", "alert"}));
  ASSERT_EQ(told.alerts.size(), 1u);
  EXPECT_FALSE(told.alerts[0].text.isEmpty());
}

TEST_F(ClipSessionTest, GeneratorThatCannotStartSaysErrorAndHasNotRun) {
  // No generator in the work folder, nor on the search path.
  Told told(session);
  const ScopedEnv path("PATH", QByteArray::fromStdString(elsewhere.path().string()));
  session.Create(MarkMode::kStock, QString(), std::string());
  EXPECT_EQ(told.events, (Events{"busy", "release", "idle", "clip", "alert"}));
  ASSERT_EQ(told.alerts.size(), 1u);
  EXPECT_EQ(told.alerts[0].text, QStringLiteral("エラー"));
  EXPECT_FALSE(session.HasRun());
}

// What lies under the clip's name decides whether the generator may start:
// it would wait for good on a pipe nobody reads, and write into a device.
struct ClipFileCase {
  const char* name;
  std::function<void(const fs::path& clip, const fs::path& elsewhere)> make;
  bool runs;
};

void PrintTo(const ClipFileCase& c, std::ostream* out) {
  *out << c.name;
}

class ClipFileTest : public ClipSessionTest, public testing::WithParamInterface<ClipFileCase> {};

TEST_P(ClipFileTest, AnythingButARegularFileIsRefusedBeforeTheGeneratorStarts) {
  const ClipFileCase& c = GetParam();
  InstallStandIn(Work());
  c.make(Work("temp.avi"), elsewhere.path());
  // Should a run start on a pipe after all, the test fails rather than hangs.
  const PipeRescue rescue({Work("temp.avi"), Elsewhere("pipe")});
  Told told(session);
  const RunOutcome run = session.Run(MarkMode::kStock, QString(), std::string());
  if (c.runs) {
    EXPECT_EQ(platform.runs, 1);
    EXPECT_TRUE(run.started);
    return;
  }
  EXPECT_EQ(platform.runs, 0);
  EXPECT_FALSE(Exists(Work("standin-args.bin")));
  EXPECT_FALSE(run.started);
  ASSERT_TRUE(run.notice);
  EXPECT_TRUE(run.notice->text.contains(QStringLiteral("temp.avi")))
      << run.notice->text.toStdString();
  EXPECT_EQ(told.events, Events{"alert"});
  EXPECT_TRUE(Exists(Work("temp.avi"))) << "left for the user";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ClipFileTest,
    testing::Values(ClipFileCase{"NamedPipe",
                                 [](const fs::path& clip, const fs::path&) {
                                   ASSERT_EQ(mkfifo(clip.c_str(), 0600), 0);
                                 },
                                 false},
                    ClipFileCase{"LinkToAPipe",
                                 [](const fs::path& clip, const fs::path& elsewhere) {
                                   ASSERT_EQ(mkfifo((elsewhere / "pipe").c_str(), 0600), 0);
                                   fs::create_symlink(elsewhere / "pipe", clip);
                                 },
                                 false},
                    ClipFileCase{"LinkToADevice",
                                 [](const fs::path& clip, const fs::path&) {
                                   fs::create_symlink("/dev/null", clip);
                                 },
                                 false},
                    ClipFileCase{
                        "Folder",
                        [](const fs::path& clip, const fs::path&) { fs::create_directory(clip); },
                        false},
                    // The generator replaces a link with the new clip, never following it.
                    ClipFileCase{"LinkToARegularFile",
                                 [](const fs::path& clip, const fs::path& elsewhere) {
                                   testsupport::WriteText(elsewhere / "old.avi", "old");
                                   fs::create_symlink(elsewhere / "old.avi", clip);
                                 },
                                 true},
                    ClipFileCase{"LinkToNothing",
                                 [](const fs::path& clip, const fs::path& elsewhere) {
                                   fs::create_symlink(elsewhere / "missing.avi", clip);
                                 },
                                 true}),
    [](const testing::TestParamInfo<ClipFileCase>& info) { return std::string(info.param.name); });

// A run that takes far longer than a clip ever does is ended, with whatever
// it started; the hint line says so, and the next Create works.
TEST_F(ClipSessionTest, RunPastItsTimeLimitIsEndedAndSaidOnTheHintLine) {
  InstallStandIn(Work());
  session.SetRunTimeLimit(std::chrono::milliseconds(300));
  Told told(session);
  QElapsedTimer took;
  took.start();
  RunOutcome run;
  {
    // The stand-in waits for a file that only this rescue makes, should the
    // limit not hold.
    ScopedEnv wait("STANDIN_WAIT_FOR", "never");
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [&] { testsupport::WriteText(Work("never"), ""); });
    rescue.start(10000);
    run = session.Run(MarkMode::kStock, QString(), std::string());
  }
  EXPECT_LT(took.elapsed(), 5000);
  EXPECT_TRUE(run.started);
  EXPECT_TRUE(run.timedOut);
  EXPECT_TRUE(told.alerts.empty()) << "said on the line, not in a box";
  EXPECT_TRUE(session.HintShown().text.contains(QStringLiteral("止めました")))
      << session.HintShown().text.toStdString();
  EXPECT_FALSE(session.Busy());
  EXPECT_TRUE(WaitFor([&] { return ProcessesIn(Work()).empty(); }, 5000))
      << "a process of the run is left";

  session.SetRunTimeLimit(kRunTimeLimit);
  const RunOutcome next = session.Run(MarkMode::kStock, QString(), std::string());
  EXPECT_TRUE(next.started);
  EXPECT_FALSE(next.notice) << next.notice->text.toStdString() << " / "
                            << next.notice->detail.toStdString();
  EXPECT_TRUE(session.HasClip());
}

TEST_F(ClipSessionTest, PictureThatCannotBeUsedMakesNoClip) {
  InstallStandIn(Work());
  testsupport::WriteText(Work("face.png"), "not a picture");
  Told told(session);
  session.Create(MarkMode::kBitmap, QString(), "face.png");
  EXPECT_EQ(platform.runs, 0);
  EXPECT_EQ(told.events, (Events{"alert"}));
  ASSERT_EQ(told.alerts.size(), 1u);
  EXPECT_TRUE(told.alerts[0].text.contains(QStringLiteral("face.png")))
      << told.alerts[0].text.toStdString();
}

TEST_F(ClipSessionTest, SaveCopiesTheClipWhateverFolderTheFileDialogLeftBehind) {
  MakeClip();
  testsupport::WriteText(Elsewhere("mine.avi"), "an older file");
  platform.dialogMovesTo = elsewhere.path().string();
  platform.dialogAnswer = Elsewhere("mine.avi");
  const SaveOutcome saved = session.Save();
  EXPECT_EQ(saved.savedTo, Elsewhere("mine.avi"));
  EXPECT_FALSE(saved.notice);
  EXPECT_EQ(testsupport::ReadText(Elsewhere("mine.avi")), "the clip");
  EXPECT_EQ(platform.CurrentDirectory(), start.path().string());
  ASSERT_EQ(platform.saveRequests.size(), 1u);
  EXPECT_EQ(platform.saveRequests[0].initialName, QStringLiteral("sample.avi"));
  EXPECT_TRUE(platform.exports.empty());
}

TEST_F(ClipSessionTest, CancelWritesNothingAndSaysNothing) {
  MakeClip();
  platform.dialogMovesTo = elsewhere.path().string();
  platform.dialogAnswer = std::nullopt;
  const SaveOutcome saved = session.Save();
  EXPECT_TRUE(saved.savedTo.empty());
  EXPECT_FALSE(saved.notice);
  EXPECT_TRUE(platform.copies.empty());
  EXPECT_EQ(platform.CurrentDirectory(), start.path().string());
}

TEST_F(ClipSessionTest, BeforeAnyClipThereIsNothingToSave) {
  platform.dialogAnswer = Elsewhere("out.avi");
  const SaveOutcome saved = session.Save();
  ASSERT_TRUE(saved.notice);
  EXPECT_TRUE(saved.notice->text.contains(QStringLiteral("まだ保存できる動画がありません")))
      << saved.notice->text.toStdString();
  EXPECT_TRUE(saved.savedTo.empty());
  // Not even asked where.
  EXPECT_TRUE(platform.saveRequests.empty());
  EXPECT_FALSE(Exists(Elsewhere("out.avi")));
}

TEST_F(ClipSessionTest, FailedCopyNamesTheTarget) {
  MakeClip();
  platform.dialogAnswer = Elsewhere("gone/out.avi");
  const SaveOutcome saved = session.Save();
  ASSERT_TRUE(saved.notice);
  EXPECT_TRUE(saved.notice->text.contains(QString::fromStdString(Elsewhere("gone/out.avi"))));
  EXPECT_TRUE(saved.savedTo.empty());
  EXPECT_FALSE(Exists(Elsewhere("gone")));
}

// The filter chosen and the name typed decide between copying the AVI and
// exporting it, and the name a bare one gets.
struct SaveCase {
  const char* name;
  const char* typed;
  int filter;  // 0 AVI, 1 MP4, 2 WebM, 3 all files
  const char* saved;
  std::optional<daselexport::ExportFormat> format;  // none: a copy
};

void PrintTo(const SaveCase& c, std::ostream* out) {
  *out << c.name;
}

class SaveFormatTest : public ClipSessionTest, public testing::WithParamInterface<SaveCase> {};

TEST_P(SaveFormatTest, ExportsOrCopies) {
  const SaveCase& c = GetParam();
  const std::string clip("RIFF\0clip bytes\xff", 16);
  MakeClip(clip);
  platform.dialogAnswer = Elsewhere(c.typed);
  platform.dialogFilter = c.filter;
  const SaveOutcome saved = session.Save();
  EXPECT_FALSE(saved.notice);
  EXPECT_EQ(saved.savedTo, Elsewhere(c.saved));
  if (c.format) {
    ASSERT_EQ(platform.exports.size(), 1u);
    EXPECT_EQ(platform.exports[0].from, Work("temp.avi"));
    EXPECT_EQ(platform.exports[0].to, Elsewhere(c.saved));
    EXPECT_EQ(platform.exports[0].format, *c.format);
    EXPECT_TRUE(platform.copies.empty());
  } else {
    EXPECT_TRUE(platform.exports.empty());
    EXPECT_EQ(testsupport::ReadText(Elsewhere(c.saved)), clip);
  }
}

using daselexport::ExportFormat;
INSTANTIATE_TEST_SUITE_P(
    Names, SaveFormatTest,
    testing::Values(
        SaveCase{"Mp4TypedUnderTheAviFilter", "mail.mp4", 0, "mail.mp4", ExportFormat::Mp4},
        SaveCase{"WebmTypedInCapitalsUnderTheMp4Filter", "mail.WEBM", 1, "mail.WEBM",
                 ExportFormat::WebM},
        SaveCase{"AviTypedUnderTheWebmFilter", "mail.avi", 2, "mail.avi", std::nullopt},
        SaveCase{"BareNameUnderTheMp4Filter", "mail", 1, "mail.mp4", ExportFormat::Mp4},
        SaveCase{"BareNameUnderTheWebmFilter", "mail", 2, "mail.webm", ExportFormat::WebM},
        SaveCase{"BareNameUnderAllFiles", "mail", 3, "mail.avi", std::nullopt},
        // The AVI filter writes AVI files only: never a clip named as a picture.
        SaveCase{"OtherExtensionUnderTheAviFilter", "face.bmp", 0, "face.bmp.avi", std::nullopt},
        SaveCase{"OtherExtensionUnderTheMp4Filter", "mail.v1", 1, "mail.v1", ExportFormat::Mp4},
        SaveCase{"OtherExtensionUnderAllFiles", "mail.v1", 3, "mail.v1", std::nullopt}),
    [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

// A file under the name that the extension made was never shown to the
// dialog's own question: the session asks before it is replaced, and not
// about a name the dialog returned as it is.
struct ReplaceCase {
  const char* name;
  const char* typed;
  int filter;
  const char* existing;  // the file there before the save
  bool asked;
  bool yes;  // the answer
  bool replaced;
};

void PrintTo(const ReplaceCase& c, std::ostream* out) {
  *out << c.name;
}

class ReplacePromptTest : public ClipSessionTest,
                          public testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplacePromptTest, AsksAboutTheNameThatIsWritten) {
  const ReplaceCase& c = GetParam();
  MakeClip("the clip");
  testsupport::WriteText(Elsewhere(c.existing), "kept");
  platform.dialogAnswer = Elsewhere(c.typed);
  platform.dialogFilter = c.filter;
  platform.confirmAnswer = c.yes;
  const SaveOutcome saved = session.Save();
  EXPECT_FALSE(saved.notice);
  ASSERT_EQ(platform.questions.size(), c.asked ? 1u : 0u);
  if (c.asked) {
    EXPECT_TRUE(platform.questions[0].contains(QString::fromStdString(Elsewhere(c.existing))))
        << platform.questions[0].toStdString();
  }
  EXPECT_EQ(testsupport::ReadText(Elsewhere(c.existing)), c.replaced ? "the clip" : "kept");
  EXPECT_EQ(saved.savedTo.empty(), !c.replaced);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ReplacePromptTest,
    testing::Values(
        ReplaceCase{"BareNameWhoseAviIsThereKept", "mine", 0, "mine.avi", true, false, false},
        ReplaceCase{"BareNameWhoseAviIsThereReplaced", "mine", 0, "mine.avi", true, true, true},
        ReplaceCase{"PictureNameUnderTheAviFilterKept", "face.bmp", 0, "face.bmp.avi", true, false,
                    false},
        // The dialog asked about this name itself.
        ReplaceCase{"NameReturnedAsItIs", "mine.avi", 0, "mine.avi", false, false, true}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

// The work folder's own files are never a save's target, however they are
// named: the stock files, the font and the clip itself.
struct ForbiddenCase {
  const char* name;
  // In the work folder; "alias/" names it through a link to the folder,
  // "elsewhere/" a name in another folder made a hard link of kept.
  const char* typed;
  int filter;
  const char* kept;  // the work folder's file that must stay as it was
};

void PrintTo(const ForbiddenCase& c, std::ostream* out) {
  *out << c.name;
}

class ForbiddenSaveTest : public ClipSessionTest,
                          public testing::WithParamInterface<ForbiddenCase> {};

TEST_P(ForbiddenSaveTest, IsRefusedWithWhyAndTheFileStays) {
  const ForbiddenCase& c = GetParam();
  MakeClip("the clip");
  for (const char* name : {"face.bmp", "dasel.bmp", "dasel.wav", "msmincho.ttc"})
    testsupport::WriteText(Work(name), std::string("stock ") + name);
  fs::create_directory_symlink(Work(), Elsewhere("alias"));
  std::string typed = c.typed;
  if (typed.rfind("alias/", 0) == 0) {
    typed = Elsewhere(typed);
  } else if (typed.rfind("elsewhere/", 0) == 0) {
    typed = Elsewhere(typed.substr(std::string("elsewhere/").size()));
    fs::create_hard_link(Work(c.kept), typed);
  } else {
    typed = Work(typed);
  }
  const std::string before = testsupport::ReadText(Work(c.kept));
  platform.dialogAnswer = typed;
  platform.dialogFilter = c.filter;
  Told told(session);
  const SaveOutcome saved = session.Save();
  EXPECT_TRUE(saved.savedTo.empty());
  ASSERT_TRUE(saved.notice);
  EXPECT_TRUE(saved.notice->text.contains(QString::fromLatin1(c.kept)))
      << saved.notice->text.toStdString();
  EXPECT_EQ(told.alerts.size(), 1u);
  EXPECT_EQ(testsupport::ReadText(Work(c.kept)), before);
  EXPECT_TRUE(platform.copies.empty());
  EXPECT_TRUE(platform.exports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, ForbiddenSaveTest,
    testing::Values(
        ForbiddenCase{"StockFaceUnderAllFiles", "face.bmp", 3, "face.bmp"},
        ForbiddenCase{"TheClipItself", "temp.avi", 0, "temp.avi"},
        ForbiddenCase{"StockSoundThroughALinkedFolder", "alias/dasel.wav", 3, "dasel.wav"},
        ForbiddenCase{"FontAsAnMp4Export", "msmincho.ttc", 1, "msmincho.ttc"},
        // The same file under another name (as a folder that ignores
        // case would show it).
        ForbiddenCase{"StockFaceUnderAnotherName", "elsewhere/mine.bmp", 3, "face.bmp"}),
    [](const testing::TestParamInfo<ForbiddenCase>& info) { return std::string(info.param.name); });

TEST_F(ClipSessionTest, ExportThatFailsOrIsCancelledSaysSo) {
  MakeClip();
  platform.dialogAnswer = Elsewhere("mail.mp4");
  platform.exportResult = {daselexport::ExportStatus::Failed, "no space left"};
  SaveOutcome saved = session.Save();
  ASSERT_TRUE(saved.notice);
  EXPECT_TRUE(saved.notice->text.contains(QStringLiteral("保存できませんでした")));
  EXPECT_EQ(saved.notice->detail, QStringLiteral("no space left"));
  EXPECT_TRUE(saved.savedTo.empty());

  platform.exportResult = {daselexport::ExportStatus::Cancelled, {}};
  saved = session.Save();
  ASSERT_TRUE(saved.notice);
  EXPECT_TRUE(saved.notice->text.contains(QStringLiteral("中止")));
  EXPECT_TRUE(saved.savedTo.empty());
}

// Where Save opens: people look for their videos in their videos folder,
// never in the dialog's hidden per-user folder; a workspace is where its
// user works.
class SaveFolderTest : public ClipSessionTest {
 protected:
  ScopedHome home;
  ClipSession perUser{platform, WorkPlace{Work(), true}};
};

TEST_F(SaveFolderTest, WorkspaceSavesStartInTheWorkspace) {
  MakeClip();
  platform.dialogAnswer = Elsewhere("first.avi");
  session.Save();
  session.Save();
  ASSERT_EQ(platform.saveRequests.size(), 2u);
  EXPECT_EQ(platform.saveRequests[0].folder, Work());
  EXPECT_EQ(platform.saveRequests[1].folder, Work());
}

TEST_F(SaveFolderTest, PerUserFirstSaveStartsInVideosMadeWhenMissing) {
  ASSERT_FALSE(fs::exists(home / "Videos"));
  EXPECT_EQ(perUser.SaveFolder(), (home / "Videos").string());
  EXPECT_TRUE(fs::is_directory(home / "Videos"));

  // The desktop's own name for the folder.
  fs::create_directories(home / ".config");
  testsupport::WriteText(home / ".config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/ビデオ\"\n");
  EXPECT_EQ(perUser.SaveFolder(), (home / "ビデオ").string());

  // A videos folder that cannot be made: the home folder.
  testsupport::WriteText(home / "file", "not a folder");
  testsupport::WriteText(home / ".config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/file/Videos\"\n");
  EXPECT_EQ(perUser.SaveFolder(), home.path().string());
}

TEST_F(SaveFolderTest, PerUserSavesThenStartWhereTheLastOneWent) {
  MakeClip();
  platform.dialogAnswer = Elsewhere("mail.avi");
  ASSERT_EQ(perUser.Save().savedTo, Elsewhere("mail.avi"));
  EXPECT_EQ(perUser.SaveFolder(), elsewhere.path().string());
  // Also after the program is started again.
  EXPECT_EQ(ClipSession(platform, WorkPlace{Work(), true}).SaveFolder(), elsewhere.path().string());
  // A cancelled save changes nothing; a folder since removed is forgotten.
  platform.dialogAnswer = std::nullopt;
  perUser.Save();
  EXPECT_EQ(perUser.SaveFolder(), elsewhere.path().string());
  fs::remove_all(Elsewhere("mail.avi"));
  fs::remove(elsewhere.path());
  EXPECT_EQ(perUser.SaveFolder(), (home / "Videos").string());
}

// ---- the hand-over to the mail program ----------------------------------------

class SessionSendTest : public ClipSessionTest {
 protected:
  SessionSendTest() {
    MakeClip();
    // A quick stand-in for the export: the hand-over is what is tested here.
    platform.exportResult = std::nullopt;
    platform.exporter = [](const fs::path&, const fs::path& out, daselexport::ExportFormat,
                           const daselexport::ProgressCallback&, std::stop_token) {
      testsupport::WriteText(out, "mp4");
      return daselexport::ExportResult{daselexport::ExportStatus::Done, {}};
    };
  }
  ScopedEnv cacheHome{"XDG_CACHE_HOME", QByteArray::fromStdString(elsewhere.path().string())};
};

TEST_F(SessionSendTest, BusyUntilTheHandOverEndsAndNothingElseStartsMeanwhile) {
  InstallStandIn(Work());
  platform.holdMail = true;
  Told told(session);
  session.Send();
  ASSERT_EQ(platform.mails.size(), 1u);
  EXPECT_EQ(platform.mails[0].subject, QStringLiteral("ビデオメール"));
  EXPECT_EQ(fs::path(platform.mails[0].file).filename().string(), "ビデオメール.mp4");
  EXPECT_TRUE(fs::exists(platform.mails[0].file));
  EXPECT_TRUE(session.Busy());
  EXPECT_EQ(session.Work(), SessionWork::kSend);

  // A second click, a Create and a Save while the mail program starts.
  session.Send();
  session.Create(MarkMode::kStock, QString(), std::string());
  platform.dialogAnswer = Elsewhere("out.avi");
  session.Save();
  EXPECT_EQ(platform.mails.size(), 1u);
  EXPECT_EQ(platform.runs, 0);
  EXPECT_TRUE(platform.saveRequests.empty());
  EXPECT_EQ(told.events, (Events{"busy"}));

  MailHandOver handOver;
  handOver.route = MailRoute::kXdgEmail;
  handOver.program = QStringLiteral("Thunderbird");
  platform.heldMail(handOver);
  EXPECT_FALSE(session.Busy());
  EXPECT_EQ(told.events, (Events{"busy", "idle", "notice"}));
  ASSERT_EQ(told.notices.size(), 1u);
  EXPECT_EQ(
      told.notices[0].text,
      QStringLiteral(
          "「ビデオメール."
          "mp4」をThunderbirdに渡しました。添付されていなければフォルダーから添付してください。"));
  EXPECT_EQ(told.notices[0].folder, fs::path(platform.mails[0].file).parent_path().string());
  // Told once: a late second call changes nothing.
  platform.heldMail(handOver);
  EXPECT_EQ(told.notices.size(), 1u);

  // The next click, once the user says so, hands the same file over again.
  platform.confirmAnswer = true;
  session.Send();
  EXPECT_EQ(platform.questions.size(), 1u);
  ASSERT_EQ(platform.mails.size(), 2u);
  EXPECT_EQ(platform.mails[1].file, platform.mails[0].file);
  EXPECT_EQ(platform.exports.size(), 1u);
}

// A mail program may take longer to show its compose window than any wait
// (KMail's cold start about ten seconds): a click on the same clip after the
// hand-over asks before a second compose window, whenever it comes. A new
// clip, or a hand-over that opened no compose window, asks nothing.
TEST_F(SessionSendTest, SameClipAgainOnlyWhenTheUserSaysSo) {
  InstallStandIn(Work());
  platform.mailAnswer = MailHandOver{MailRoute::kXdgEmail, QStringLiteral("KMail"), {}};
  session.Send();
  ASSERT_TRUE(WaitFor([&] { return !session.Busy(); }, 5000));
  ASSERT_EQ(platform.mails.size(), 1u);

  platform.confirmAnswer = false;
  session.Send();
  ASSERT_EQ(platform.questions.size(), 1u);
  EXPECT_EQ(platform.questions[0],
            QStringLiteral("「ビデオメール.mp4」はKMailに渡してあります。もう一度渡すと、"
                           "メールの作成画面がもう一つ開きます。もう一度渡しますか？"));
  EXPECT_FALSE(session.Busy());
  EXPECT_EQ(platform.mails.size(), 1u) << "a second compose window the user did not ask for";

  // A new clip goes without a question; so does a clip whose hand-over
  // only showed the file.
  session.Create(MarkMode::kStock, QString(), std::string());
  ASSERT_EQ(platform.runs, 1);
  platform.mailAnswer = MailHandOver{MailRoute::kFolder, {}, {}};
  session.Send();
  ASSERT_TRUE(WaitFor([&] { return !session.Busy(); }, 5000));
  session.Send();
  ASSERT_TRUE(WaitFor([&] { return !session.Busy(); }, 5000));
  EXPECT_EQ(platform.questions.size(), 1u);
  EXPECT_EQ(platform.mails.size(), 3u);
}

TEST_F(SessionSendTest, HandOverThatEndsAtOnceLeavesTheSessionIdle) {
  platform.mailAnswer = MailHandOver{MailRoute::kFolder, {}, {}};
  Told told(session);
  session.Send();
  EXPECT_TRUE(WaitFor([&] { return !session.Busy(); }, 5000));
  EXPECT_EQ(told.events, (Events{"busy", "idle", "notice"}));
}

TEST_F(SessionSendTest, CancelledOrFailedExportSaysSoAndCallsNoMailProgram) {
  Told told(session);
  platform.exporter = nullptr;
  platform.exportResult = daselexport::ExportResult{daselexport::ExportStatus::Cancelled, {}};
  session.Send();
  platform.exportResult = daselexport::ExportResult{daselexport::ExportStatus::Failed, "disk full"};
  session.Send();
  EXPECT_TRUE(platform.mails.empty());
  EXPECT_FALSE(session.Busy());
  EXPECT_EQ(told.events, (Events{"busy", "idle", "alert", "busy", "idle", "alert"}));
  ASSERT_EQ(told.alerts.size(), 2u);
  EXPECT_EQ(told.alerts[0].text, QStringLiteral("メールで送るのを中止しました"));
  EXPECT_EQ(told.alerts[1].text, QStringLiteral("メールに添付するファイルを作れませんでした"));
  EXPECT_EQ(told.alerts[1].detail, QStringLiteral("disk full"));
}

TEST_F(SessionSendTest, SessionGoneBeforeTheHandOverEndsIsNotCalled) {
  platform.holdMail = true;
  {
    ClipSession brief(platform, WorkPlace{Work()});
    brief.Send();
  }
  ASSERT_TRUE(platform.heldMail);
  platform.heldMail(MailHandOver{MailRoute::kXdgEmail, {}, {}});
}

// What the hint line says after each way of handing the file over: the
// file's name always, what was done with it, and what the user does where
// it is not attached; never "attached", which no route can know.
struct HandOverCase {
  const char* name;
  MailHandOver handOver;
  std::vector<const char*> says;
  std::vector<const char*> never;
};
void PrintTo(const HandOverCase& c, std::ostream* out) {
  *out << c.name;
}

class HandOverNoticeTest : public testing::TestWithParam<HandOverCase> {};

TEST_P(HandOverNoticeTest, NamesTheFileAndWhatIsLeftToDo) {
  const HandOverCase& c = GetParam();
  const HintNotice notice = HandOverNotice("/tmp/cache/ab12/ありがとう.mp4", c.handOver);
  EXPECT_EQ(notice.folder, "/tmp/cache/ab12");
  for (const char* part : c.says)
    EXPECT_TRUE(notice.text.contains(QString::fromUtf8(part))) << notice.text.toStdString();
  for (const char* part : c.never)
    EXPECT_FALSE(notice.text.contains(QString::fromUtf8(part))) << notice.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Routes, HandOverNoticeTest,
    testing::Values(HandOverCase{"XdgEmailHandedOver",
                                 {MailRoute::kXdgEmail, "Thunderbird", {}},
                                 {"「ありがとう.mp4」", "Thunderbird", "渡しました",
                                  "添付されていなければフォルダーから添付"},
                                 {"添付しました", "ドラッグ"}},
                    HandOverCase{"PortalNotKnownToAttach",
                                 {MailRoute::kPortal, {}, {}},
                                 {"「ありがとう.mp4」", "メールソフト", "添付されていなければ"},
                                 {"添付しました"}},
                    HandOverCase{"BrowserAttachesNothing",
                                 {MailRoute::kBrowser, "Firefox", {}},
                                 {"Firefox", "添付されていません", "プレビュー",
                                  "「ありがとう.mp4」", "ドラッグ"},
                                 {"添付しました"}},
                    HandOverCase{"FileManagerShowsTheFile",
                                 {MailRoute::kFileManager, {}, {}},
                                 {"ファイルマネージャー", "「ありがとう.mp4」", "添付してください"},
                                 {"添付しました"}},
                    HandOverCase{"FolderOpened",
                                 {MailRoute::kFolder, {}, {}},
                                 {"フォルダー", "「ありがとう.mp4」", "添付してください"},
                                 {"添付しました"}},
                    HandOverCase{"NothingCouldBeDoneSaysWhy",
                                 {MailRoute::kNone, {}, "メールソフトが見つかりません。"},
                                 {"メールソフトが見つかりません。", "「ありがとう.mp4」",
                                  "添付してください"},
                                 {"添付しました"}}),
    [](const testing::TestParamInfo<HandOverCase>& info) { return std::string(info.param.name); });

// ---- the hint line's words ------------------------------------------------------

struct HintCase {
  const char* name;
  MarkMode mode;
  const char* message;
  const char* refusedKey;
  const char* hint;  // the whole line
};
void PrintTo(const HintCase& c, std::ostream* out) {
  *out << c.name;
}

class EditHintTest : public testing::TestWithParam<HintCase> {};

TEST_P(EditHintTest, SaysWhatTheGeneratorWillMakeOfTheMessage) {
  const HintCase& c = GetParam();
  HintInput input;
  input.mode = c.mode;
  input.message = QString::fromUtf8(c.message);
  input.refusedKey = QString::fromUtf8(c.refusedKey);
  input.picture = "/nonexistent/face.bmp";
  EXPECT_EQ(EditHint(input), QString::fromUtf8(c.hint));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, EditHintTest,
    testing::Values(
        HintCase{"EmptyCountsNothing", MarkMode::kMessage, "", "", "0/9文字"},
        HintCase{"FiveOfNine", MarkMode::kMessage, "ありがとう", "", "5/9文字"},
        HintCase{"NineIsTheLimit", MarkMode::kMessage, "あいうえおかきくけ", "", "9/9文字"},
        HintCase{"TenIsTooLong", MarkMode::kMessage, "あいうえおかきくけこ", "",
                 "長すぎます：10文字。使えるのは9文字までです。"},
        HintCase{"OnlyTheFirstWordIsUsed", MarkMode::kMessage, "あい うえ", "",
                 "空白の後ろは使われません。入るのは最初の語「あい」だけです。"},
        HintCase{"IdeographicSpaceIsPartOfTheWord", MarkMode::kMessage, "あ　い", "", "3/9文字"},
        HintCase{"RefusedKeyComesFirst", MarkMode::kMessage, "あい", "「한」は使えない文字です。",
                 "「한」は使えない文字です。2/9文字"},
        HintCase{"StockSaysNothing", MarkMode::kStock, "ありがとう", "", ""}),
    [](const testing::TestParamInfo<HintCase>& info) { return std::string(info.param.name); });

TEST_F(ClipSessionTest, PictureHintTakesARelativeNameInTheWorkFolder) {
  HintInput input;
  input.mode = MarkMode::kBitmap;
  input.picture = "face.png";
  const QString missing = session.Hint(input);
  EXPECT_TRUE(missing.startsWith(QStringLiteral("この画像は使われません：")))
      << missing.toStdString();
  // The same name in the working directory is not the one looked at.
  testsupport::WriteText(start.path() / "face.png", "not a picture either");
  EXPECT_EQ(session.Hint(input), missing);
  input.picture.clear();
  EXPECT_EQ(session.Hint(input), QString());
}

// The edits' state lives in the session: the hint line and what a screen
// reader hears of it follow each change, with no dialog.
TEST_F(ClipSessionTest, HintLineFollowsTheEditsAndSaysOnlyWhatIsNews) {
  std::vector<QString> lines;
  std::vector<QString> said;
  QObject::connect(&session, &ClipSession::HintChanged,
                   [&](const HintNotice& notice) { lines.push_back(notice.text); });
  QObject::connect(&session, &ClipSession::News,
                   [&](const QString& text) { said.push_back(text); });
  const auto told = [&] {
    std::pair<std::vector<QString>, std::vector<QString>> both{lines, said};
    lines.clear();
    said.clear();
    return both;
  };
  using Told = std::pair<std::vector<QString>, std::vector<QString>>;

  session.SetMessage(QStringLiteral("あい"), {});
  EXPECT_EQ(told(), (Told{{QString()}, {}})) << "stock mode counts nothing";
  // The mode's line says what it opens, then its hint line.
  session.SetMode(MarkMode::kMessage);
  EXPECT_EQ(told(),
            (Told{{QStringLiteral("2/9文字")}, {QStringLiteral("文字の欄が使えます。2/9文字")}}));
  // The composition counts as if committed; the same line again is no news.
  session.SetComposition({QStringLiteral("あいう"), {}});
  EXPECT_EQ(told(), (Told{{QStringLiteral("3/9文字")}, {QStringLiteral("3/9文字")}}));
  session.SetMessage(QStringLiteral("あいう"), {});
  EXPECT_EQ(told(), (Told{{QStringLiteral("3/9文字")}, {}}));
  // A refused key is said each time, though the line stays the same.
  const QString refused = QStringLiteral("「한」は使えない文字です。");
  for (int key = 0; key < 2; ++key) {
    session.RefuseKey(refused);
    EXPECT_EQ(told(),
              (Told{{refused + QStringLiteral("3/9文字")}, {refused + QStringLiteral("3/9文字")}}))
        << key;
  }

  // An action's notice with its folder, which the link opens; the edits'
  // line is back once the user goes on.
  MakeClip();
  platform.dialogAnswer = Elsewhere("mine.avi");
  session.Save();
  EXPECT_EQ(session.HintShown().folder, elsewhere.path().string());
  told();
  session.OpenHintFolder();
  EXPECT_EQ(platform.openedFolders, std::vector<std::string>{elsewhere.path().string()});
  session.ShowEditHint();
  EXPECT_EQ(told(),
            (Told{{refused + QStringLiteral("3/9文字")}, {refused + QStringLiteral("3/9文字")}}));
  EXPECT_TRUE(session.HintShown().folder.empty());

  session.SetMode(MarkMode::kBitmap);
  session.SetPictureText(QStringLiteral("face.png"));
  EXPECT_TRUE(session.HintShown().text.startsWith(QStringLiteral("この画像は使われません：")))
      << session.HintShown().text.toStdString();
}

}  // namespace
