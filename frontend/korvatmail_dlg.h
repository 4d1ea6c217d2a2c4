// The main dialog: the controls of its template, the three marking modes,
// and the handlers of its buttons, which hand the clip's work to a
// ClipSession and show what it answers. Every service of the desktop is
// reached through Platform.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <vector>

#include "clip_session.h"
#include "platform.h"
#include "preview_window.h"

class ClipShare;

class CKorvatmailDlg : public QDialog {
  Q_OBJECT
 public:
  // Works in place: runs the generator there and keeps the clip there.
  CKorvatmailDlg(Platform& platform, WorkPlace place, QWidget* parent = nullptr);
  // Works in the working directory at the call, as a workspace.
  explicit CKorvatmailDlg(Platform& platform, QWidget* parent = nullptr);

  void OnButtonCreate();
  void OnButtonPlay();
  void OnButtonSave();
  void OnButtonSend();
  void OnButtonBrowse();
  void OnButtonClose();
  void OnRadioText();
  void OnRadioBitmap();
  void OnRadioStock();

  // The control with a template identifier (the first, for IDC_STATIC).
  QWidget* GetDlgItem(int id) const;
  template <class T>
  T* Item(int id) const {
    return qobject_cast<T*>(GetDlgItem(id));
  }
  // The controls in template order.
  const std::vector<QWidget*>& Controls() const { return m_controls; }
  const ClipSession& Session() const { return m_session; }

  QString m_strText;
  QString m_strFile;
  QIcon m_hIcon;
  PreviewWindow* m_hWndMCI = nullptr;
  // The clip on show as an MP4 for mail, drag and copy.
  ClipShare* m_share = nullptr;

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
  void OnInitDialog();
  void OnClose();
  void OnOK() {}
  void OnCancel() {}
  // The hint line: a refused key's reason, else what the generator will
  // make of the message or the picture of the checked mode.
  void UpdateHint();
  void OnKeyRefused(const QString& reason);
  // The hint line says where a save went, with a link that shows its folder.
  void ShowSaved(const std::string& path);
  void ShowNotice(const Notice& notice);
  // The hint line says which file went to which mail program, or how to
  // attach it, with a link that shows its folder.
  void ShowMailed(const std::string& file, const MailHandOver& handOver);
  // Only the checked radio button is a tab stop.
  void UpdateRadioTabStops();
  void ShowClip();
  void PlacePreview();
  // The path of the file edit as bytes: as Browse chose it, unless edited.
  std::string FilePath() const;
  QString Title() const;

  Platform& m_platform;
  ClipSession m_session;
  bool m_sending = false;
  std::vector<QWidget*> m_controls;
  // The bytes of the path that Browse last put into the file edit: the edit
  // shows a name that is not UTF-8 with replacement characters.
  std::string m_browsedPath;
  // The folder of the last save, which the hint line's link shows.
  std::string m_savedFolder;
  // The message edit's text as last accepted (while a key is refused the
  // edit holds the text it refuses), and the reason of a refused key.
  QString m_message;
  QString m_refusedKey;
};
