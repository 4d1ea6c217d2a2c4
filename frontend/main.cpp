// korvatmail: the dialog that makes video-mail clips with daselvideo.
#include <QApplication>

#include "korvatmail_app.h"
#include "qt_platform.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QtPlatform platform;
  CKorvatmailApp app(platform);
  app.InitInstance();
  return 0;
}
