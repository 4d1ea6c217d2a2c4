#include "korvatmail_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <string_view>

#include "clip_share.h"
#include "clipfile/clip_format.h"
#include "clipfile/contract.h"
#include "dialog_access.h"
#include "dialog_controls.h"
#include "dialog_template.h"
#include "face_picture.h"
#include "file_names.h"
#include "font_provision.h"
#include "mail_routes.h"
#include "message_edit.h"

namespace {

// The generator takes a message of at most this many characters.
constexpr int kMessageCharacters = int(MaxMessageUnits);

// Browse's type list: any picture, BMP files, all files.
FileDialogRequest BrowseRequest(const std::string& folder) {
  return {PictureFilters(), QStringLiteral("bmp"), QString(), folder};
}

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

CKorvatmailDlg::CKorvatmailDlg(Platform& platform, QWidget* parent)
    : CKorvatmailDlg(platform, WorkPlace{platform.CurrentDirectory(), false}, parent) {}

CKorvatmailDlg::CKorvatmailDlg(Platform& platform, WorkPlace place, QWidget* parent)
    : QDialog(parent),
      m_hIcon(LoadApplicationIcon()),
      m_platform(platform),
      m_session(platform, std::move(place)) {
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
  for (const ControlTemplate& item : kKorvatmailControls)
    m_controls.push_back(CreateTemplateControl(item, base, this));
  // Created in template order, so that is the tab order; lowering each in
  // turn leaves the first control on top of the stack.
  for (QWidget* control : m_controls) control->lower();

  ConnectButtons();
  ConnectModes();
  ConnectEdits();
  // Controls that fit the template only at its size: the dialog may grow,
  // never shrink.
  setMinimumSize(size());
}

void CKorvatmailDlg::ConnectButtons() {
  const std::pair<int, void (CKorvatmailDlg::*)()> handlers[] = {
      {IDC_BUTTON_CREATE, &CKorvatmailDlg::OnButtonCreate},
      {IDC_BUTTON_CLOSE, &CKorvatmailDlg::OnButtonClose},
      {IDC_BUTTON_PLAY, &CKorvatmailDlg::OnButtonPlay},
      {IDC_BUTTON_SAVE, &CKorvatmailDlg::OnButtonSave},
      {IDC_BUTTON_SEND, &CKorvatmailDlg::OnButtonSend},
      {IDC_BUTTON_BROWSE, &CKorvatmailDlg::OnButtonBrowse},
  };
  for (const auto& [id, handler] : handlers)
    connect(Item<QPushButton>(id), &QPushButton::clicked, this, handler);
}

void CKorvatmailDlg::ConnectModes() {
  const std::pair<int, void (CKorvatmailDlg::*)()> handlers[] = {
      {IDC_RADIO_TEXT, &CKorvatmailDlg::OnRadioText},
      {IDC_RADIO_BITMAP, &CKorvatmailDlg::OnRadioBitmap},
      {IDC_RADIO_STOCK, &CKorvatmailDlg::OnRadioStock},
  };
  for (const auto& [id, handler] : handlers) {
    auto* radio = Item<QRadioButton>(id);
    connect(radio, &QRadioButton::clicked, this, handler);
    connect(radio, &QRadioButton::toggled, this, &CKorvatmailDlg::UpdateRadioTabStops);
  }
}

void CKorvatmailDlg::ConnectEdits() {
  connect(Item<QLineEdit>(IDC_EDIT_TEXT), &QLineEdit::textChanged, this,
          [this](const QString& text) {
            m_message = text;
            m_refusedKey.clear();
            UpdateHint();
          });
  connect(Item<QLineEdit>(IDC_EDIT_FILE), &QLineEdit::textChanged, this,
          &CKorvatmailDlg::UpdateHint);
  // The link of the line that says where a save went.
  connect(Item<QLabel>(IDC_STATIC_HINT), &QLabel::linkActivated, this,
          [this] { m_platform.OpenFolder(m_savedFolder); });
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
  m_share = new ClipShare(m_platform, this, m_session.ClipPath());
  m_share->Watch(m_hWndMCI);

  for (int id : {IDC_BUTTON_PLAY, IDC_BUTTON_SAVE, IDC_BUTTON_SEND, IDC_BUTTON_BROWSE,
                 IDC_EDIT_FILE, IDC_EDIT_TEXT})
    GetDlgItem(id)->setEnabled(false);
  Item<QRadioButton>(IDC_RADIO_STOCK)->setChecked(true);
  UpdateHint();

  ProvideFont(m_platform, m_session.Place().folder);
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
    hint = CheckFace(m_session.InWorkFolder(FilePath())).hint;
  }
  auto* line = Item<QLabel>(IDC_STATIC_HINT);
  line->setTextFormat(Qt::PlainText);
  line->setTextInteractionFlags(Qt::NoTextInteraction);
  line->setText(hint);
}

void CKorvatmailDlg::ShowSaved(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  m_savedFolder = (error ? std::filesystem::path(path) : absolute).parent_path().string();
  auto* line = Item<QLabel>(IDC_STATIC_HINT);
  line->setTextFormat(Qt::RichText);
  line->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  line->setText(QStringLiteral("%1 に保存しました。 <a href=\"folder\">フォルダーを開く</a>")
                    .arg(DisplayName(path).toHtmlEscaped()));
}

void CKorvatmailDlg::ShowNotice(const Notice& notice) {
  m_platform.MessageBox(this, notice.text, Title(), notice.detail);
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
      m_platform.OpenFileDialog(this, BrowseRequest(m_session.Place().folder));
  m_platform.SetCurrentDirectory(saved);
  if (!path) return;
  m_browsedPath = *path;
  Item<QLineEdit>(IDC_EDIT_FILE)->setText(DisplayName(*path));
}

void CKorvatmailDlg::OnButtonCreate() {
  // One run at a time: the wait keeps the window painting.
  if (m_session.Busy()) return;

  const MarkMode mode = Item<QRadioButton>(IDC_RADIO_BITMAP)->isChecked() ? MarkMode::kBitmap
                        : Item<QRadioButton>(IDC_RADIO_TEXT)->isChecked() ? MarkMode::kMessage
                                                                          : MarkMode::kStock;
  const QString message = Item<QLineEdit>(IDC_EDIT_TEXT)->text();
  std::string path = FilePath();
  // A picture that is not a BMP the generator reads is converted for it; one
  // that cannot be read makes no clip.
  if (mode == MarkMode::kBitmap) {
    const FaceForRun face = m_session.PrepareFace(path);
    if (!face.problem.isEmpty()) {
      m_platform.MessageBox(this, face.problem, Title());
      return;
    }
    path = face.path;
  }

  // Lets go of temp.avi, which the generator is about to write.
  if (m_hWndMCI) m_hWndMCI->Close();

  QApplication::setOverrideCursor(Qt::WaitCursor);
  const RunOutcome run = m_session.Run(mode, message, path);
  QApplication::restoreOverrideCursor();

  // The clip in temp.avi is on show again whatever became of the run: the
  // new one, or after a failure the last one made, which Save copies.
  ShowClip();
  if (run.started) {
    GetDlgItem(IDC_BUTTON_PLAY)->setEnabled(true);
    GetDlgItem(IDC_BUTTON_SAVE)->setEnabled(true);
    GetDlgItem(IDC_BUTTON_SEND)->setEnabled(true);
  }
  // A new clip: mail, drag and copy export it anew, under its message's name.
  if (run.started && !run.notice)
    m_share->NewClip(mode == MarkMode::kMessage ? Words(message).value(0) : QString());
  if (run.notice) ShowNotice(*run.notice);
}

void CKorvatmailDlg::ShowClip() {
  if (!m_hWndMCI) return;
  if (m_session.HasClip()) m_hWndMCI->Open(m_session.ClipPath());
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
  if (m_session.Busy()) return;
  const SaveOutcome saved = m_session.Save(this);
  if (!saved.savedTo.empty()) ShowSaved(saved.savedTo);
  if (saved.notice) ShowNotice(*saved.notice);
}

void CKorvatmailDlg::OnButtonSend() {
  // One at a time, and no closing meanwhile.
  if (m_session.Busy() || m_sending) return;
  // Busy until the mail program has been asked; input goes on meanwhile.
  m_sending = true;
  QWidget* send = GetDlgItem(IDC_BUTTON_SEND);
  send->setCursor(Qt::BusyCursor);
  QPointer<CKorvatmailDlg> self(this);
  SendClipByMail(*m_share, m_platform, this,
                 [self, send](const std::string& file, const MailHandOver& handOver) {
                   if (!self) return;
                   self->m_sending = false;
                   send->unsetCursor();
                   if (!file.empty()) self->ShowMailed(file, handOver);
                 });
}

void CKorvatmailDlg::ShowMailed(const std::string& file, const MailHandOver& handOver) {
  const QString name = DisplayName(std::filesystem::path(file).filename().string()).toHtmlEscaped();
  const QString program = handOver.program.isEmpty() ? QStringLiteral("メールソフト")
                                                     : handOver.program.toHtmlEscaped();
  QString text;
  switch (handOver.route) {
    case MailRoute::kPortal:
    case MailRoute::kXdgEmail:
      text = QStringLiteral(
                 "%1 を %2 に渡しました。添付されていなければ、このファイルを添付してください。")
                 .arg(name, program);
      break;
    case MailRoute::kBrowser:
      text = QStringLiteral(
                 "%1 はファイルを添付できません。プレビューか %2 "
                 "を作成画面にドラッグして添付してください。")
                 .arg(program, name);
      break;
    case MailRoute::kFileManager:
    case MailRoute::kFolder:
    case MailRoute::kNone:
      text = QStringLiteral("%1%2 をメールに添付してください。")
                 .arg(handOver.problem.toHtmlEscaped(), name);
      break;
  }
  m_savedFolder = std::filesystem::path(file).parent_path().string();
  auto* line = Item<QLabel>(IDC_STATIC_HINT);
  line->setTextFormat(Qt::RichText);
  line->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  line->setText(text + QStringLiteral(" <a href=\"folder\">フォルダーを開く</a>"));
}

void CKorvatmailDlg::OnButtonClose() {
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

void CKorvatmailDlg::closeEvent(QCloseEvent* event) {
  // No closing while the generator runs or a save is under way.
  if (m_session.Busy() || m_sending) {
    event->ignore();
    return;
  }
  event->accept();
  OnClose();
}

void CKorvatmailDlg::OnClose() {
  done(0);
}
