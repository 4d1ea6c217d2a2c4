// The application: one modal main dialog, and the program ends with it.
#pragma once

#include <utility>

#include "clip_session.h"
#include "platform.h"

class CKorvatmailApp {
 public:
  // The dialog works in place; without one, in the working directory as a
  // workspace.
  explicit CKorvatmailApp(Platform& platform, std::optional<WorkPlace> place = std::nullopt)
      : m_platform(platform), m_place(std::move(place)) {}
  // Runs the dialog modally; false, so that the program then ends.
  bool InitInstance();

 private:
  Platform& m_platform;
  std::optional<WorkPlace> m_place;
};
