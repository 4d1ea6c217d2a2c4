// The application: one modal main dialog, and the program ends with it.
#pragma once

#include "platform.h"

class CKorvatmailApp {
 public:
  explicit CKorvatmailApp(Platform& platform) : m_platform(platform) {}
  // Runs the dialog modally; false, so that the program then ends.
  bool InitInstance();

 private:
  Platform& m_platform;
};
