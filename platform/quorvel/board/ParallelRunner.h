// Runs the frames of a board's tick over its ports, on the timer's thread alone or on a few threads besides
// it (PortWorkers), and chooses between the two.
//
// The frames go one after another; in each, every port runs once. On one thread the ports run in port
// order and what they raise is taken at once. On the threads (lanes), each lane takes ports, its own share
// first and then what is left of the others' (a port runs on one thread at a time, mostly the same one);
// what the ports raise (an event, a fault) is kept (Keep) and taken once the frame's work is done, port
// after port: the order a single thread raises it in, so the events and their order do not depend on the
// lanes. After
// every frame the caller may end the tick there (a frame that raised an event).
//
// With the default threads (threads < 0) the choice follows the load: on the timer's thread, which costs
// the least in all, while the audio takes less than kParallelAbove of that thread's time (its processor
// time over the time between ticks, averaged over about a second), on the threads from then on, back on
// the timer's thread below kSerialBelow. While on the threads, one live tick a second runs on the
// timer's thread alone and measures the share: threads woken for a tick find their ports' state out of
// their caches and take longer for them, which would overstate it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/quorvel/board/PortWorkers.h"

namespace quorvel {

class ParallelRunner {
 public:
  static constexpr int kMostWorkerThreads = 7;
  static constexpr double kParallelAbove = 0.20;
  static constexpr double kSerialBelow = 0.14;

  // One for every 16 ports beyond the first 16, within the machine's cores, at most kMostWorkerThreads.
  static int DefaultWorkerThreads(int ports);
  // For ticks that come back to back: one for every port besides the first, within the machine's cores,
  // at most kMostWorkerThreads, for a board that has threads at all.
  static int BackToBackWorkerThreads(int ports);

  // threads: 0 runs everything on the caller's thread; above 0, that many threads besides, always; below
  // 0, the default threads, used only while the audio keeps the caller's thread busy. ticksPerSecond: how
  // often the timer wakes (the span of the averages).
  ParallelRunner(std::size_t ports, int threads, int ticksPerSecond);
  ParallelRunner(const ParallelRunner &) = delete;
  ParallelRunner &operator=(const ParallelRunner &) = delete;

  bool Parallel() const { return parallel_; }
  int Lanes() const { return workers_.Lanes(); }

  using Step = std::function<void(std::size_t port, int frame)>;
  using EndsAfter = std::function<bool(int frame)>;
  struct Tick {
    int frames = 0;
    bool backToBack = false;  // the wake-ups come back to back: all the lanes, and no probe
    bool mayProbe = true;     // false for the rest of a tick that ended early
  };
  // Runs step(port, frame) for the tick's frames, every port in each; after each frame, what was kept is
  // taken, and endsAfter(frame) ends the tick there. Returns the frames run.
  int Run(const Tick &tick, const Step &step, const EndsAfter &endsAfter);
  // While Run's ports run on lanes, what a port raises is to be kept: take runs once the frame's work is
  // done, in its turn.
  bool Collecting() const { return collecting_; }
  void Keep(std::size_t port, std::function<void()> take);
  // After a wake-up's work: the machine time since the last one, which with the work measured since
  // updates the average load and the choice.
  void UpdateLoad(std::int64_t sinceLastNs);

 private:
  int RunSerial(const Tick &tick, const Step &step, const EndsAfter &endsAfter, bool measured);
  void TakeKept();

  PortWorkers workers_;
  PortWorkers::Shares shares_;
  std::vector<std::vector<std::function<void()>>> kept_;  // one for each port, in port order
  bool adaptive_;
  int liveLanes_;  // the lanes of a tick that is not back to back with the last one
  bool parallel_;
  bool collecting_ = false;
  bool measured_ = false;  // work was measured since the last UpdateLoad
  double busy_ = 0;        // the audio's share of the caller's thread, averaged
  std::int64_t workNs_ = 0;
  int ticksSinceProbe_ = 0;
  int ticksPerSecond_;
};

}  // namespace quorvel
