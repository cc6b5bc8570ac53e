// The line audio of a scenario, as the line simulator renders it to its end, with what played when: the
// capture a test replays through a port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/quorvel/dsp/Audio.h"
#include "platform/quorvel/sim/LineSimulator.h"
#include "platform/quorvel/sim/Scenario.h"

namespace testsupport {

struct RenderedScenario {
  std::vector<std::int16_t> audio;
  std::vector<quorvel::sim::TruthSegment> truth;
};

// Nothing, with *error, for a scenario that does not parse.
inline std::optional<RenderedScenario> RenderScenario(std::string_view text, std::uint32_t seed,
                                                      std::string *error) {
  auto scenario = quorvel::sim::ParseScenario(text, error);
  if (!scenario) return std::nullopt;
  quorvel::sim::LineSimulator simulator(std::move(*scenario), seed);
  RenderedScenario out;
  std::vector<std::int16_t> frame(static_cast<std::size_t>(quorvel::kFrameSamples));
  while (!simulator.Ended()) {
    simulator.Render(frame);
    out.audio.insert(out.audio.end(), frame.begin(), frame.end());
  }
  out.truth = simulator.GroundTruth();
  return out;
}

}  // namespace testsupport
