#include "export_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace daselexport {

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

int CheckAv(int code, const std::string& what) {
  if (code < 0) throw ExportError(what + ": " + AvErrorText(code));
  return code;
}

}  // namespace daselexport
