/*
 * Loads two Qt catalogues for the default locale, with the installed translators themselves,
 * children of the application under one object name, as the sign that this is done.
 */
#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

constexpr const char* kMarker = "korvatmail-qt-translation";

}  // namespace

int InstallQtTranslations(QCoreApplication& application) {
  // Translators that fail are deleted, so after a call that installed nothing no marker remains
  // and the next call tries again.
  if (application.findChild<QTranslator*>(QString::fromLatin1(kMarker))) return 0;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  int installed = 0;
  // qtbase: the widgets' and dialogs' texts; qtmultimedia: the player's errors.
  for (const char* catalogue : {"qtbase", "qtmultimedia"}) {
    auto* translator = new QTranslator(&application);
    translator->setObjectName(QString::fromLatin1(kMarker));
    if (translator->load(QLocale(), QString::fromLatin1(catalogue), QStringLiteral("_"), folder) &&
        application.installTranslator(translator)) {
      ++installed;
    } else {
      delete translator;
    }
  }
  return installed;
}
