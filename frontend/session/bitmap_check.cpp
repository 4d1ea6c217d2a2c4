#include "bitmap_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include "clipfile/bmp_layout.h"
#include "clipfile/byte_order.h"
#include "clipfile/clip_format.h"
#include "clipfile/dib_image.h"

namespace {

// The generator takes a 32-bit pixel's colour from its first three bytes as
// blue, green, red. Bit-field masks that place the colours elsewhere would
// make it read other colours than the picture has.
bool ColoursReadAsStored(const DibImage& image) {
  const std::vector<std::uint8_t>& b = image.bytes;
  using namespace bmp;
  if (GetLe16(&b[kBiBitCount]) != 32 || GetLe32(&b[kBiCompression]) != kCompressionBitFields)
    return true;
  return b.size() >= kMasksOffset + 12 && GetLe32(&b[kMasksOffset]) == 0xFF0000 &&
         GetLe32(&b[kMasksOffset + 4]) == 0xFF00 && GetLe32(&b[kMasksOffset + 8]) == 0xFF;
}

}  // namespace

QString BitmapProblem(const std::string& path) {
  if (path.empty()) return {};
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return QStringLiteral("このファイルはありません。");
  if (!S_ISREG(st.st_mode)) return QStringLiteral("これはファイルではありません。");
  if (access(path.c_str(), R_OK) != 0) return QStringLiteral("このファイルは読めません。");
  // The header tells all of this; the pixel rows are read only at Create.
  const std::optional<DibImage> image = LoadDibHeaders(path.c_str());
  const std::int32_t width = image ? DibWidth(*image) : 0;
  const std::int32_t height = image ? DibHeight(*image) : 0;
  if (image && FaceFitsFrame(width, height) && ColoursReadAsStored(*image)) return {};
  if (!image || width < 1 || height == 0)
    return QStringLiteral(
        "BMP として読めません。圧縮していない 1・4・8・24・32 ビットの BMP を選んでください。");
  if (!ColoursReadAsStored(*image))
    return QStringLiteral(
        "色の並びが特殊な BMP です。普通の 24 ビット BMP で保存し直してください。");
  if (height < 0)
    return QStringLiteral(
        "上の行から保存された BMP は使えません。下の行からの BMP "
        "で保存し直してください。");
  return QStringLiteral("%1×%2 は大きすぎます。%3×%4 までの画像を選んでください。")
      .arg(width)
      .arg(height)
      .arg(FrameWidth)
      .arg(FrameHeight);
}
