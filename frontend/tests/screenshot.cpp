// Makes a clip with a message in the current folder (a ready-to-run
// workspace), shows its picture in the dialog and saves a picture of the
// dialog: korvatmail_screenshot OUTPUT.png [MESSAGE]
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "dialog_template.h"
#include "korvatmail_dlg.h"
#include "qt_platform.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 2) return 2;
  QtPlatform platform;
  CKorvatmailDlg dlg(platform);
  dlg.show();
  QTest::mouseClick(dlg.GetDlgItem(IDC_RADIO_TEXT), Qt::LeftButton, {}, QPoint(8, 5));
  const QString message = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("こんにちは");
  for (QChar c : message)
    QTest::sendKeyEvent(QTest::Click, dlg.GetDlgItem(IDC_EDIT_TEXT), Qt::Key_unknown, QString(c),
                        Qt::NoModifier);
  dlg.OnButtonCreate();
  // The clip's picture is on show at once; let the player settle.
  if (dlg.findChild<PreviewWindow*>()->CurrentFrame().isNull()) return 1;
  QTest::qWait(300);
  return dlg.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
