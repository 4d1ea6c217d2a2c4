/*
 * Turns negative FFmpeg return codes into ExportError exceptions, so a caller can wrap a call in
 * CheckAv and use its result directly.
 */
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
  if (code < 0) {
    std::string message = what;
    message.append(": ").append(AvErrorText(code));
    throw ExportError(message);
  }
  return code;
}

}  // namespace daselexport
