// Something the session has to tell the user in a message box.
#pragma once

#include <QString>

struct Notice {
  QString text;
  QString detail;  // smaller type under the text; may be empty
};
