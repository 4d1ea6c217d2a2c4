/*
 * Installs Qt's translations before the dialog is built, then blocks in its modal loop until it
 * closes.
 */
#include "korvatmail_app.h"

#include <QCoreApplication>

#include "korvatmail_dlg.h"
#include "qt_translations.h"

bool CKorvatmailApp::InitInstance() {
  if (QCoreApplication* application = QCoreApplication::instance())
    InstallQtTranslations(*application);
  CKorvatmailDlg dlg(m_platform);
  dlg.exec();
  return false;
}
