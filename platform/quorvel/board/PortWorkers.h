// A small pool of threads for the board's tick: Run(job) calls job(0) .. job(Lanes() - 1), each lane once,
// lane 0 on the calling thread (the user-interface thread) and each other lane on a thread of the pool,
// and returns when all have ended. A lane is a fixed set of ports, so a port's audio always runs on one
// thread at a time, and mostly on the same one, where its state is in the cache. The threads sleep
// between ticks: a round costs one call that wakes them all, and the caller, which works meanwhile,
// rarely has to sleep for the last of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

class PortWorkers {
 public:
  // threads: the pool's threads besides the caller's (0: everything runs on the caller's thread).
  explicit PortWorkers(int threads);
  ~PortWorkers();
  PortWorkers(const PortWorkers &) = delete;
  PortWorkers &operator=(const PortWorkers &) = delete;

  int Lanes() const { return static_cast<int>(threads_.size()) + 1; }
  // Runs job(lane) for every lane in [0, Lanes()); an exception that leaves a job is raised here once
  // every lane has ended. One Run at a time.
  void Run(const std::function<void(int lane)> &job);

 private:
  void Work(int lane);

  const std::function<void(int)> *job_ = nullptr;
  std::atomic<std::uint32_t> round_{0};    // a new value starts a round
  std::atomic<std::uint32_t> running_{0};  // the pool's lanes of the round still at work
  std::atomic<bool> stopping_{false};
  std::mutex failureMutex_;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

}  // namespace quorvel
