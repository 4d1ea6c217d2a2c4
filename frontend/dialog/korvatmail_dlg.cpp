#include "korvatmail_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "clip_share.h"
#include "clipfile/clip_format.h"
#include "clipfile/contract.h"
#include "dialog_access.h"
#include "dialog_controls.h"
#include "dialog_layout.h"
#include "dialog_template.h"
#include "face_picture.h"
#include "file_names.h"
#include "font_provision.h"
#include "hint_line.h"
#include "message_edit.h"
#include "preview_share.h"

namespace {

// Browse's type list: any picture, BMP files, all files.
FileDialogRequest BrowseRequest(const std::string& folder) {
  return {PictureFilters(), QStringLiteral("bmp"), QString(), folder};
}

}  // namespace

CKorvatmailDlg::CKorvatmailDlg(Platform& platform, QWidget* parent)
    : CKorvatmailDlg(platform, WorkPlace{platform.CurrentDirectory(), false}, parent) {}

CKorvatmailDlg::CKorvatmailDlg(Platform& platform, WorkPlace place, QWidget* parent)
    : QDialog(parent),
      m_hIcon(LoadApplicationIcon()),
      m_platform(platform),
      m_session(platform, std::move(place), this) {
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
  ConnectSession();
  // Laid out for the screen: the template's places where it fits, the
  // preview shorter where not. The preview follows its frame once placed.
  new ScreenFit(*this, kKorvatmailControls, m_controls, base, [this] {
    if (m_hWndMCI && !m_hWndMCI->size().isEmpty()) PlacePreview();
  });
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
          [this] { m_platform.OpenFolder(m_hintFolder); });
}

void CKorvatmailDlg::ConnectSession() {
  connect(&m_session, &ClipSession::ReleaseClip, this, [this] {
    if (m_hWndMCI) m_hWndMCI->Close();
  });
  connect(&m_session, &ClipSession::ClipChanged, this, [this] {
    ShowClip();
    if (m_session.HasRun())
      for (int id : {IDC_BUTTON_PLAY, IDC_BUTTON_SAVE, IDC_BUTTON_SEND})
        GetDlgItem(id)->setEnabled(true);
  });
  connect(&m_session, &ClipSession::ClipMade, this, [this] {
    m_platform.Announce(
        this, QStringLiteral("クリップを作成しました。再生、保存、メールで送るが使えます。"));
  });
  connect(&m_session, &ClipSession::BusyChanged, this, &CKorvatmailDlg::OnBusyChanged);
  connect(&m_session, &ClipSession::NoticeChanged, this,
          [this](const HintNotice& notice) { ShowHint(notice.text, notice.folder); });
  connect(&m_session, &ClipSession::Alert, this, &CKorvatmailDlg::ShowNotice);
}

CKorvatmailDlg::~CKorvatmailDlg() {
  if (m_busyCursor) QApplication::restoreOverrideCursor();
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
  new PreviewShare(m_hWndMCI, m_session.Share());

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

MarkMode CKorvatmailDlg::Mode() const {
  return Item<QRadioButton>(IDC_RADIO_BITMAP)->isChecked() ? MarkMode::kBitmap
         : Item<QRadioButton>(IDC_RADIO_TEXT)->isChecked() ? MarkMode::kMessage
                                                           : MarkMode::kStock;
}

void CKorvatmailDlg::UpdateHint() {
  HintInput input;
  input.mode = Mode();
  if (input.mode == MarkMode::kMessage) {
    // Counting the input method's composition as if committed.
    auto* message = Item<MessageEdit>(IDC_EDIT_TEXT);
    input.message = message->Composition().isEmpty() ? m_message : message->ComposedText();
    input.refusedKey = m_refusedKey;
    input.compositionWarning = message->CompositionWarning();
  } else if (input.mode == MarkMode::kBitmap) {
    input.picture = FilePath();
  }
  ShowHint(m_session.Hint(input));
}

void CKorvatmailDlg::ShowHint(const QString& text, const std::string& folder) {
  m_hintFolder = folder;
  auto* line = Item<QLabel>(IDC_STATIC_HINT);
  // Said as it changes, for every key refused, and for every notice with a
  // folder (a save, an export, a hand-over); a line emptied says nothing.
  const bool news = !folder.empty() || text != line->text() || !m_refusedKey.isEmpty() ||
                    !HintLink(line)->isHidden();
  if (folder.empty())
    ShowHintLine(line, text);
  else
    ShowHintLine(line, text, QString::fromUtf8(kOpenFolderLink), QStringLiteral("folder"));
  if (!news || text.isEmpty()) return;
  m_platform.Announce(
      this, folder.empty()
                ? text
                : text + QStringLiteral(" フォルダーを開くリンクで、そのフォルダーを開けます。"));
}

void CKorvatmailDlg::ShowNotice(const Notice& notice) {
  m_platform.MessageBox(this, notice.text, Title(), notice.detail);
}

void CKorvatmailDlg::OnBusyChanged(bool busy) {
  // A run holds input back and the hand-over goes on in the background;
  // Save's file dialog and an export's progress dialog show for themselves.
  const SessionWork work = m_session.Work();
  const bool cursor = busy && (work == SessionWork::kRun || work == SessionWork::kSend);
  if (cursor == m_busyCursor) return;
  m_busyCursor = cursor;
  if (cursor)
    QApplication::setOverrideCursor(work == SessionWork::kRun ? Qt::WaitCursor : Qt::BusyCursor);
  else
    QApplication::restoreOverrideCursor();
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
  // What became available, and the line of the mode.
  m_platform.Announce(
      this, QStringLiteral("文字の欄が使えます。") + Item<QLabel>(IDC_STATIC_HINT)->text());
}

void CKorvatmailDlg::OnRadioBitmap() {
  GetDlgItem(IDC_BUTTON_BROWSE)->setEnabled(true);
  GetDlgItem(IDC_EDIT_FILE)->setEnabled(true);
  GetDlgItem(IDC_EDIT_TEXT)->setEnabled(false);
  UpdateHint();
  // What became available, and the line of the mode.
  m_platform.Announce(this, QStringLiteral("ファイルの欄と参照が使えます。") +
                                Item<QLabel>(IDC_STATIC_HINT)->text());
}

void CKorvatmailDlg::OnRadioStock() {
  GetDlgItem(IDC_BUTTON_BROWSE)->setEnabled(false);
  GetDlgItem(IDC_EDIT_FILE)->setEnabled(false);
  GetDlgItem(IDC_EDIT_TEXT)->setEnabled(false);
  UpdateHint();
  // What became available, and the line of the mode.
  m_platform.Announce(
      this, QStringLiteral("ダセルの顔でクリップを作ります。文字とファイルの欄は使えません。") +
                Item<QLabel>(IDC_STATIC_HINT)->text());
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
  // Both edits are read whatever the mode; a disabled edit keeps its text.
  m_session.Create(Mode(), Item<QLineEdit>(IDC_EDIT_TEXT)->text(), FilePath());
}

void CKorvatmailDlg::ShowClip() {
  if (!m_hWndMCI) return;
  if (m_session.HasClip()) m_hWndMCI->Open(m_session.ClipPath());
  PlacePreview();
}

void CKorvatmailDlg::PlacePreview() {
  if (!m_hWndMCI) return;
  // Centred at the clip's size; in a smaller frame scaled down to fit.
  m_hWndMCI->setGeometry(
      PicturePlace(Item<QFrame>(IDC_PREVIEW)->contentsRect(), QSize(FrameWidth, FrameHeight)));
  m_hWndMCI->update();
}

void CKorvatmailDlg::OnButtonPlay() {
  if (m_hWndMCI) m_hWndMCI->Play();
}

void CKorvatmailDlg::OnButtonSave() {
  m_session.Save(this);
}

void CKorvatmailDlg::OnButtonSend() {
  m_session.Send();
}

void CKorvatmailDlg::OnButtonClose() {
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

void CKorvatmailDlg::closeEvent(QCloseEvent* event) {
  // No closing while the generator runs, a save is under way or the mail
  // program is being given the clip.
  if (m_session.Busy()) {
    event->ignore();
    return;
  }
  event->accept();
  OnClose();
}

void CKorvatmailDlg::OnClose() {
  done(0);
}
