#include "korvatmail_app.h"

#include "korvatmail_dlg.h"

bool CKorvatmailApp::InitInstance() {
  CKorvatmailDlg dlg(m_platform);
  dlg.exec();
  return false;
}
