// The integer conversion of the settings on any text: a value or EConvertError, and a value written back
// in decimal reads as itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/vcl/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  int value = 0;
  bool converted = true;
  try {
    value = vcl::StrToInt(text);
  } catch (const vcl::EConvertError &) {
    converted = false;
  }
  int again = 0;
  if (vcl::TryStrToInt(text, again) != converted) std::abort();
  if (converted && (again != value || vcl::StrToInt(vcl::IntToStr(value)) != value)) std::abort();
  return 0;
}
