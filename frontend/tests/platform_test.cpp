// The real platform's helpers: program lookup, replacing copy, filters and
// the file dialogs.
#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <stop_token>

#include "clip_session.h"
#include "clipfile/pending_file.h"
#include "dialog_test_support.h"
#include "file_copy.h"
#include "file_dialogs.h"
#include "portal_file_chooser.h"
#include "process_runner.h"
#include "qt_platform.h"
#include "single_window.h"

namespace {

namespace fs = std::filesystem;

void MakeProgram(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  testsupport::WriteText(path, "#!/bin/sh\n");
  chmod(path.c_str(), 0755);
}

// The generator comes from the program's own folder, then from PATH's
// absolute folders; a program planted in the working folder never runs,
// whether PATH names it as "." or as an empty entry.
TEST(LocateProgramTest, SearchesOwnFolderThenPathNeverTheWorkingFolder) {
  testsupport::ScratchDir dir;
  const std::string own = (dir / "own").string(), work = (dir / "work").string(),
                    p1 = (dir / "p1").string(), p2 = (dir / "p2").string();
  for (const std::string& folder : {own, work, p1, p2}) fs::create_directories(folder);
  testsupport::WorkingDir in_dir{work};
  const std::string path = ".::" + p1 + ":" + p2;

  MakeProgram(work + "/daselvideo");
  EXPECT_EQ(LocateProgram("daselvideo", own, path), std::nullopt);
  MakeProgram(p2 + "/daselvideo");
  EXPECT_EQ(LocateProgram("daselvideo", own, path), p2 + "/daselvideo");
  MakeProgram(p1 + "/daselvideo");
  EXPECT_EQ(LocateProgram("daselvideo", own, path), p1 + "/daselvideo");
  MakeProgram(own + "/daselvideo");
  EXPECT_EQ(LocateProgram("daselvideo", own, path), own + "/daselvideo");
  // The working folder is used when it is the program's own.
  EXPECT_EQ(LocateProgram("daselvideo", work, path), work + "/daselvideo");

  // Not executable, or a folder: passed over.
  chmod((own + "/daselvideo").c_str(), 0644);
  EXPECT_EQ(LocateProgram("daselvideo", own, path), p1 + "/daselvideo");
  fs::remove(own + "/daselvideo");
  fs::create_directory(own + "/daselvideo");
  EXPECT_EQ(LocateProgram("daselvideo", own, path), p1 + "/daselvideo");
}

TEST(CopyFileReplacingTest, ReplacesTheTargetOrLeavesItAsItWas) {
  testsupport::ScratchDir dir;
  testsupport::WorkingDir in_dir{dir.path()};
  testsupport::WriteText("source", std::string("clip\0bytes", 10));
  testsupport::WriteText("target", "old");

  EXPECT_EQ(CopyFileReplacing("source", "target"), std::nullopt);
  EXPECT_EQ(testsupport::ReadText("target"), std::string("clip\0bytes", 10));
  // A new file's usual mode: 0666 less the umask, which is left as it was.
  const mode_t mask = umask(027);
  EXPECT_EQ(CopyFileReplacing("source", (dir / "new").string()), std::nullopt);
  EXPECT_EQ(umask(mask), 027u);
  EXPECT_EQ(testsupport::ReadText("new"), testsupport::ReadText("source"));
  struct stat st {};
  ASSERT_EQ(stat("new", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Each failure says why, in the system's words, and keeps the target.
  testsupport::WriteText("target", "old");
  fs::create_directory("folder");
  const struct {
    const char* from;
    std::string to;
    const char* reason;
  } failures[] = {
      {"missing", "target", "No such file or directory"},
      {"source", (dir / "no/such/folder/target").string(), "does not exist"},
      {"source", "folder", "Is a directory"},
      {"folder", "target", "not a regular file"},
  };
  for (const auto& f : failures) {
    const std::optional<std::string> why = CopyFileReplacing(f.from, f.to);
    ASSERT_TRUE(why.has_value()) << f.from << " to " << f.to;
    EXPECT_NE(why->find(f.reason), std::string::npos) << *why;
  }
  EXPECT_EQ(testsupport::ReadText("target"), "old");
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path().string())) ++entries;
  EXPECT_EQ(entries, 4);  // source, target, new, folder
}

// A private file replaced by Save stays private, and every name the folder
// takes can be saved to.
TEST(CopyFileReplacingTest, KeepsThePermissionsAndTakesTheLongestNames) {
  testsupport::ScratchDir dir;
  testsupport::WorkingDir in_dir{dir.path()};
  testsupport::WriteText("source", "clip");
  testsupport::WriteText("private.avi", "old");
  fs::permissions("private.avi", fs::perms(0600));
  EXPECT_EQ(CopyFileReplacing("source", "private.avi"), std::nullopt);
  EXPECT_EQ(fs::status("private.avi").permissions(), fs::perms(0600));
  EXPECT_EQ(testsupport::ReadText("private.avi"), "clip");

  std::string kana80;
  for (int i = 0; i < 80; ++i) kana80 += "\xE3\x81\x82";  // あ
  for (const std::string& name :
       {kana80 + ".avi", std::string(246, 'n') + ".avi", std::string(251, 'n') + ".avi"}) {
    EXPECT_EQ(CopyFileReplacing("source", name), std::nullopt) << name.size();
    EXPECT_EQ(testsupport::ReadText(name), "clip") << name.size();
  }
}

// Another user who may write in the folder swaps the copy's new file for a
// link to a file of the victim's before it is renamed: the copy fails with
// the reason, and the target, the linked file and the link are left alone.
TEST(CopyFileReplacingTest, NewFileSwappedWhileWrittenFailsAndLeavesEveryFileAlone) {
  testsupport::ScratchDir dir;
  testsupport::WorkingDir in_dir{dir.path()};
  testsupport::WriteText("source", "clip");
  testsupport::WriteText("out.avi", "old");
  testsupport::WriteText("important.txt", "keep");
  fs::path swapped;
  PendingFile::SetBeforeRenameForTesting([&](const fs::path& temporary) {
    swapped = fs::absolute(temporary);
    fs::create_symlink(dir / "important.txt", "intruder");
    fs::rename("intruder", temporary);
  });
  const std::optional<std::string> why = CopyFileReplacing("source", "out.avi");
  PendingFile::SetBeforeRenameForTesting({});
  ASSERT_TRUE(why.has_value());
  EXPECT_NE(why->find("replaced by another file"), std::string::npos) << *why;
  EXPECT_EQ(testsupport::ReadText("out.avi"), "old");
  EXPECT_FALSE(fs::is_symlink("out.avi"));
  EXPECT_EQ(testsupport::ReadText("important.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(swapped));
}

// Qt reads an entry's patterns from the parentheses at its end.
TEST(QtNameFilterTest, LabelEndsInItsPatterns) {
  struct Case {
    FileFilter filter;
    const char* qt;
  };
  const Case cases[] = {
      {{QStringLiteral("AVIファイル(*.avi)"), {QStringLiteral("*.avi")}}, "AVIファイル(*.avi)"},
      {{QStringLiteral("MP4 (メール向け)"), {QStringLiteral("*.mp4")}}, "MP4 (メール向け) (*.mp4)"},
      {{QStringLiteral("Pictures"), {QStringLiteral("*.bmp"), QStringLiteral("*.dib")}},
       "Pictures (*.bmp *.dib)"},
  };
  for (const Case& c : cases) EXPECT_EQ(QtNameFilter(c.filter), QString::fromUtf8(c.qt)) << c.qt;
}

// What the desktop's chooser is given: Save's types, each pattern matching
// a name whatever its case (GTK's and KDE's globs take brackets), and the
// all-files entry every name; the type it says was chosen found by its label.
TEST(PortalFileChooserTest, TypesMatchAnyCaseAndAreFoundByTheirLabel) {
  const FileDialogRequest save = SaveDialogRequest();
  const std::vector<PortalFilter> filters = PortalFilters(save.filters);
  ASSERT_EQ(filters.size(), save.filters.size());
  struct Case {
    int filter;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {0, "mine.avi", true}, {0, "MINE.AVI", true}, {0, "mine.avi.bmp", false},
      {0, "mineavi", false}, {1, "Mail.Mp4", true}, {3, "README", true},
      {3, "mine.avi", true},
  };
  for (const Case& c : cases) {
    const PortalFilter& filter = filters[std::size_t(c.filter)];
    EXPECT_EQ(filter.label, save.filters[std::size_t(c.filter)].label);
    bool matched = false;
    for (const QString& glob : filter.globs)
      matched = matched || fnmatch(glob.toUtf8().constData(), c.name, 0) == 0;
    EXPECT_EQ(matched, c.matches) << c.name << " under " << filter.label.toStdString();
  }
  EXPECT_EQ(PortalFilterIndex(save.filters, save.filters[1].label), 1);
  EXPECT_EQ(PortalFilterIndex(save.filters, QStringLiteral("unknown")), 0);
}

// What the chooser returned, taken or refused with why: a local file by its
// name's own bytes; a place that is no local folder; and a name in the
// document portal's folder, which hides where a save would really go.
TEST(PortalFileChooserTest, ReturnedUriIsALocalFileOrRefused) {
  struct Case {
    const char* name;
    const char* uri;
    bool saving;
    const char* path;     // the file taken, or
    const char* refusal;  // a word of why it is not
  };
  const std::string documents = "/run/user/1000/doc";
  const Case cases[] = {
      {"LocalFile", "file:///home/u/a%20b/mine.avi", true, "/home/u/a b/mine.avi", nullptr},
      {"NameNotUtf8", "file:///home/u/%83%5C.avi", true, "/home/u/\x83\x5c.avi", nullptr},
      {"RemoteFolderWhenSaving", "sftp://host/home/u/mine.avi", true, nullptr, "保存できません"},
      {"RemoteFileWhenOpening", "smb://host/share/face.bmp", false, nullptr, "開けません"},
      {"FileOnAnotherHost", "file://other/home/u/mine.avi", true, nullptr, "保存できません"},
      {"DocumentPortalWhenSaving", "file:///run/user/1000/doc/1a2b/mine.avi", true, nullptr,
       "ドキュメントポータル"},
      {"DocumentPortalWhenOpening", "file:///run/user/1000/doc/1a2b/face.bmp", false,
       "/run/user/1000/doc/1a2b/face.bmp", nullptr},
      {"FolderBesideTheDocumentPortals", "file:///run/user/1000/docs/mine.avi", true,
       "/run/user/1000/docs/mine.avi", nullptr},
  };
  for (const Case& c : cases) {
    const PortalFile file = PortalChosenFile(QString::fromLatin1(c.uri), documents, c.saving);
    if (c.path) {
      EXPECT_EQ(file.path, c.path) << c.name;
      EXPECT_TRUE(file.refusal.isEmpty()) << c.name << ": " << file.refusal.toStdString();
    } else {
      EXPECT_TRUE(file.path.empty()) << c.name;
      EXPECT_TRUE(file.refusal.contains(QString::fromUtf8(c.refusal)))
          << c.name << ": " << file.refusal.toStdString();
    }
  }
}

// Which dialog shows: Qt's when the user says so or there is no chooser; the
// desktop's where its portal opens in the folder asked for, or at the user's
// word on an older one.
TEST(PortalFileChooserTest, DialogFollowsTheUsersChoiceAndThePortalsVersion) {
  struct Case {
    const char* choice;
    unsigned version;
    FileDialogKind kind;
  };
  const Case cases[] = {
      {"", 0, FileDialogKind::kQt},       {"", 3, FileDialogKind::kQt},
      {"", 4, FileDialogKind::kPortal},   {"", 5, FileDialogKind::kPortal},
      {"qt", 5, FileDialogKind::kQt},     {"portal", 3, FileDialogKind::kPortal},
      {"portal", 0, FileDialogKind::kQt}, {"other", 4, FileDialogKind::kPortal},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FileDialogKindFor(QString::fromLatin1(c.choice), c.version), c.kind)
        << "\"" << c.choice << "\" with version " << c.version;
}

// Drives Qt's own save dialog: a typed name gets the default extension, and
// an existing file is only replaced after a question.
TEST(FileDialogTest, SaveDialogOffersTheNameAddsTheExtensionAndAsksBeforeReplacing) {
  testsupport::ScratchDir dir;
  testsupport::WorkingDir in_dir{dir.path()};
  QtPlatform platform;
  const FileDialogRequest request{
      {{QStringLiteral("AVIファイル(*.avi)"), {QStringLiteral("*.avi")}},
       {QStringLiteral("すべてのファイル(*.*)"), {QStringLiteral("*.*")}}},
      QStringLiteral("avi"),
      QStringLiteral("sample.avi"),
      {}};

  QString offered;
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    offered = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText("clip");
    static_cast<QDialog*>(dialog)->accept();
  });
  EXPECT_EQ(platform.SaveFileDialog(request)->path, (dir / "clip.avi").string());
  EXPECT_EQ(offered, QStringLiteral("sample.avi"));

  testsupport::WriteText("clip.avi", "existing");
  bool asked = false;
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText("clip.avi");
    WhenModal<QMessageBox>([&](QMessageBox* box) {
      asked = true;
      box->button(QMessageBox::No)->click();
      // Refused: the save dialog stays; cancel it.
      WhenModal<QFileDialog>([](QFileDialog* again) { again->reject(); });
    });
    static_cast<QDialog*>(dialog)->accept();
  });
  EXPECT_EQ(platform.SaveFileDialog(request), std::nullopt);
  EXPECT_TRUE(asked);

  // A request that names a folder opens there, not in the working directory.
  testsupport::ScratchDir videos;
  FileDialogRequest inVideos = request;
  inVideos.folder = videos.path().string();
  WhenModal<QFileDialog>([](QFileDialog* dialog) { static_cast<QDialog*>(dialog)->accept(); });
  EXPECT_EQ(platform.SaveFileDialog(inVideos)->path, (videos / "sample.avi").string());
}

// Choosing another filter, as the user does in the dialog's type list,
// changes the extension a bare name gets, and the answer says which it was.
TEST(FileDialogTest, SaveDialogAddsTheChosenFiltersExtension) {
  testsupport::ScratchDir dir;
  testsupport::WorkingDir in_dir{dir.path()};
  QtPlatform platform;
  const FileDialogRequest request = SaveDialogRequest();
  struct Case {
    int filter;
    const char* saved;
  };
  for (const Case& c : {Case{1, "mail.mp4"}, Case{2, "mail.webm"}, Case{3, "mail.avi"}}) {
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
      auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
      types->setCurrentIndex(c.filter);
      emit types->activated(c.filter);
      emit types->textActivated(types->currentText());
      dialog->findChild<QLineEdit*>("fileNameEdit")->setText("mail");
      static_cast<QDialog*>(dialog)->accept();
    });
    const std::optional<ChosenFile> chosen = platform.SaveFileDialog(request);
    ASSERT_TRUE(chosen) << c.saved;
    EXPECT_EQ(chosen->path, (dir / c.saved).string());
    EXPECT_EQ(chosen->filter, c.filter) << c.saved;
  }
}

TEST(FileDialogTest, OpenDialogTakesANameWhoseFolderExists) {
  testsupport::ScratchDir dir;
  testsupport::WorkingDir in_dir{dir.path()};
  QtPlatform platform;
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText("notyet");
    static_cast<QDialog*>(dialog)->accept();
  });
  const FileDialogRequest request{
      {{QStringLiteral("BMPファイル(*.bmp)"), {QStringLiteral("*.bmp")}},
       {QStringLiteral("すべてのファイル(*.*)"), {QStringLiteral("*.*")}}},
      QStringLiteral("bmp"),
      QString(),
      {}};
  EXPECT_EQ(platform.OpenFileDialog(request), (dir / "notyet.bmp").string());

  // A file whose name is not UTF-8 (Shift_JIS 顔.bmp), which Qt shows with
  // replacement characters: the chosen path is its real bytes.
  const std::string odd = "\x8a\xe7.bmp";
  testsupport::WriteText(odd, "BM");
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    dialog->findChild<QLineEdit*>("fileNameEdit")
        ->setText(QFile::decodeName(QByteArray::fromStdString(odd)));
    static_cast<QDialog*>(dialog)->accept();
  });
  EXPECT_EQ(platform.OpenFileDialog(request), (dir / odd).string());
  fs::remove(odd);  // Qt cannot remove what it cannot name
}

}  // namespace

namespace {

// How a child ends, and what the wait then reports.
struct ChildCase {
  const char* name;
  const char* script;  // run by /bin/sh -c
  int exitCode;
  const char* output;
};

void PrintTo(const ChildCase& c, std::ostream* out) {
  *out << c.name;
}

class SpawnAndWaitTest : public testing::TestWithParam<ChildCase> {};

TEST_P(SpawnAndWaitTest, ReportsTheChildsStatusAndOutputOnceItHasEnded) {
  const ChildCase& c = GetParam();
  const ProcessResult run =
      SpawnAndWait("/bin/sh", {"sh", "-c", c.script}, "", std::chrono::seconds(60), {});
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(run.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Children, SpawnAndWaitTest,
    testing::Values(ChildCase{"PrintsAndFails", "echo 'Error:x'; exit 1", 1, "Error:x\n"},
                    // The end of the output is not the end of the child.
                    ChildCase{"ClosesItsOutputAndRunsOn", "echo early; exec >&-; sleep 0.3; exit 3",
                              3, "early\n"},
                    // Nor is the end of the child the end of the output: a process it
                    // left behind may hold the pipe, and the wait does not wait for that.
                    ChildCase{"LeavesAProcessHoldingItsOutput",
                              "echo done; (sleep 5 2>/dev/null &); exit 4", 4, "done\n"},
                    ChildCase{"IsKilled", "kill -9 $$", 128 + 9, ""}),
    [](const testing::TestParamInfo<ChildCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The start that holds nothing up: it returns while the child runs, the
// event loop (and user input with it) goes on, and the child's end comes
// from the loop once.
TEST(StartProcessTest, ReturnsAtOnceAndReportsTheEndFromTheEventLoop) {
  std::vector<ProcessResult> ended;
  QElapsedTimer took;
  took.start();
  ASSERT_TRUE(StartProcess("/bin/sh", {"sh", "-c", "sleep 0.5; echo late; exit 5"}, "",
                           ChildOutput::kCollect,
                           [&](const ProcessResult& result) { ended.push_back(result); }));
  EXPECT_LT(took.elapsed(), 400);
  EXPECT_TRUE(ended.empty());
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.empty(); }, 5000));
  EXPECT_GE(ticks, 10) << "the loop stood still while the child ran";
  QTest::qWait(50);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(ended[0].started);
  EXPECT_EQ(ended[0].exitCode, 5);
  EXPECT_EQ(ended[0].output, "late\n");

  // A discarded child writes nothing on this program's standard error; a
  // collected one still may.
  testsupport::ScratchDir record;
  const fs::path errors = record / "stderr.txt";
  const int saved = dup(STDERR_FILENO);
  const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, STDERR_FILENO);
  close(file);
  for (const ChildOutput output : {ChildOutput::kDiscard, ChildOutput::kCollect}) {
    const char* word = output == ChildOutput::kDiscard ? "discarded" : "collected";
    ASSERT_TRUE(StartProcess("/bin/sh", {"sh", "-c", std::string("echo ") + word + " >&2"}, "",
                             output,
                             [&](const ProcessResult& result) { ended.push_back(result); }));
  }
  const bool bothEnded = QTest::qWaitFor([&] { return ended.size() == 3; }, 10000);
  dup2(saved, STDERR_FILENO);
  close(saved);
  ASSERT_TRUE(bothEnded);
  EXPECT_EQ(testsupport::ReadText(errors), "collected\n");
  ended.resize(1);

  EXPECT_FALSE(StartProcess("/nonexistent/program", {"program"}, "", ChildOutput::kDiscard,
                            [&](const ProcessResult& result) { ended.push_back(result); }));
  QTest::qWait(50);
  EXPECT_EQ(ended.size(), 1u) << "a start that failed reported an end";
}

// Programs of the desktop come from PATH's absolute folders only, never
// from the working folder that an empty or relative entry names.
TEST(FindInPathTest, TakesOnlyAbsoluteFolders) {
  testsupport::ScratchDir work;
  testsupport::WorkingDir in_work{work.path()};
  testsupport::ScratchDir bin;
  for (const fs::path& folder : {work.path(), bin.path()}) {
    testsupport::WriteText(folder / "xdg-email", "#!/bin/sh\n");
    fs::permissions(folder / "xdg-email", fs::perms::owner_all);
  }
  EXPECT_EQ(FindInPath("xdg-email", ":.:" + bin.path().string()), (bin / "xdg-email").string());
  EXPECT_EQ(FindInPath("xdg-email", "::."), std::nullopt);
  EXPECT_EQ(FindInPath("./xdg-email", bin.path().string()), std::nullopt);
}

}  // namespace

namespace {

// ---- runs that end: at their time limit, when asked, with their program ----

// How a waited-for run is ended before it ends by itself.
struct EndCase {
  const char* name;
  std::chrono::milliseconds limit;
  int askAfterMs;  // -1: never asked
  ProcessStop stopped;
};

void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.name;
}

class EndedRunTest : public testing::TestWithParam<EndCase> {};

// The child and what it started go together, at once; the wait then returns
// and says why.
TEST_P(EndedRunTest, EndsTheChildAndWhatItStartedAndSaysWhy) {
  const EndCase& c = GetParam();
  testsupport::ScratchDir work;
  std::stop_source stop;
  if (c.askAfterMs >= 0) QTimer::singleShot(c.askAfterMs, [&] { stop.request_stop(); });
  QElapsedTimer took;
  took.start();
  const ProcessResult run =
      SpawnAndWait("/bin/sh", {"sh", "-c", "echo started; sleep 60 & sleep 60; echo never"},
                   work.path().string(), c.limit, stop.get_token());
  EXPECT_LT(took.elapsed(), 10000);
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.stopped, c.stopped);
  EXPECT_EQ(run.exitCode, 128 + SIGKILL);
  EXPECT_EQ(run.output, "started\n");
  EXPECT_TRUE(QTest::qWaitFor([&] { return ProcessesIn(work.path().string()).empty(); }, 5000))
      << "a process of the run is left";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EndedRunTest,
    testing::Values(EndCase{"PastItsTimeLimit", std::chrono::milliseconds(300), -1,
                            ProcessStop::kTimeLimit},
                    EndCase{"AskedToStop", std::chrono::seconds(60), 300, ProcessStop::kAsked}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// The generator waited for goes with the program that waits, however it
// ends: here killed, which runs no code of its own.
TEST(EndedRunDeathTest, ChildIsKilledWithTheProgramThatWaitsForIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The waiting program is this test again, started anew: it finds the
  // folder in the environment.
  static constexpr char kFolder[] = "KORVAT_TEST_TIED_RUN_FOLDER";
  std::optional<testsupport::ScratchDir> work;
  if (!qEnvironmentVariableIsSet(kFolder)) {
    work.emplace();
    qputenv(kFolder, QByteArray::fromStdString(work->path().string()));
  }
  const std::string folder = qgetenv(kFolder).toStdString();
  // The child kills the program that waits for it, then waits itself.
  EXPECT_EXIT(SpawnAndWait("/bin/sh", {"sh", "-c", "kill -9 $PPID; exec sleep 60"}, folder,
                           std::chrono::seconds(60), {}),
              testing::KilledBySignal(SIGKILL), "");
  qunsetenv(kFolder);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ProcessesIn(folder).empty(); }, 5000))
      << "the child outlived the program that waited for it";
}

// ---- the lock of a work folder ----

// What can lie under the lock's name that no lock of the program is.
struct NotALockCase {
  const char* name;
  std::function<void(const fs::path& lock, const fs::path& elsewhere)> make;
  const char* said;
};

void PrintTo(const NotALockCase& c, std::ostream* out) {
  *out << c.name;
}

class NotALockTest : public testing::TestWithParam<NotALockCase> {};

// Named at once for what it is, and never read: a pipe's read would wait for
// good before any window shows.
TEST_P(NotALockTest, IsRefusedAtOnceForWhatItIs) {
  const NotALockCase& c = GetParam();
  testsupport::ScratchDir work;
  testsupport::ScratchDir elsewhere;
  testsupport::WorkingDir in_work{work.path()};
  ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  const fs::path lock = work / ".korvatmail.lock";
  c.make(lock, elsewhere.path());
  std::string reason;
  QElapsedTimer took;
  SingleWindow::Claim claim = SingleWindow::Claim::kOwner;
  qint64 elapsed = 0;
  {
    // Should the start read a pipe after all, the test fails rather than hangs.
    const PipeRescue rescue({lock.string(), (elsewhere / "pipe").string()});
    took.start();
    SingleWindow single(work.path().string(), {});
    claim = single.Take();
    elapsed = took.elapsed();
    reason = single.Reason();
  }
  EXPECT_EQ(claim, SingleWindow::Claim::kRefused);
  EXPECT_LT(elapsed, 1000);
  EXPECT_NE(reason.find(c.said), std::string::npos) << reason;
  EXPECT_NE(reason.find(".korvatmail.lock"), std::string::npos) << reason;
  EXPECT_TRUE(fs::exists(fs::symlink_status(lock))) << "left for the user to remove";
}

INSTANTIATE_TEST_SUITE_P(
    Names, NotALockTest,
    testing::Values(NotALockCase{"NamedPipe",
                                 [](const fs::path& lock, const fs::path&) {
                                   ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
                                 },
                                 "a named pipe"},
                    NotALockCase{
                        "Folder",
                        [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
                        "a folder"},
                    NotALockCase{"LinkToAPipe",
                                 [](const fs::path& lock, const fs::path& elsewhere) {
                                   ASSERT_EQ(mkfifo((elsewhere / "pipe").c_str(), 0600), 0);
                                   fs::create_symlink(elsewhere / "pipe", lock);
                                 },
                                 "a symbolic link"}),
    [](const testing::TestParamInfo<NotALockCase>& info) { return std::string(info.param.name); });

}  // namespace
