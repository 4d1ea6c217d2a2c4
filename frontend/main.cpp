// korvatmail: the dialog that makes video-mail clips with daselvideo.
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "clip_share.h"
#include "input_method.h"
#include "korvatmail_app.h"
#include "qt_platform.h"
#include "single_window.h"
#include "work_folder.h"
#include "x11_activation.h"

#ifndef DASEL_VERSION
#error "DASEL_VERSION must be defined by the build"
#endif

namespace {

// How long the program may take to end once its window has closed; nothing
// it does then takes more than a moment.
constexpr int kEndAfterCloseMs = 3000;

// The program's own options. Qt's options (-platform, -style, ...) are
// added by the toolkit.
void DescribeOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription(QStringLiteral(
      "Makes short video-mail clips with daselvideo: a message, a picture or the stock face.\n"
      "Works in the folder it is started in when that holds the stock files, otherwise in\n"
      "its per-user folder."));
  parser.addHelpOption();
  parser.addVersionOption();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setApplicationName(QStringLiteral("korvatmail"));
  QCoreApplication::setApplicationVersion(QStringLiteral(DASEL_VERSION));

  // --help and --version are answered before the window system is reached,
  // so that they work also without a display.
  {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser early;
    DescribeOptions(early);
    early.parse(arguments);
    if (early.isSet(QStringLiteral("help"))) {
      // Without an application object the text cannot know the program's name.
      const QString text = early.helpText().replace(QStringLiteral("<executable_name>"),
                                                    QCoreApplication::applicationName());
      std::fputs(text.toLocal8Bit().constData(), stdout);
      return 0;
    }
    if (early.isSet(QStringLiteral("version"))) {
      std::printf("korvatmail %s\n", DASEL_VERSION);
      return 0;
    }
  }

  // The launcher's startup identifiers, which the toolkit takes out of the
  // environment: a start that brings another window forward hands them on.
  const QVariantMap activation = ActivationData();
  // The session's input method where it names none for Qt programs and Qt
  // would not reach it by itself (GNOME's IBus), read as Qt is made.
  const QString inputMethod = ChosenInputMethod(CurrentInputMethodSession());
  if (!inputMethod.isEmpty()) qputenv("QT_IM_MODULE", inputMethod.toLatin1());
  QApplication application(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.daselvideo.korvatmail"));
  QCommandLineParser parser;
  DescribeOptions(parser);
  parser.process(application);  // an unknown option ends the program with a message

  const QString perUser = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // The start folder is named relatively: its name need not be text.
  const std::optional<WorkPlace> place = PrepareWorkFolder(
      QStringLiteral("."), perUser, StockSources(QCoreApplication::applicationDirPath()));
  // The program works there too, so that a relative name typed into the
  // dialog means the same file to the dialog as to the generator.
  if (!place || chdir(place->folder.c_str()) != 0) {
    std::fprintf(stderr, "korvatmail: cannot make or enter the folder %s\n",
                 QFile::encodeName(perUser).constData());
    return 1;
  }

  // Said where it was started from too: the window's line says the same.
  if (!place->notice.isEmpty())
    std::fprintf(stderr, "korvatmail: %s\n", place->notice.toLocal8Bit().constData());

  // One window per folder: a start where a window works already brings that
  // window forward and ends.
  SingleWindow single(place->folder, activation);
  const SingleWindow::Claim claim = single.Take();
  if (claim != SingleWindow::Claim::kOwner) {
    // No window of this start's own: the launcher stops waiting for one.
    EndStartupOnX11(activation.value(QLatin1String(kStartupIdKey)).toString());
    if (claim == SingleWindow::Claim::kRaisedOther) return 0;
    std::fprintf(stderr, "korvatmail: %s\n", single.Reason().c_str());
    return 1;
  }

  RemoveStaleShares(ShareFolder());
  QtPlatform platform;
  // Closing the window ends the program. The folder is let go of at once, so
  // that a later start there is never met by a lock without a window; and a
  // program still held after the window closed (a drag whose drop target
  // never answers, which the window's close gives up) ends all the same.
  CKorvatmailApp app(platform, *place, [&single] {
    single.Release();
    QTimer::singleShot(kEndAfterCloseMs, qApp, [] { std::_Exit(0); });
  });
  app.InitInstance();
  return 0;
}
