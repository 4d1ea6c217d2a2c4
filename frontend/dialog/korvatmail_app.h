// The application: one modal main dialog, and the program ends with it.
#pragma once

#include <functional>
#include <utility>

#include "clip_session.h"
#include "platform.h"

class CKorvatmailApp {
 public:
  // The dialog works in place; without one, in the working directory as a
  // workspace. closed, when given, is called as soon as the dialog closes,
  // before what it was doing (a drag, a run) has unwound.
  explicit CKorvatmailApp(Platform& platform, std::optional<WorkPlace> place = std::nullopt,
                          std::function<void()> closed = {})
      : m_platform(platform), m_place(std::move(place)), m_closed(std::move(closed)) {}
  // Runs the dialog modally; false, so that the program then ends.
  bool InitInstance();

 private:
  Platform& m_platform;
  std::optional<WorkPlace> m_place;
  std::function<void()> m_closed;
};
