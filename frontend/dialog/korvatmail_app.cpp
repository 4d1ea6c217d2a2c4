/*
 * Installs Qt's translations before constructing the dialog, then runs it modally.
 */
#include "korvatmail_app.h"

#include <QCoreApplication>

#include "korvatmail_dlg.h"
#include "qt_translations.h"

bool CKorvatmailApp::InitInstance() {
  if (QCoreApplication* application = QCoreApplication::instance())
    InstallQtTranslations(*application);
  CKorvatmailDlg dlg(m_platform,
                     m_place ? *m_place : WorkPlace{m_platform.CurrentDirectory(), false});
  // Has to precede exec(), which blocks until the dialog is finished.
  if (m_closed) QObject::connect(&dlg, &QDialog::finished, &dlg, [this] { m_closed(); });
  dlg.exec();
  return false;
}
