// Makes a clip with a message in the current folder (a ready-to-run
// workspace), shows a frame of it in the dialog and saves a picture of the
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
  QMediaPlayer& player = dlg.m_hWndMCI->Player();
  if (!QTest::qWaitFor([&] { return player.mediaStatus() == QMediaPlayer::LoadedMedia; }, 30000))
    return 1;
  // Past the lead-in second, where the picture is.
  player.setPosition(3000);
  if (!QTest::qWaitFor(
          [&] { return player.position() >= 3000 && !dlg.m_hWndMCI->CurrentFrame().isNull(); },
          30000))
    return 1;
  QTest::qWait(300);
  return dlg.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
