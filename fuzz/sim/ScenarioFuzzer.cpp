// Any text as a scenario: parsed or refused naming a line; a parsed scenario renders its first minute and
// every call it holds is described in a form that parses again.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/quorvel/sim/LineSimulator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace quorvel;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  std::string error;
  auto scenario = sim::ParseScenario(text, &error);
  if (!scenario) {
    if (error.rfind("line ", 0) != 0) __builtin_trap();
    return 0;
  }
  for (auto call : scenario->calls) {
    if (call.dial.empty()) call.dial = "1";
    if (!sim::ParseScenario("at 0 " + sim::DescribeCall(call), &error)) __builtin_trap();
  }
  sim::LineSimulator line(std::move(*scenario), 1);
  std::vector<Sample> frame(kFrameSamples);
  for (int i = 0; i < 6000 && !line.Ended(); ++i) line.Render(frame);
  sim::ParseGroundTruth(text, &error);
  return 0;
}
