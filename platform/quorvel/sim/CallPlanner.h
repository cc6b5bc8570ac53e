// Lays out one call as a timeline of signals on the line, and draws the calls of the demo traffic.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/quorvel/sim/GroundTruth.h"
#include "platform/quorvel/sim/Rng.h"
#include "platform/quorvel/sim/Scenario.h"
#include "platform/quorvel/sim/Signals.h"

namespace quorvel::sim {

struct PlannedSegment {
  TruthSegment truth;  // times in ms from the start of the line
  Signal signal;       // SignalType::None: a segment of the ground truth only
};

struct CallPlan {
  ScenarioCall call;  // as played: a drawn number filled in
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;                // when the line is idle again
  std::vector<PlannedSegment> segments;  // ordered by start; the "call" summary is the last
};

// The call, starting at startMs, with its random details (timing, levels, voices) drawn from rng.
CallPlan PlanCall(ScenarioCall call, std::int64_t startMs, Rng &rng);

// The endless demo traffic: every kind of call in a shuffled order, again and again, each with drawn
// options, separated by idle gaps of 10 to 60 s.
class DemoTraffic {
 public:
  explicit DemoTraffic(std::uint64_t seed);
  // The next call; its atSeconds is the idle gap before it.
  ScenarioCall Next();

 private:
  enum class Entry {
    Incoming,
    Outgoing,
    SecondNumber,
    Unanswered,
    Busy,
    Congestion,
    FaxIn,
    FaxOut,
    Short,
    Missed
  };
  Rng rng_;
  std::vector<Entry> bag_;
};

}  // namespace quorvel::sim
