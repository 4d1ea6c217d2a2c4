// Qt's own translations (file dialogs, message-box buttons, the overwrite
// question) for the user's locale, so that the dialogs Qt draws speak the
// language of the dialog around them.
#pragma once

class QCoreApplication;

// Loads and installs Qt's translations for the default locale from Qt's
// translations folder, once per application; the number of catalogues
// installed now (0 also where none exists for the locale).
int InstallQtTranslations(QCoreApplication& application);
