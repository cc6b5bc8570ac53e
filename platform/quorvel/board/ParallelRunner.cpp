/*
 * Runs a tick's frames over the ports, either in a plain loop on the caller's thread or split over
 * lanes, and decides after each wake-up which way the next one goes. Run and RunSerial leave the
 * measured processor time in workNs_ and measured_; UpdateLoad consumes both, so it belongs after
 * the wake-up's last Run.
 */
#include "platform/quorvel/board/ParallelRunner.h"

#include <algorithm>
#include <thread>

#include "platform/quorvel/board/MachineTime.h"

namespace quorvel {

namespace {

// The processor time of the calling thread (a system call: read only for the ticks that measure).
std::int64_t ThreadCpuNs() {
  return MachineNs(CLOCK_THREAD_CPUTIME_ID);
}

// A given number is cut to one less than the ports, since the caller's thread works too: 8 threads
// for 4 ports become 3.
int PoolThreads(std::size_t ports, int threads) {
  const int count = static_cast<int>(ports);
  return threads < 0 ? ParallelRunner::BackToBackWorkerThreads(count)
                     : std::max(0, std::min(threads, count - 1));
}

}  // namespace

int ParallelRunner::DefaultWorkerThreads(int ports) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  // With enough cores, 16 ports give 0 workers, 17 give 1 and 33 give 2. The outer max covers
  // hardware_concurrency answering 0 when the core count is unknown.
  return std::max(0, std::min({(ports - 1) / 16, cores - 1, kMostWorkerThreads}));
}

int ParallelRunner::BackToBackWorkerThreads(int ports) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  // For 20 ports on 8 cores this gives 7, where the default is 1. The zero test also ensures at
  // least two cores, so the minimum is positive.
  return DefaultWorkerThreads(ports) == 0 ? 0 : std::min({ports - 1, cores - 1, kMostWorkerThreads});
}

ParallelRunner::ParallelRunner(std::size_t ports, int threads, int ticksPerSecond)
    : workers_(PoolThreads(ports, threads)),
      kept_(ports),
      adaptive_(threads < 0),
      liveLanes_(adaptive_ ? DefaultWorkerThreads(static_cast<int>(ports)) + 1 : workers_.Lanes()),
      parallel_(!adaptive_ && workers_.Lanes() > 1),
      ticksPerSecond_(std::max(1, ticksPerSecond)) {}

// Needs no lock as long as a port runs on one lane at a time, because each port has its own list.
void ParallelRunner::Keep(std::size_t port, std::function<void()> take) {
  if (port < kept_.size()) kept_[port].push_back(std::move(take));
}

int ParallelRunner::Run(const Tick &tick, const Step &step, const EndsAfter &endsAfter) {
  // The order of the tests matters: the counter advances only for live ticks run on the threads.
  const bool probe =
      tick.mayProbe && adaptive_ && parallel_ && !tick.backToBack && ++ticksSinceProbe_ >= ticksPerSecond_;
  if (probe) ticksSinceProbe_ = 0;
  const bool measured = adaptive_ && (!parallel_ || probe);
  if (tick.mayProbe) measured_ = measured;
  if (!parallel_ || probe) return RunSerial(tick, step, endsAfter, measured);

  const int lanes = tick.backToBack ? workers_.Lanes() : liveLanes_;
  struct EndOfFrame {  // also when a lane's failure leaves Run
    ParallelRunner &runner;
    ~EndOfFrame() { runner.collecting_ = false; }
  };
  for (int f = 0; f < tick.frames; ++f) {
    {
      const EndOfFrame end{*this};
      collecting_ = true;
      shares_.Reset(kept_.size(), lanes);
      workers_.Run(
          [&](int lane) {
            for (std::size_t i = 0; shares_.Next(lane, &i);) step(i, f);
          },
          lanes);
    }
    // Runs after collecting_ is false again, on the caller's thread, and before endsAfter is asked
    // about the frame.
    TakeKept();
    if (endsAfter(f)) return f + 1;
  }
  return tick.frames;
}

int ParallelRunner::RunSerial(const Tick &tick, const Step &step, const EndsAfter &endsAfter, bool measured) {
  const std::int64_t cpu = measured ? ThreadCpuNs() : 0;
  int frames = tick.frames;
  for (int f = 0; f < tick.frames; ++f) {
    for (std::size_t i = 0; i < kept_.size(); ++i) step(i, f);
    if (endsAfter(f)) {
      frames = f + 1;
      break;
    }
  }
  if (measured) workNs_ += ThreadCpuNs() - cpu;
  return frames;
}

void ParallelRunner::TakeKept() {
  // Only what was written to: the others stay in the caches of the threads that run their ports.
  for (auto &kept : kept_) {
    if (kept.empty()) continue;
    for (auto &take : kept) take();
    kept.clear();
  }
}

void ParallelRunner::UpdateLoad(std::int64_t sinceLastNs) {
  const std::int64_t workNs = workNs_;
  const bool measured = measured_;
  workNs_ = 0;
  measured_ = false;
  if (!measured || workers_.Lanes() == 1 || sinceLastNs <= 0) return;
  // About a second of ticks in the average; on the threads, a few seconds of probes.
  const double share = std::min(1.0, static_cast<double>(workNs) / static_cast<double>(sinceLastNs));
  // From 0.20, probes of 0.10 lead to 0.175, 0.156, 0.142 and 0.132, so the fourth one returns to
  // the single thread. The gap between the two limits keeps a load of 0.17 from switching back and
  // forth.
  busy_ += (share - busy_) / (parallel_ ? 4.0 : static_cast<double>(ticksPerSecond_));
  parallel_ = busy_ > (parallel_ ? kSerialBelow : kParallelAbove);
}

}  // namespace quorvel
