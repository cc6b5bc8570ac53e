// Any text as a SIP scenario of quorvel_simulate --sip: parsed or refused naming a line; a parsed one's
// first call renders.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/quorvel/sim/SipTraffic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace quorvel;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  std::string error;
  auto calls = sim::ParseSipScenario(text, &error);
  if (!calls) {
    if (error.rfind("line ", 0) != 0) __builtin_trap();
    return 0;
  }
  if (!calls->empty()) {
    auto call = calls->front();
    call.ringS = std::min(call.ringS, 2.0);
    call.talkS = std::min(call.talkS, 1.0);
    sim::RenderSipCall(call);
  }
  return 0;
}
