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

bool GeneratorStampsAsIs(const std::string& path) {
  if (path.empty()) return true;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), R_OK) != 0)
    return false;
  // The header tells all of this; the pixel rows are read only at Create.
  const std::optional<DibImage> image = LoadDibHeaders(path.c_str());
  return image && FaceFitsFrame(DibWidth(*image), DibHeight(*image)) && ColoursReadAsStored(*image);
}
