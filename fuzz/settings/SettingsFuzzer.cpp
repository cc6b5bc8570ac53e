// The settings reader on arbitrary text, in both of its syntaxes: it answers lines whose keys are never
// empty, or a fault naming a line of the text, and never reads out of bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/settings/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const int lineCount = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  for (const settings::Syntax &syntax : {settings::Syntax{}, settings::Syntax{"#;", true, true}}) {
    settings::Fault fault;
    const auto lines = settings::Read(text, syntax, &fault);
    if (!lines) {
      if (fault.line < 1 || fault.line > lineCount || fault.what.empty()) __builtin_trap();
      continue;
    }
    int previous = 0;
    for (const auto &line : *lines) {
      if (line.number <= previous || line.number > lineCount) __builtin_trap();
      if (!line.isSection && line.key.empty()) __builtin_trap();
      previous = line.number;
    }
  }
  return 0;
}
