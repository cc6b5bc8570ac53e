// A simulated telephone line: renders a scenario of calls (or the endless demo traffic) as line audio,
// frame by frame, and keeps the ground truth of what it played.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/quorvel/dsp/Audio.h"
#include "platform/quorvel/sim/CallPlanner.h"
#include "platform/quorvel/sim/GroundTruth.h"
#include "platform/quorvel/sim/Scenario.h"
#include "platform/quorvel/sim/Signals.h"

namespace quorvel::sim {

class LineSimulator {
 public:
  // The calls of a scenario, then idle until the scenario's end (Ended() from there on).
  LineSimulator(Scenario scenario, std::uint32_t seed);
  // The endless demo traffic.
  static LineSimulator Demo(std::uint32_t seed);

  LineSimulator(LineSimulator &&) noexcept;
  LineSimulator &operator=(LineSimulator &&) noexcept;
  ~LineSimulator();

  // Fills the next samples of the line (any count; the board takes kFrameSamples at a time). After the
  // end of a scenario, silence.
  void Render(MutableFrame out);

  bool Ended() const;
  std::int64_t ElapsedMs() const { return position_ / (kSampleRate / 1000); }
  // The scenario's length once known (from its "end", or once its last call has begun); nullopt for the
  // demo traffic.
  std::optional<std::int64_t> LengthMs() const;

  // Every segment played so far, in the order they ended (kept unless SetKeepGroundTruth(false)).
  const std::vector<TruthSegment> &GroundTruth() const { return truth_; }
  // Segments are also handed to the sink as soon as they have been played.
  void SetGroundTruthSink(std::function<void(const TruthSegment &)> sink) { sink_ = std::move(sink); }
  // The demo traffic never ends: a board leaves this off so that memory stays bounded.
  void SetKeepGroundTruth(bool keep) { keep_ = keep; }
  // Hands the segments still in progress to the sink and to GroundTruth(), cut at the present moment.
  void FlushUnfinished();

 private:
  struct Active {
    PlannedSegment segment;
    std::int64_t startSample, endSample;
    std::unique_ptr<Generator> generator;
  };

  LineSimulator(std::optional<Scenario> scenario, std::uint32_t seed);
  void PlanNextCall();
  void NoteNextBegin();
  void Emit(TruthSegment segment);
  void EmitFinished(std::int64_t uptoMs);
  std::optional<std::int64_t> EndSample() const;

  std::optional<Scenario> scenario_;  // nullopt: the demo
  std::size_t nextCall_ = 0;
  std::unique_ptr<DemoTraffic> demo_;
  Rng rng_;
  LineNoise noise_;
  std::int64_t position_ = 0;    // samples rendered
  std::int64_t lineFreeMs_ = 0;  // the end of the last call planned
  std::optional<std::int64_t> endMs_;
  bool explicitEnd_ = false;
  bool callsDone_ = false;
  std::vector<PlannedSegment> pending_;  // of the call being played, by start (reverse order: back first)
  // What every frame asks of the lists, kept here beside the rest of the line: on a board of many lines
  // the lists' memory is out of the cache by the line's next frame.
  std::int64_t nextBegins_ =
      std::numeric_limits<std::int64_t>::max();  // the first chunk end by which the back of pending_ begins
  std::vector<Active> active_;
  std::vector<TruthSegment> marks_;  // silent segments waiting for their end
  std::int64_t nextEndMs_ =
      std::numeric_limits<std::int64_t>::max();  // the earliest end of the active segments and the marks
  std::vector<TruthSegment> truth_;
  std::function<void(const TruthSegment &)> sink_;
  bool keep_ = true;
  std::vector<float> mix_;
};

}  // namespace quorvel::sim
