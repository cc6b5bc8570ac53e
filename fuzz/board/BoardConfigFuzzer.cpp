// The board's configuration parser on arbitrary text: it answers a configuration or an error naming a
// line, and never reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/quorvel/board/BoardConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  std::string error;
  const auto config = quorvel::ParseBoardConfig(text, "fuzz.conf", "/base", &error);
  if (config) {
    if (config->ports.empty() || config->ports.size() > static_cast<std::size_t>(quorvel::kMaxPorts))
      __builtin_trap();
  } else if (error.rfind("fuzz.conf line ", 0) != 0) {
    __builtin_trap();  // every fault names the file and the line
  }
  return 0;
}
