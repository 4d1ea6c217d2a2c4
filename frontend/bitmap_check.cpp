/*
 * Finds the first reason a chosen bitmap cannot be used and returns it as a message for the user;
 * an empty string means no problem, which includes an empty path. The checks run from file access
 * to picture contents.
 */
#include "bitmap_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include "clipfile/clip_format.h"
#include "clipfile/dib_image.h"

QString BitmapProblem(const std::string& path) {
  if (path.empty()) return {};
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return QStringLiteral("このファイルはありません。");
  if (!S_ISREG(st.st_mode)) return QStringLiteral("これはファイルではありません。");
  if (access(path.c_str(), R_OK) != 0) return QStringLiteral("このファイルは読めません。");
  const std::optional<DibImage> image = LoadDib(path.c_str());
  const std::int32_t width = image ? DibWidth(*image) : 0;
  const std::int32_t height = image ? DibHeight(*image) : 0;
  if (image && FaceFitsFrame(width, height)) return {};
  if (!image || width < 1 || height == 0)
    return QStringLiteral(
        "BMP として読めません。圧縮していない 1・4・8・24・32 ビットの BMP を選んでください。");
  if (height < 0)
    return QStringLiteral(
        "上の行から保存された BMP は使えません。下の行からの BMP "
        "で保存し直してください。");
  // Only a readable picture with positive width and height gets here, so size is the remaining
  // reason.
  return QStringLiteral("%1×%2 は大きすぎます。%3×%4 までの画像を選んでください。")
      .arg(width)
      .arg(height)
      .arg(FrameWidth)
      .arg(FrameHeight);
}
