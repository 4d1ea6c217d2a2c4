#include "clip_session.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <filesystem>

#include "clip_share.h"
#include "file_names.h"
#include "run_failure.h"

namespace {

// The filters of Save, in the order offered, and what each makes of the
// clip: a copy of the AVI, or an export. The first is the default.
struct SaveFilter {
  const char* label;  // UTF-8
  const char* pattern;
  std::optional<daselexport::ExportFormat> format;
  // A name of another type gets this filter's extension too, not only a bare name.
  bool ownExtensionOnly;
};
const SaveFilter kSaveFilters[] = {
    {"AVIファイル(*.avi)", "*.avi", std::nullopt, true},
    {"MP4 (メール・スマートフォン向け)", "*.mp4", daselexport::ExportFormat::Mp4, false},
    {"WebM", "*.webm", daselexport::ExportFormat::WebM, false},
    {"すべてのファイル(*.*)", "*.*", std::nullopt, false},
};
constexpr int kSaveFilterCount = int(std::size(kSaveFilters));

constexpr const char* kOfferedName = "sample.avi";

// Where the folder of the last save is kept, as the bytes of its name.
constexpr const char* kLastSaveFolderKey = "save/lastFolder";

QSettings UserSettings() {
  const QString name = QCoreApplication::applicationName();
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, name, name);
}

bool IsFolder(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(path, error);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Why the generator must not be started on the clip file at path: a file
// there that is not a regular file, or a link to one, which it would open
// and wait on (a pipe nobody reads) or write into (a device). A link to a
// regular file or to nothing is replaced by the new clip, and so is fine.
std::optional<QString> ClipFileRefusal(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  return QStringLiteral(
             "作業フォルダーの %1 が普通のファイルではない（パイプ、デバイス、フォルダーなど）"
             "ため、動画を作れません。%1 を削除するか名前を変えてから、もう一度「作成」を押して"
             "ください。")
      .arg(QString::fromLatin1(ClipFileName));
}

// What the hint line says of a run ended at its time limit.
QString TimeLimitText(std::chrono::milliseconds limit) {
  return QStringLiteral(
             "作成が%1秒たっても終わらないため、止めました。作業フォルダーの %2、%3、%4、%5 "
             "や顔の画像が普通のファイルか確かめてください。")
      .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count())
      .arg(QString::fromLatin1(ClipFileName), QString::fromLatin1(TemplateFileName),
           QString::fromLatin1(SoundFileName), QString::fromLatin1(FontFileName));
}

}  // namespace

FileDialogRequest SaveDialogRequest() {
  FileDialogRequest request;
  for (const SaveFilter& filter : kSaveFilters)
    request.filters.push_back(
        {QString::fromUtf8(filter.label), {QString::fromLatin1(filter.pattern)}});
  request.defaultExtension = QStringLiteral("avi");
  request.initialName = QString::fromLatin1(kOfferedName);
  return request;
}

SaveTarget ChooseSaveTarget(const ChosenFile& chosen) {
  const int filter = std::clamp(chosen.filter, 0, kSaveFilterCount - 1);
  SaveTarget target{chosen.path, std::nullopt};
  const auto isAvi = [](const std::string& path) {
    return QString::fromStdString(std::filesystem::path(path).extension().string())
               .compare(QStringLiteral(".avi"), Qt::CaseInsensitive) == 0;
  };
  // A bare name gets the filter's extension (Qt's dialog has already added
  // it; another dialog may not have). Under the AVI filter so does a name of
  // any type but the offered ones, so that the clip never goes out under a
  // picture's or a sound's name.
  const bool offeredType = isAvi(target.path) || daselexport::FormatForPath(target.path);
  if (std::filesystem::path(target.path).extension().empty() ||
      (kSaveFilters[filter].ownExtensionOnly && !offeredType))
    target.path.append(1, '.').append(FilterExtension(SaveDialogRequest(), filter).toStdString());
  target.format = daselexport::FormatForPath(target.path);
  if (!target.format && !isAvi(target.path)) target.format = kSaveFilters[filter].format;
  return target;
}

std::optional<QString> ForbiddenSaveTarget(const std::string& path, const std::string& workFolder) {
  const std::filesystem::path target(path);
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  struct stat targetFolder {};
  struct stat work {};
  struct stat existing {};
  const bool inWorkFolder = stat(folder.c_str(), &targetFolder) == 0 &&
                            stat(workFolder.c_str(), &work) == 0 && SameFile(targetFolder, work);
  // A link of that name is replaced, not followed: what matters is the entry.
  const bool exists = lstat(path.c_str(), &existing) == 0;
  std::vector<const char*> own(std::begin(kStockFiles), std::end(kStockFiles));
  own.insert(own.end(), {FontFileName, ClipFileName});
  for (const char* name : own) {
    struct stat file {};
    const bool same = (inWorkFolder && target.filename() == name) ||
                      (exists && lstat(JoinPath(workFolder, name).c_str(), &file) == 0 &&
                       SameFile(existing, file));
    if (same)
      return QStringLiteral(
                 "%1 は作業フォルダーの %2 で、動画を作るのに使うファイルです。ここには保存できませ"
                 "ん。別の名前か別のフォルダーを選んでください。")
          .arg(DisplayName(path), QString::fromLatin1(name));
  }
  return std::nullopt;
}

ModeControls ControlsOfMode(MarkMode mode) {
  switch (mode) {
    case MarkMode::kMessage:
      return {true, false, QStringLiteral("文字の欄が使えます。")};
    case MarkMode::kBitmap:
      return {false, true, QStringLiteral("ファイルの欄と参照が使えます。")};
    case MarkMode::kStock:
      break;
  }
  return {false, false,
          QStringLiteral("ダセルの顔でクリップを作ります。文字とファイルの欄は使えません。")};
}

// Marks the session busy with one piece of work for the object's lifetime.
class ClipSession::BusyScope {
 public:
  BusyScope(ClipSession& session, SessionWork work) : session_(session) { session_.SetWork(work); }
  ~BusyScope() { session_.SetWork(SessionWork::kNone); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  ClipSession& session_;
};

ClipSession::ClipSession(Platform& platform, WorkPlace place)
    : platform_(platform),
      place_(std::move(place)),
      // Made and deleted with the session.
      share_(new ClipShare(platform, ClipPath(), this)) {
  connect(share_, &ClipShare::Alert, this, &ClipSession::Alert);
}

void ClipSession::SetWork(SessionWork work) {
  const bool was = Busy();
  work_ = work;
  if (Busy() != was) emit BusyChanged(Busy());
  TellState();
}

void ClipSession::TellState() {
  if (const SessionState state = State(); state != told_) {
    told_ = state;
    emit StateChanged(state);
  }
}

SessionState ClipSession::State() const {
  const ModeControls controls = ControlsOfMode(mode_);
  const WorkShown shown = work_ == SessionWork::kRun    ? WorkShown::kHoldsInput
                          : work_ == SessionWork::kSend ? WorkShown::kInBackground
                                                        : WorkShown::kNone;
  return {controls.messageEdit, controls.pictureEdits, hasRun_, shown};
}

template <class FileDialog>
auto ClipSession::KeepingWorkingDirectory(FileDialog&& dialog) {
  const std::string saved = platform_.CurrentDirectory();
  auto chosen = dialog();
  platform_.SetCurrentDirectory(saved);
  return chosen;
}

std::optional<std::string> ClipSession::ChoosePicture() {
  // Any picture, BMP files, all files.
  const FileDialogRequest request{PictureFilters(), QStringLiteral("bmp"), QString(),
                                  place_.folder};
  std::optional<std::string> path =
      KeepingWorkingDirectory([&] { return platform_.OpenFileDialog(request); });
  if (path) browsedPath_ = *path;
  return path;
}

std::string ClipSession::PicturePath(const QString& shown) const {
  return shown == DisplayName(browsedPath_) ? browsedPath_ : NameBytes(shown);
}

QString ClipSession::Hint(HintInput input) const {
  input.picture = InWorkFolder(input.picture);
  return EditHint(input);
}

void ClipSession::SetMode(MarkMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  TellState();
  // One line for a reader: what the mode opens, then its hint line.
  hint_ = {EditHintLine(), {}};
  emit HintChanged(hint_);
  emit News(ControlsOfMode(mode_).news + hint_.text, NewsKind::kState);
}

void ClipSession::SetMessage(const QString& text, const MessageComposition& composition) {
  message_ = text;
  SetComposition(composition);
}

void ClipSession::SetComposition(const MessageComposition& composition) {
  composition_ = composition;
  refusedKey_.clear();
  ShowEditHint();
}

void ClipSession::RefuseKey(const QString& reason) {
  refusedKey_ = reason;
  ShowEditHint();
}

void ClipSession::SetPictureText(const QString& shown) {
  pictureShown_ = shown;
  ShowEditHint();
}

void ClipSession::ShowStartHint() {
  ShowEditHint();
  if (!place_.notice.isEmpty()) ShowHint({place_.notice, {}});
}

void ClipSession::ShowEditHint() {
  ShowHint({EditHintLine(), {}});
}

QString ClipSession::EditHintLine() const {
  HintInput input;
  input.mode = mode_;
  if (mode_ == MarkMode::kMessage) {
    // Counting the input method's composition as if committed.
    input.message = composition_.composed.value_or(message_);
    input.refusedKey = refusedKey_;
    input.compositionWarning = composition_.warning;
  } else if (mode_ == MarkMode::kBitmap) {
    input.picture = PicturePath(pictureShown_);
  }
  return Hint(input);
}

void ClipSession::ShowHint(const HintNotice& next) {
  const std::optional<QString> news = HintNews(hint_, next, !refusedKey_.isEmpty());
  hint_ = next;
  emit HintChanged(hint_);
  // The edits' line as it stands; a refused key and an action's notice
  // (which names its folder) are events.
  const NewsKind kind =
      hint_.folder.empty() && refusedKey_.isEmpty() ? NewsKind::kState : NewsKind::kEvent;
  if (news) emit News(*news, kind);
}

void ClipSession::OpenHintFolder() const {
  if (!hint_.folder.empty()) platform_.OpenFolder(hint_.folder);
}

std::string ClipSession::ClipPath() const {
  return JoinPath(place_.folder, ClipFileName);
}

bool ClipSession::HasClip() const {
  std::error_code error;
  return std::filesystem::is_regular_file(ClipPath(), error);
}

std::string ClipSession::InWorkFolder(const std::string& path) const {
  if (path.empty() || path.front() == '/') return path;
  return JoinPath(place_.folder, path);
}

FaceForRun ClipSession::PrepareFace(const std::string& path) const {
  const std::string inWorkFolder = InWorkFolder(path);
  FaceForRun face = ::PrepareFace(inWorkFolder, place_.folder);
  // Taken as it is: its name goes over as given, to the generator in the work folder.
  if (face.path == inWorkFolder) face.path = path;
  return face;
}

void ClipSession::Create(MarkMode mode, const QString& message, const std::string& picturePath) {
  if (Busy()) return;
  std::string face = picturePath;
  // A picture that is not a BMP the generator reads is converted for it; one
  // that cannot be read makes no clip.
  if (mode == MarkMode::kBitmap) {
    const FaceForRun prepared = PrepareFace(picturePath);
    if (!prepared.problem.isEmpty()) {
      emit Alert({prepared.problem, {}});
      return;
    }
    face = prepared.path;
  }
  Run(mode, message, face);
}

RunOutcome ClipSession::Run(MarkMode mode, const QString& message, const std::string& facePath) {
  RunOutcome outcome;
  if (Busy() || ended_) return outcome;
  std::optional<std::vector<std::string>> args = GeneratorArguments(mode, message, facePath);
  if (!args) {
    outcome.notice = Notice{QStringLiteral("文字列に使えない文字があります"), {}};
  } else if (std::optional<QString> refused = ClipFileRefusal(ClipPath())) {
    outcome.notice = Notice{*refused, {}};
    args.reset();
  } else {
    const BusyScope busy(*this, SessionWork::kRun);
    // Lets go of temp.avi, which the generator is about to write.
    emit ReleaseClip();
    runStop_ = std::stop_source();
    const ProcessResult run = platform_.RunProcess(GeneratorName, *args, place_.folder,
                                                   runTimeLimit_, runStop_.get_token());
    // Ended as the window closes: nothing is shown any more.
    if (run.stopped == ProcessStop::kAsked) return outcome;
    if (!run.started) {
      outcome.notice = Notice{QStringLiteral("エラー"), {}};
    } else {
      outcome.started = true;
      hasRun_ = true;
      if (run.stopped == ProcessStop::kTimeLimit) {
        outcome.notice = Notice{TimeLimitText(runTimeLimit_), {}};
        outcome.timedOut = true;
      } else if (run.exitCode != 0) {
        const FailureExplanation failure = ExplainFailure(run);
        outcome.notice = Notice{failure.text, failure.detail};
      }
    }
  }
  // A new clip: mail, drag and copy export it anew, under its message's name.
  if (outcome.started && !outcome.notice) {
    share_->NewClip(mode == MarkMode::kMessage ? MessageWordsOf(message).value(0) : QString());
    sent_.reset();
  }
  // The clip in temp.avi is on show again whatever became of the run: the
  // new one, or after a failure the last one made, which Save copies.
  if (args) emit ClipChanged();
  if (outcome.started && !outcome.notice)
    emit News(QStringLiteral("クリップを作成しました。再生、保存、メールで送るが使えます。"),
              NewsKind::kEvent);
  // A run that was ended is said on the line, and the dialog is usable at once.
  if (outcome.timedOut)
    ShowHint({outcome.notice->text, {}});
  else if (outcome.notice)
    emit Alert(*outcome.notice);
  return outcome;
}

void ClipSession::EndWork() {
  ended_ = true;
  runStop_.request_stop();
  platform_.EndDrag();
}

std::string ClipSession::SaveFolder() const {
  if (!place_.perUser) return place_.folder;
  const std::string last =
      UserSettings().value(QLatin1String(kLastSaveFolderKey)).toByteArray().toStdString();
  if (IsFolder(last)) return last;
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (!videos.isEmpty() && QDir().mkpath(videos)) return NameBytes(videos);
  return NameBytes(QDir::homePath());
}

SaveOutcome ClipSession::Save() {
  if (Busy()) return {};
  SaveOutcome outcome;
  {
    const BusyScope busy(*this, SessionWork::kSave);
    outcome = SaveNow();
  }
  if (!outcome.savedTo.empty()) ShowHint(SavedNotice(outcome.savedTo));
  if (outcome.notice) emit Alert(*outcome.notice);
  return outcome;
}

SaveOutcome ClipSession::SaveNow() {
  if (!HasClip())
    return {{},
            Notice{QStringLiteral("まだ保存できる動画がありません。先に「作成」で動画を作ってくださ"
                                  "い。"),
                   {}}};

  FileDialogRequest request = SaveDialogRequest();
  request.folder = SaveFolder();
  std::optional<ChosenFile> chosen =
      KeepingWorkingDirectory([&] { return platform_.SaveFileDialog(request); });
  if (!chosen) return {};

  const SaveTarget target = ChooseSaveTarget(*chosen);
  if (std::optional<QString> forbidden = ForbiddenSaveTarget(target.path, place_.folder))
    return {{}, Notice{*forbidden, {}}};
  // The dialog asked before replacing the name it returned; a file under the
  // name that the extension made is asked about here.
  std::error_code error;
  if (target.path != chosen->path &&
      std::filesystem::symlink_status(target.path, error).type() !=
          std::filesystem::file_type::not_found &&
      !error &&
      !platform_.Confirm(
          QStringLiteral("%1 は既にあります。置き換えますか?").arg(DisplayName(target.path)),
          QStringLiteral("保存")))
    return {};
  const QString failed = QStringLiteral("%1 に保存できませんでした").arg(DisplayName(target.path));
  if (!target.format) {
    if (const std::optional<std::string> why = platform_.CopyFile(ClipPath(), target.path))
      return {{}, Notice{failed, QString::fromStdString(*why)}};
  } else {
    const daselexport::ExportResult result =
        platform_.ExportClip(ClipPath(), target.path, *target.format);
    switch (result.status) {
      case daselexport::ExportStatus::Done:
        break;
      case daselexport::ExportStatus::Cancelled:
        return {
            {},
            Notice{QStringLiteral("%1 への保存を中止しました").arg(DisplayName(target.path)), {}}};
      case daselexport::ExportStatus::Failed:
        return {{}, Notice{failed, QString::fromUtf8(result.message)}};
    }
  }
  if (place_.perUser) {
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::absolute(target.path, error).parent_path();
    if (!error)
      UserSettings().setValue(QLatin1String(kLastSaveFolderKey),
                              QByteArray::fromStdString(folder.string()));
  }
  return {target.path, std::nullopt};
}

void ClipSession::Send() {
  if (Busy()) return;
  // The clip on show is in a compose window already, however long its mail
  // program took to show it: a second one only for a user who asks for it.
  if (sent_ && !platform_.Confirm(SendAgainQuestion(sent_->file, sent_->handOver),
                                  QStringLiteral("メールで送る")))
    return;
  SetWork(SessionWork::kSend);
  const SharedFile shared = share_->Export();
  switch (shared.status) {
    case daselexport::ExportStatus::Done:
      break;
    case daselexport::ExportStatus::Cancelled:
      SetWork(SessionWork::kNone);
      emit Alert({QStringLiteral("メールで送るのを中止しました"), {}});
      return;
    case daselexport::ExportStatus::Failed:
      SetWork(SessionWork::kNone);
      emit Alert({QStringLiteral("メールに添付するファイルを作れませんでした"),
                  QString::fromUtf8(shared.message)});
      return;
  }
  // Busy until the mail program has been asked: a second click opens no
  // second message.
  const QPointer<ClipSession> self(this);
  const std::string file = shared.path;
  platform_.ComposeMail(file, share_->Subject(), [self, file](const MailHandOver& handOver) {
    if (self) self->HandedOver(file, handOver);
  });
}

void ClipSession::HandedOver(const std::string& file, const MailHandOver& handOver) {
  if (work_ != SessionWork::kSend) return;  // told once only
  SetWork(SessionWork::kNone);
  // After a hand-over that opened no compose window, the next click tries
  // again without a question.
  if (OpensAComposer(handOver.route))
    sent_ = SentClip{file, handOver};
  else if (handOver.route != MailRoute::kBrowser)
    sent_.reset();
  ShowHint(HandOverNotice(file, handOver));
}
