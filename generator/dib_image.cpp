// STUB
#include "dib_image.h"
std::optional<DibImage> LoadDib(const char*) { return std::nullopt; }
std::optional<DibImage> LoadDibFromBytes(std::vector<std::uint8_t>) { return std::nullopt; }
std::optional<DibImage> CreateDib(std::int32_t, std::int32_t) { return std::nullopt; }
std::int32_t DibWidth(const DibImage&) { return 0; }
std::int32_t DibHeight(const DibImage&) { return 0; }
std::uint32_t DibReadPixel(const DibImage&, std::int32_t, std::int32_t) { return 0; }
std::uint32_t DibGetColor(const DibImage&, std::int32_t, std::int32_t) { return 0; }
int DibSetPixel(DibImage&, std::int32_t, std::int32_t, std::uint32_t) { return 0; }
