// The main dialog: the controls of its template, the three marking modes,
// and the handlers that run the generator, preview, play and save its clip.
// Every service of the desktop is reached through Platform.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <vector>

#include "platform.h"
#include "preview_window.h"

class ClipShare;

class CKorvatmailDlg : public QDialog {
  Q_OBJECT
 public:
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
  void OnInitDialog();
  void OnClose();
  void OnOK() {}
  void OnCancel() {}
  // The hint line: a refused key's reason, else what the generator will
  // make of the message or the picture of the checked mode.
  void UpdateHint();
  void OnKeyRefused(const QString& reason);
  // Only the checked radio button is a tab stop.
  void UpdateRadioTabStops();
  void ShowClip();
  void PlacePreview();
  // The path of the file edit as bytes: as Browse chose it, unless edited.
  std::string FilePath() const;
  QString Title() const;

  Platform& m_platform;
  std::vector<QWidget*> m_controls;
  // The bytes of the path that Browse last put into the file edit: the edit
  // shows a name that is not UTF-8 with replacement characters.
  std::string m_browsedPath;
  bool m_running = false;
  // The message edit's text as last accepted (while a key is refused the
  // edit holds the text it refuses), and the reason of a refused key.
  QString m_message;
  QString m_refusedKey;
};

// The application icon: the round emblem from the resources, or the same
// emblem drawn when the resource file is not built in.
QIcon LoadApplicationIcon();
