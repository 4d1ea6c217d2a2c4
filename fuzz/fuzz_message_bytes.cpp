// Message bytes: any bytes as a Shift_JIS message. The decoder writes into a
// heap block of exactly one unit per source byte plus the terminator, the
// room its callers give it, so a unit written past it is caught.
//
// Input: the bytes; the first zero byte, if any, ends the message.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "sjis.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string source(reinterpret_cast<const char*>(data), size);  // adds the terminator
  const std::size_t length = std::strlen(source.c_str());
  const std::unique_ptr<char16_t[]> target(new char16_t[length + 1]);

  FUZZ_CHECK(SjisToUcs2(source.c_str(), target.get()) == 1);
  // Terminated within the block, and no unit is the "no character" 0.
  std::size_t units = 0;
  while (units <= length && target[units] != 0) ++units;
  FUZZ_CHECK(units <= length);

  // Each unit is what the table gives for its code, read the same way.
  std::size_t next = 0;
  for (std::size_t i = 0; i < length;) {
    const auto lead = static_cast<std::uint8_t>(source[i]);
    std::uint16_t unit = 0;
    if (lead < 0x80 || (lead >= 0xA0 && lead <= 0xDF)) {
      unit = SjisCodeToUcs2(lead);
      i += 1;
    } else if (i + 1 < length) {
      unit = SjisCodeToUcs2(
          static_cast<std::uint16_t>(lead << 8 | static_cast<std::uint8_t>(source[i + 1])));
      i += 2;
    } else {
      break;  // a lead byte before the terminator is dropped
    }
    if (unit != 0) {
      FUZZ_CHECK(next < units && target[next] == unit);
      ++next;
    }
  }
  FUZZ_CHECK(next == units);

  FUZZ_CHECK(SjisToUcs2(nullptr, target.get()) == 0);
  FUZZ_CHECK(SjisToUcs2(source.c_str(), nullptr) == 0);
  return 0;
}
