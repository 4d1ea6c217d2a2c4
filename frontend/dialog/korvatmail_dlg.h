// The main dialog: the controls of its template and the three marking
// modes. Its buttons hand the clip's work to a ClipSession, and it shows
// what the session tells: a new clip, busy or not, the hint line's notices
// and message boxes. Every service of the desktop is reached through
// Platform.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <vector>

#include "clip_session.h"
#include "platform.h"
#include "preview_window.h"

class CKorvatmailDlg : public QDialog {
  Q_OBJECT
 public:
  // Works in place: runs the generator there and keeps the clip there.
  CKorvatmailDlg(Platform& platform, WorkPlace place, QWidget* parent = nullptr);
  // Works in the working directory at the call, as a workspace.
  explicit CKorvatmailDlg(Platform& platform, QWidget* parent = nullptr);
  ~CKorvatmailDlg() override;

  // The buttons' handlers, as a click runs them, and a click on a radio
  // button.
  void OnButtonCreate();
  void OnButtonPlay();
  void OnButtonSave();
  void OnButtonSend();
  void OnButtonBrowse();
  void OnButtonClose();
  void OnRadioText() { OnRadio(MarkMode::kMessage); }
  void OnRadioBitmap() { OnRadio(MarkMode::kBitmap); }
  void OnRadioStock() { OnRadio(MarkMode::kStock); }

  // The control with a template identifier (the first, for IDC_STATIC).
  QWidget* GetDlgItem(int id) const;
  template <class T>
  T* Item(int id) const {
    return qobject_cast<T*>(GetDlgItem(id));
  }
  // The controls in template order.
  const std::vector<QWidget*>& Controls() const { return m_controls; }
  const ClipSession& Session() const { return m_session; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Enter and Escape: nothing, the dialog stays open.
  void accept() override { OnOK(); }
  void reject() override { OnCancel(); }

 private:
  void CreateControls();
  void ConnectButtons();
  void ConnectModes();
  void ConnectEdits();
  void ConnectSession();
  void OnInitDialog();
  void OnClose();
  void OnOK() {}
  void OnCancel() {}
  // Chooses a marking mode as a click on its button does.
  void OnRadio(MarkMode mode);
  // Writes the hint line as the session tells it: its text, and the link
  // when it names a folder.
  void ShowHint(const HintNotice& notice);
  void ShowNotice(const Notice& notice);
  void ShowState(const SessionState& state);
  // Only the checked radio button is a tab stop.
  void UpdateRadioTabStops();
  void ShowClip();
  void PlacePreview();
  // The path of the file edit as bytes.
  std::string FilePath() const;
  QString Title() const;

  QString m_strText;
  QString m_strFile;
  QIcon m_hIcon;
  PreviewWindow* m_hWndMCI = nullptr;
  Platform& m_platform;
  ClipSession m_session;
  std::vector<QWidget*> m_controls;
  // How the session's work shows on the pointer, as set.
  WorkShown m_workShown = WorkShown::kNone;
};
