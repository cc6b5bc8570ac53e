// A small pool of threads for the board's tick: Run(lanes, job) calls job(0) .. job(lanes - 1), each once,
// lane 0 on the calling thread and the others on the pool's threads, and returns when all have ended.
// A lane is a fixed set of ports, so a port's audio always runs on one thread at a time (and mostly on
// the same one, where its state is in the cache). The threads sleep between ticks.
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
  // threads: the pool's threads besides the caller's (0: everything runs on the caller's thread).
  explicit PortWorkers(int threads);
  ~PortWorkers();
  PortWorkers(const PortWorkers &) = delete;
  PortWorkers &operator=(const PortWorkers &) = delete;

  int Lanes() const { return static_cast<int>(threads_.size()) + 1; }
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
