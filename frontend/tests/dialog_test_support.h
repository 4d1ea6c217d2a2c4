// What the dialog's tests add to the session's test support: the real
// generator, the Platform double with the real desktop behind its windows,
// and modal-dialog driving.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <string>

#include "export_progress.h"
#include "process_runner.h"
#include "qt_platform.h"
#include "session_test_support.h"
#include "test_support/process.h"

class CKorvatmailDlg;
class PreviewWindow;

// The dialog's preview window.
PreviewWindow* PreviewOf(const CKorvatmailDlg& dlg);

// Copies the build's ready-to-run workspace (generator, stock files, font)
// into folder; a failure names each file that could not be copied.
testing::AssertionResult CopyWorkspaceWithGenerator(const std::string& folder);
// Whether the real generator makes a clip in a scratch copy of the
// workspace; a failure says what is missing or what the generator said.
testing::AssertionResult RealGeneratorWorks();

// Types text into widget one character at a time (a surrogate pair as one),
// as key presses carrying the character, the way an input method commits.
void TypeText(QWidget* widget, const QString& text);

// Runs action on the next modal widget of type T that opens (polling the
// event loop from a timer), e.g. to answer a message box.
void WhenModalWidget(const char* className, std::function<void(QWidget*)> action);
template <class T>
void WhenModal(std::function<void(T*)> action) {
  WhenModalWidget(T::staticMetaObject.className(),
                  [action](QWidget* widget) { action(static_cast<T*>(widget)); });
}

// The session's double with the real desktop behind what shows a window:
// the dialog's font, the export with its progress dialog, and on request
// the real mail routes.
class FakePlatform : public SessionFakePlatform {
 public:
  explicit FakePlatform(const std::string& ownFolder = {})
      : SessionFakePlatform(ownFolder), real_(ownFolder.empty() ? "/nonexistent" : ownFolder) {}

  QFont DialogFont(int pointSize) override { return real_.DialogFont(pointSize); }
  // With realMail the real mail routes take the request (still recorded).
  void ComposeMail(const std::string& file, const QString& subject,
                   std::function<void(const MailHandOver&)> done) override;
  bool realMail = false;

 protected:
  // The real export with its progress dialog, through exporter when one is
  // set.
  daselexport::ExportResult RealExport(const std::string& from, const std::string& to,
                                       daselexport::ExportFormat format) override;

 private:
  QtPlatform real_;
};
