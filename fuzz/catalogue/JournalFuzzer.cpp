// Any bytes as a line of the writer's journal: a fact or nothing, never a crash; a fact read goes back to
// the same line.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "catalogue/Journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string line(reinterpret_cast<const char *>(data), size);
  const auto fact = catalogue::FactOfLine(line);
  if (!fact) return 0;
  const auto again = catalogue::FactOfLine(catalogue::FactLine(*fact));
  if (!again) __builtin_trap();
  std::map<std::string, catalogue::CallInProgress> calls;
  catalogue::ApplyFact(calls, *fact, "r");
  catalogue::ApplyFact(calls, *again, "r");
  return 0;
}
