// The control's stored block on arbitrary bytes: parsed strictly, never read out of bounds; a block that
// parses writes back the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/quorvel/control/ControlData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string error;
  const std::span<const std::uint8_t> block(data, size);
  const auto parsed = quorvel::ParseControlData(block, &error);
  if (!parsed) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  const auto again = quorvel::SerializeControlData(*parsed);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
  return 0;
}
