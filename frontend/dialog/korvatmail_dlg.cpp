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
#include "hint_text.h"
#include "message_edit.h"
#include "preview_share.h"

namespace {

// The radio buttons of the marking modes.
struct ModeButton {
  int id;
  MarkMode mode;
};
constexpr ModeButton kModeButtons[] = {
    {IDC_RADIO_TEXT, MarkMode::kMessage},
    {IDC_RADIO_BITMAP, MarkMode::kBitmap},
    {IDC_RADIO_STOCK, MarkMode::kStock},
};

// The message edit's composition, as the hint counts it.
MessageComposition CompositionOf(const MessageEdit& edit) {
  if (edit.Composition().isEmpty()) return {std::nullopt, edit.CompositionWarning()};
  return {edit.ComposedText(), edit.CompositionWarning()};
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
  for (const ModeButton& button : kModeButtons) {
    // The checked mode goes to the session however the button came to be
    // checked: a click, an arrow key, a screen reader's action or the
    // program; what it opens comes back as the session's state.
    auto* radio = Item<QRadioButton>(button.id);
    connect(radio, &QRadioButton::toggled, this, [this, mode = button.mode](bool checked) {
      if (checked) m_session.SetMode(mode);
      UpdateRadioTabStops();
    });
  }
}

void CKorvatmailDlg::ConnectEdits() {
  // The session keeps what the edits hold, and the hint line follows it,
  // the composition counted as it grows.
  auto* message = Item<MessageEdit>(IDC_EDIT_TEXT);
  connect(message, &QLineEdit::textChanged, this, [this, message](const QString& text) {
    m_session.SetMessage(text, CompositionOf(*message));
  });
  connect(message, &MessageEdit::compositionChanged, this,
          [this, message] { m_session.SetComposition(CompositionOf(*message)); });
  connect(message, &MessageEdit::refused, &m_session, &ClipSession::RefuseKey);
  connect(Item<QLineEdit>(IDC_EDIT_FILE), &QLineEdit::textChanged, &m_session,
          &ClipSession::SetPictureText);
  // The link of the line that says where a save went.
  connect(Item<QLabel>(IDC_STATIC_HINT), &QLabel::linkActivated, this,
          [this] { m_session.OpenHintFolder(); });
}

void CKorvatmailDlg::ConnectSession() {
  connect(&m_session, &ClipSession::ReleaseClip, this, [this] {
    if (m_hWndMCI) m_hWndMCI->Close();
  });
  connect(&m_session, &ClipSession::ClipChanged, this, &CKorvatmailDlg::ShowClip);
  connect(&m_session, &ClipSession::News, this,
          [this](const QString& text, NewsKind kind) { m_platform.Announce(text, kind); });
  connect(&m_session, &ClipSession::StateChanged, this, &CKorvatmailDlg::ShowState);
  connect(&m_session, &ClipSession::HintChanged, this, &CKorvatmailDlg::ShowHint);
  connect(&m_session, &ClipSession::Alert, this, &CKorvatmailDlg::ShowNotice);
}

CKorvatmailDlg::~CKorvatmailDlg() {
  // QDialog hides a dialog that is still shown as it goes, and an input
  // method then commits its composition into the message edit: what the
  // controls signal from here on reaches nothing of this class.
  for (QWidget* control : m_controls) control->disconnect(this);
  if (m_workShown != WorkShown::kNone) QApplication::restoreOverrideCursor();
}

void CKorvatmailDlg::OnInitDialog() {
  // The edits start from the members; the message edit holds at most 20
  // bytes of its CP932 encoding.
  Item<MessageEdit>(IDC_EDIT_TEXT)->setText(m_strText);
  Item<QLineEdit>(IDC_EDIT_FILE)->setText(m_strFile);

  setWindowIcon(m_hIcon);

  auto* frame = Item<QFrame>(IDC_PREVIEW);
  m_hWndMCI = new PreviewWindow(frame);
  m_hWndMCI->setGeometry(QRect(frame->contentsRect().topLeft(), QSize(0, 0)));
  new PreviewShare(m_hWndMCI, m_session.Share());

  // The session starts in the stock mode: its button checked tells it
  // nothing new.
  for (const ModeButton& button : kModeButtons)
    Item<QRadioButton>(button.id)->setChecked(button.mode == m_session.Mode());
  ShowState(m_session.State());
  m_session.ShowStartHint();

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
  return m_session.PicturePath(Item<QLineEdit>(IDC_EDIT_FILE)->text());
}

void CKorvatmailDlg::ShowHint(const HintNotice& notice) {
  auto* line = Item<QLabel>(IDC_STATIC_HINT);
  if (notice.folder.empty())
    ShowHintLine(line, notice.text);
  else
    ShowHintLine(line, notice.text, QString::fromUtf8(kOpenFolderLink), QStringLiteral("folder"));
}

void CKorvatmailDlg::ShowNotice(const Notice& notice) {
  m_platform.MessageBox(notice.text, Title(), notice.detail);
}

void CKorvatmailDlg::ShowState(const SessionState& state) {
  GetDlgItem(IDC_EDIT_TEXT)->setEnabled(state.messageEdit);
  for (int id : {IDC_EDIT_FILE, IDC_BUTTON_BROWSE}) GetDlgItem(id)->setEnabled(state.pictureEdits);
  for (int id : {IDC_BUTTON_PLAY, IDC_BUTTON_SAVE, IDC_BUTTON_SEND})
    GetDlgItem(id)->setEnabled(state.clipUsable);
  if (state.work == m_workShown) return;
  if (m_workShown != WorkShown::kNone) QApplication::restoreOverrideCursor();
  m_workShown = state.work;
  // Input held back: the wait cursor; work in the background: the busy one,
  // with which the user may go on.
  if (state.work != WorkShown::kNone)
    QApplication::setOverrideCursor(state.work == WorkShown::kHoldsInput ? Qt::WaitCursor
                                                                         : Qt::BusyCursor);
}

void CKorvatmailDlg::UpdateRadioTabStops() {
  for (const ModeButton& button : kModeButtons) {
    auto* radio = Item<QRadioButton>(button.id);
    radio->setFocusPolicy(radio->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
  }
}

void CKorvatmailDlg::OnRadio(MarkMode mode) {
  for (const ModeButton& button : kModeButtons)
    if (button.mode == mode) Item<QRadioButton>(button.id)->click();
}

void CKorvatmailDlg::OnButtonBrowse() {
  const std::optional<std::string> path = m_session.ChoosePicture();
  if (!path) return;
  Item<QLineEdit>(IDC_EDIT_FILE)->setText(DisplayName(*path));
}

void CKorvatmailDlg::OnButtonCreate() {
  // Both edits are read whatever the mode; a disabled edit keeps its text.
  m_session.Create(m_session.Mode(), Item<QLineEdit>(IDC_EDIT_TEXT)->text(), FilePath());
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
  m_session.Save();
}

void CKorvatmailDlg::OnButtonSend() {
  m_session.Send();
}

void CKorvatmailDlg::OnButtonClose() {
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

void CKorvatmailDlg::closeEvent(QCloseEvent* event) {
  // Closing always closes: a run of the generator under way is ended with the
  // window, and a drag that a drop target never finishes is given up, so that
  // nothing keeps the program from ending. A save's dialogs are modal and
  // close first; the mail program's hand-over goes on without the window.
  m_session.EndWork();
  event->accept();
  OnClose();
}

void CKorvatmailDlg::OnClose() {
  done(0);
}
