// A small pool of threads for the board's tick: Run(job) calls job(0) .. job(Lanes() - 1), each lane once
// and on a thread of its own, and returns when all have ended; the calling thread (the user-interface
// thread) only waits meanwhile. Without threads the one lane runs on the calling thread. A lane is a fixed
// set of ports, so a port's audio always runs on one thread at a time, and on the same one, where its
// state is in the cache. The threads sleep between ticks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

class PortWorkers {
 public:
  // threads: the pool's threads (0: everything runs on the caller's thread).
  explicit PortWorkers(int threads);
  ~PortWorkers();
  PortWorkers(const PortWorkers &) = delete;
  PortWorkers &operator=(const PortWorkers &) = delete;

  int Lanes() const { return threads_.empty() ? 1 : static_cast<int>(threads_.size()); }
  // Runs job(lane) for every lane in [0, Lanes()); an exception that leaves a job is raised here once
  // every lane has ended.
  void Run(const std::function<void(int lane)> &job);

 private:
  void Work(int lane);

  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(int)> *job_ = nullptr;
  std::uint64_t round_ = 0;
  int running_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

}  // namespace quorvel
