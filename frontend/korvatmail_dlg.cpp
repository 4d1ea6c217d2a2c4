#include "korvatmail_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string_view>

#include "clip_share.h"
#include "clipfile/clip_format.h"
#include "clipfile/contract.h"
#include "dialog_access.h"
#include "dialog_template.h"
#include "face_picture.h"
#include "file_names.h"
#include "font_provision.h"
#include "generator_command.h"
#include "mail_send.h"
#include "message_edit.h"
#include "run_failure.h"

namespace {

// The generator takes a message of at most this many characters.
constexpr int kMessageCharacters = int(MaxMessageUnits);

// The filters of Save, in the order offered, and what each makes of the clip:
// a copy of the AVI, or an export. The first is the default.
struct SaveFilter {
  const char* text;
  const char* pattern;
  std::optional<daselexport::ExportFormat> format;
};
const SaveFilter kSaveFilters[] = {
    {"AVIファイル(*.avi)", "*.avi", std::nullopt},
    {"MP4 (メール・スマートフォン向け)", "*.mp4", daselexport::ExportFormat::Mp4},
    {"WebM", "*.webm", daselexport::ExportFormat::WebM},
    {"すべてのファイル(*.*)", "*.*", std::nullopt},
};
constexpr int kSaveFilterCount = int(std::size(kSaveFilters));

FileDialogRequest SaveRequest() {
  QString filter;
  for (const SaveFilter& f : kSaveFilters)
    filter += QString::fromUtf8(f.text) + QLatin1Char('|') + QString::fromUtf8(f.pattern) +
              QLatin1Char('|');
  return {filter + QLatin1Char('|'), QStringLiteral("avi"), QStringLiteral("sample.avi")};
}

// What Save makes of the chosen name: a typed .mp4 or .webm exports to that
// format, a typed .avi copies; any other name takes the chosen filter's way,
// and a name without an extension also gets the filter's extension.
struct SaveTarget {
  std::string path;
  std::optional<daselexport::ExportFormat> format;  // none: copy the AVI
};

SaveTarget ChooseSaveTarget(const FileDialogRequest& request, const ChosenFile& chosen) {
  const int filter = std::clamp(chosen.filter, 0, kSaveFilterCount - 1);
  SaveTarget target{chosen.path, std::nullopt};
  // Qt's dialog has already added it; another dialog may not have.
  if (std::filesystem::path(target.path).extension().empty())
    target.path.append(1, '.').append(FilterExtension(request, filter).toStdString());
  const bool avi = QString::fromStdString(std::filesystem::path(target.path).extension().string())
                       .compare(QStringLiteral(".avi"), Qt::CaseInsensitive) == 0;
  target.format = daselexport::FormatForPath(target.path);
  if (!target.format && !avi) target.format = kSaveFilters[filter].format;
  return target;
}

// A group box drawn as the template's: its line runs through the middle of
// the caption, so the controls placed just below the caption stay clear of it.
class TemplateGroupBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const QRect line = rect().adjusted(0, metrics.height() / 2, -1, -1);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(line.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(line.adjusted(1, 1, 0, 0));
    const int gap = metrics.averageCharWidth();
    const QRect caption(gap, 0, metrics.horizontalAdvance(title()) + gap, metrics.height());
    painter.fillRect(caption, palette().window());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(caption, Qt::AlignCenter, title());
  }
};

// The words of a message as the generator splits it: at the white space
// of the C locale only (an ideographic space is part of a word).
QStringList Words(const QString& message) {
  QStringList words;
  const std::u16string_view text(reinterpret_cast<const char16_t*>(message.utf16()),
                                 static_cast<std::size_t>(message.size()));
  for (std::u16string_view word : MessageWords(text))
    words << QString::fromUtf16(word.data(), static_cast<qsizetype>(word.size()));
  return words;
}

QString MessageHint(const QString& message) {
  const QStringList words = Words(message);
  const QString first = words.isEmpty() ? QString() : words.first();
  if (first.size() > kMessageCharacters)
    return QStringLiteral("長すぎます：%1文字。使えるのは%2文字までです。")
        .arg(first.size())
        .arg(kMessageCharacters);
  if (words.size() > 1)
    return QStringLiteral("空白の後ろは使われません。入るのは最初の語「%1」だけです。").arg(first);
  return QStringLiteral("%1/%2文字").arg(first.size()).arg(kMessageCharacters);
}

}  // namespace

QIcon LoadApplicationIcon() {
  const QString resource = QStringLiteral(":/korvatmail/korvatmail.ico");
  if (QFile::exists(resource)) {
    QIcon icon(resource);
    if (!icon.availableSizes().isEmpty()) return icon;
  }
  QPixmap emblem(32, 32);
  emblem.fill(Qt::transparent);
  QPainter painter(&emblem);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(QColor(0xFF, 0xFF, 0x00));
  painter.drawEllipse(1, 1, 29, 29);
  painter.setBrush(QColor(0xFF, 0x00, 0x00));
  painter.drawEllipse(9, 9, 13, 13);
  painter.end();
  return QIcon(emblem);
}

CKorvatmailDlg::CKorvatmailDlg(Platform& platform, QWidget* parent)
    : QDialog(parent), m_hIcon(LoadApplicationIcon()), m_platform(platform) {
  setWindowTitle(QString::fromUtf8(kKorvatmailDialog.caption));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setObjectName(QStringLiteral("IDD_KORVATMAIL_DIALOG"));
  setProperty("controlId", kKorvatmailDialog.id);
  setFont(m_platform.DialogFont(kKorvatmailDialog.pointSize));
  CreateControls();
  OnInitDialog();
  PrepareForKeyboardAndScreenReaders(*this, kKorvatmailControls, m_controls);
}

void CKorvatmailDlg::CreateControls() {
  const DialogBaseUnits base = BaseUnitsOf(font());
  resize(DialogUnitsToPixels(0, 0, kKorvatmailDialog.width, kKorvatmailDialog.height, base).size());

  for (const ControlTemplate& item : kKorvatmailControls) {
    const QString caption = QString::fromUtf8(item.caption);
    QWidget* control = nullptr;
    switch (item.kind) {
      case ControlKind::kEdit:
        control = item.id == IDC_EDIT_TEXT ? new MessageEdit(kMessageLimitBytes, this)
                                           : new QLineEdit(this);
        break;
      case ControlKind::kPushButton: {
        auto* button = new QPushButton(caption, this);
        button->setAutoDefault(false);
        button->setDefault(false);
        control = button;
        break;
      }
      case ControlKind::kRightLabel: {
        auto* label = new QLabel(caption, this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        control = label;
        break;
      }
      case ControlKind::kBlackFrame: {
        auto* frame = new QFrame(this);
        frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        QPalette palette = frame->palette();
        palette.setColor(QPalette::Window, Qt::black);
        frame->setPalette(palette);
        frame->setAutoFillBackground(true);
        control = frame;
        break;
      }
      case ControlKind::kGroupBox:
        control = new TemplateGroupBox(caption, this);
        // Only a frame: the controls inside it take the mouse.
        control->setAttribute(Qt::WA_TransparentForMouseEvents);
        break;
      case ControlKind::kAutoRadio:
        control = new QRadioButton(caption, this);
        break;
      case ControlKind::kLeftLabel:
        control = new QLabel(caption, this);
        static_cast<QLabel*>(control)->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        break;
    }
    control->setObjectName(QString::fromLatin1(item.symbol));
    control->setProperty("controlId", item.id);
    control->setGeometry(DialogUnitsToPixels(item.x, item.y, item.width, item.height, base));
    if (!item.tabStop && control->focusPolicy() != Qt::NoFocus)
      control->setFocusPolicy(Qt::ClickFocus);
    m_controls.push_back(control);
  }
  // Created in template order, so that is the tab order; lowering each in
  // turn leaves the first control on top of the stack.
  for (QWidget* control : m_controls) control->lower();

  connect(Item<QPushButton>(IDC_BUTTON_CREATE), &QPushButton::clicked, this,
          &CKorvatmailDlg::OnButtonCreate);
  connect(Item<QPushButton>(IDC_BUTTON_CLOSE), &QPushButton::clicked, this,
          &CKorvatmailDlg::OnButtonClose);
  connect(Item<QPushButton>(IDC_BUTTON_PLAY), &QPushButton::clicked, this,
          &CKorvatmailDlg::OnButtonPlay);
  connect(Item<QPushButton>(IDC_BUTTON_SAVE), &QPushButton::clicked, this,
          &CKorvatmailDlg::OnButtonSave);
  connect(Item<QPushButton>(IDC_BUTTON_SEND), &QPushButton::clicked, this,
          &CKorvatmailDlg::OnButtonSend);
  connect(Item<QRadioButton>(IDC_RADIO_TEXT), &QRadioButton::clicked, this,
          &CKorvatmailDlg::OnRadioText);
  connect(Item<QRadioButton>(IDC_RADIO_BITMAP), &QRadioButton::clicked, this,
          &CKorvatmailDlg::OnRadioBitmap);
  connect(Item<QRadioButton>(IDC_RADIO_STOCK), &QRadioButton::clicked, this,
          &CKorvatmailDlg::OnRadioStock);
  connect(Item<QPushButton>(IDC_BUTTON_BROWSE), &QPushButton::clicked, this,
          &CKorvatmailDlg::OnButtonBrowse);
  for (int id : {IDC_RADIO_TEXT, IDC_RADIO_BITMAP, IDC_RADIO_STOCK})
    connect(Item<QRadioButton>(id), &QRadioButton::toggled, this,
            &CKorvatmailDlg::UpdateRadioTabStops);
  connect(Item<QLineEdit>(IDC_EDIT_TEXT), &QLineEdit::textChanged, this,
          [this](const QString& text) {
            m_message = text;
            m_refusedKey.clear();
            UpdateHint();
          });
  connect(Item<QLineEdit>(IDC_EDIT_FILE), &QLineEdit::textChanged, this,
          &CKorvatmailDlg::UpdateHint);
  // Controls that fit the template only at its size: the dialog may grow,
  // never shrink.
  setMinimumSize(size());
}

void CKorvatmailDlg::OnInitDialog() {
  // The edits start from the members; the message edit holds at most 20
  // bytes of its CP932 encoding.
  auto* message = Item<MessageEdit>(IDC_EDIT_TEXT);
  message->setText(m_strText);
  connect(message, &MessageEdit::refused, this, &CKorvatmailDlg::OnKeyRefused);
  // The hint follows the composition as it grows.
  connect(message, &MessageEdit::compositionChanged, this, [this] {
    m_refusedKey.clear();
    UpdateHint();
  });
  Item<QLineEdit>(IDC_EDIT_FILE)->setText(m_strFile);

  setWindowIcon(m_hIcon);

  auto* frame = Item<QFrame>(IDC_PREVIEW);
  m_hWndMCI = new PreviewWindow(frame);
  m_hWndMCI->setGeometry(QRect(frame->contentsRect().topLeft(), QSize(0, 0)));
  m_share = new ClipShare(m_platform, this, ClipFileName);
  m_share->Watch(m_hWndMCI);

  for (int id : {IDC_BUTTON_PLAY, IDC_BUTTON_SAVE, IDC_BUTTON_SEND, IDC_BUTTON_BROWSE,
                 IDC_EDIT_FILE, IDC_EDIT_TEXT})
    GetDlgItem(id)->setEnabled(false);
  Item<QRadioButton>(IDC_RADIO_STOCK)->setChecked(true);
  UpdateHint();

  ProvideFont(m_platform);
}

QWidget* CKorvatmailDlg::GetDlgItem(int id) const {
  for (QWidget* control : m_controls)
    if (control->property("controlId").toInt() == id) return control;
  return nullptr;
}

QString CKorvatmailDlg::Title() const {
  return QCoreApplication::applicationName();
}

std::string CKorvatmailDlg::FilePath() const {
  const QString text = Item<QLineEdit>(IDC_EDIT_FILE)->text();
  return text == DisplayName(m_browsedPath) ? m_browsedPath : NameBytes(text);
}

void CKorvatmailDlg::OnKeyRefused(const QString& reason) {
  m_refusedKey = reason;
  UpdateHint();
}

void CKorvatmailDlg::UpdateHint() {
  QString hint;
  if (Item<QRadioButton>(IDC_RADIO_TEXT)->isChecked()) {
    // Counting the input method's composition as if committed.
    auto* message = Item<MessageEdit>(IDC_EDIT_TEXT);
    const QString composed = message->Composition().isEmpty() ? m_message : message->ComposedText();
    hint = m_refusedKey + message->CompositionWarning() + MessageHint(composed);
  } else if (Item<QRadioButton>(IDC_RADIO_BITMAP)->isChecked()) {
    hint = CheckFace(FilePath()).hint;
  }
  Item<QLabel>(IDC_STATIC_HINT)->setText(hint);
}

void CKorvatmailDlg::UpdateRadioTabStops() {
  for (int id : {IDC_RADIO_TEXT, IDC_RADIO_BITMAP, IDC_RADIO_STOCK}) {
    auto* radio = Item<QRadioButton>(id);
    radio->setFocusPolicy(radio->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
  }
}

void CKorvatmailDlg::OnRadioText() {
  GetDlgItem(IDC_BUTTON_BROWSE)->setEnabled(false);
  GetDlgItem(IDC_EDIT_FILE)->setEnabled(false);
  GetDlgItem(IDC_EDIT_TEXT)->setEnabled(true);
  UpdateHint();
}

void CKorvatmailDlg::OnRadioBitmap() {
  GetDlgItem(IDC_BUTTON_BROWSE)->setEnabled(true);
  GetDlgItem(IDC_EDIT_FILE)->setEnabled(true);
  GetDlgItem(IDC_EDIT_TEXT)->setEnabled(false);
  UpdateHint();
}

void CKorvatmailDlg::OnRadioStock() {
  GetDlgItem(IDC_BUTTON_BROWSE)->setEnabled(false);
  GetDlgItem(IDC_EDIT_FILE)->setEnabled(false);
  GetDlgItem(IDC_EDIT_TEXT)->setEnabled(false);
  UpdateHint();
}

void CKorvatmailDlg::OnButtonBrowse() {
  const std::string saved = m_platform.CurrentDirectory();
  std::optional<std::string> path =
      m_platform.OpenFileDialog(this, {PictureFilter(), QStringLiteral("bmp"), QString()});
  m_platform.SetCurrentDirectory(saved);
  if (!path) return;
  m_browsedPath = *path;
  Item<QLineEdit>(IDC_EDIT_FILE)->setText(DisplayName(*path));
}

void CKorvatmailDlg::OnButtonCreate() {
  // One run at a time: the wait below keeps the window painting.
  if (m_running) return;

  const MarkMode mode = Item<QRadioButton>(IDC_RADIO_BITMAP)->isChecked() ? MarkMode::kBitmap
                        : Item<QRadioButton>(IDC_RADIO_TEXT)->isChecked() ? MarkMode::kMessage
                                                                          : MarkMode::kStock;
  const QString message = Item<QLineEdit>(IDC_EDIT_TEXT)->text();
  std::string path = FilePath();
  // A picture that is not a BMP the generator reads is converted for it; one
  // that cannot be read makes no clip.
  if (mode == MarkMode::kBitmap) {
    const FaceForRun face = PrepareFace(path, m_platform.CurrentDirectory());
    if (!face.problem.isEmpty()) {
      m_platform.MessageBox(this, face.problem, Title());
      return;
    }
    path = face.path;
  }

  // Lets go of temp.avi, which the generator is about to write.
  if (m_hWndMCI) m_hWndMCI->Close();

  std::optional<std::vector<std::string>> args = GeneratorArguments(mode, message, path);
  if (!args) {
    ShowClip();
    m_platform.MessageBox(this, QStringLiteral("文字列に使えない文字があります"), Title());
    return;
  }

  m_running = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const ProcessResult run =
      m_platform.RunProcess(GeneratorName, *args, m_platform.CurrentDirectory());
  QApplication::restoreOverrideCursor();
  m_running = false;

  // The clip in temp.avi is on show again whatever became of the run: the
  // new one, or after a failure the last one made, which Save copies.
  ShowClip();
  if (!run.started) {
    m_platform.MessageBox(this, QStringLiteral("エラー"), Title());
    return;
  }
  GetDlgItem(IDC_BUTTON_PLAY)->setEnabled(true);
  GetDlgItem(IDC_BUTTON_SAVE)->setEnabled(true);
  GetDlgItem(IDC_BUTTON_SEND)->setEnabled(true);
  // A new clip: mail, drag and copy export it anew, under its message's name.
  if (run.exitCode == 0)
    m_share->NewClip(mode == MarkMode::kMessage ? Words(message).value(0) : QString());
  if (run.exitCode != 0) {
    const FailureExplanation failure = ExplainFailure(run);
    m_platform.MessageBox(this, failure.text, Title(), failure.detail);
  }
}

void CKorvatmailDlg::ShowClip() {
  if (!m_hWndMCI) return;
  if (QFile::exists(QString::fromLatin1(ClipFileName)))
    m_hWndMCI->Open(QString::fromLatin1(ClipFileName));
  PlacePreview();
}

void CKorvatmailDlg::PlacePreview() {
  if (!m_hWndMCI) return;
  // Centred at the clip's size; a smaller frame cuts it off equally on both sides.
  const QRect client = Item<QFrame>(IDC_PREVIEW)->contentsRect();
  m_hWndMCI->setGeometry(client.x() + (client.width() - FrameWidth) / 2,
                         client.y() + (client.height() - FrameHeight) / 2, FrameWidth, FrameHeight);
  m_hWndMCI->update();
}

void CKorvatmailDlg::OnButtonPlay() {
  if (m_hWndMCI) m_hWndMCI->Play();
}

void CKorvatmailDlg::OnButtonSave() {
  // One save at a time (an export keeps the event loop running).
  if (m_running) return;
  const std::string saved = m_platform.CurrentDirectory();
  const FileDialogRequest request = SaveRequest();
  std::optional<ChosenFile> chosen = m_platform.SaveFileDialog(this, request);
  // Back in the workspace before the copy, whose source name is relative.
  m_platform.SetCurrentDirectory(saved);
  if (!chosen) return;
  const SaveTarget target = ChooseSaveTarget(request, *chosen);
  const QString failed = QStringLiteral("%1 に保存できませんでした").arg(DisplayName(target.path));
  if (!target.format) {
    if (!m_platform.CopyFile(ClipFileName, target.path))
      m_platform.MessageBox(this, failed, Title());
    return;
  }
  m_running = true;
  const daselexport::ExportResult result =
      m_platform.ExportClip(this, ClipFileName, target.path, *target.format);
  m_running = false;
  switch (result.status) {
    case daselexport::ExportStatus::Done:
      break;
    case daselexport::ExportStatus::Cancelled:
      m_platform.MessageBox(
          this, QStringLiteral("%1 への保存を中止しました").arg(DisplayName(target.path)), Title());
      break;
    case daselexport::ExportStatus::Failed:
      m_platform.MessageBox(this, failed, Title(), QString::fromUtf8(result.message));
      break;
  }
}

void CKorvatmailDlg::OnButtonSend() {
  // One at a time, and no closing meanwhile.
  if (m_running) return;
  m_running = true;
  SendClipByMail(*m_share, m_platform, this);
  m_running = false;
}

void CKorvatmailDlg::OnButtonClose() {
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

void CKorvatmailDlg::closeEvent(QCloseEvent* event) {
  // No closing while the generator runs.
  if (m_running) {
    event->ignore();
    return;
  }
  event->accept();
  OnClose();
}

void CKorvatmailDlg::OnClose() {
  done(0);
}
