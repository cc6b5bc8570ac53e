// A small pool of threads for the board's tick: Run(job, lanes) calls job(0) .. job(lanes - 1), each lane
// once, lane 0 on the calling thread (the user-interface thread) and each other lane on a thread of the
// pool, and returns when all have ended; the pool's other threads go on sleeping. The lanes share the
// ports out with Shares: each lane has its own share and takes the ports of others once its own are
// done, so a port's audio runs on one thread at a time, and mostly on the same one, where its state is in
// the cache, and a lane that had the cheap ports does not wait for one that had the busy ones.
//
// What a round costs depends on how the rounds come. Live, they are 10 ms apart: the threads sleep in
// between, a round costs a call for each thread it wakes, and nobody spins. Back to back (a test clock
// firing the timer as fast as it goes), the sleep and the wake would cost more than a round's work: a
// thread whose last wait was short (under kBackToBackNs) waits for the next round with pause
// instructions for at most kSpinNs, and the caller waits for the last lanes the same way, before either
// goes to sleep. The spinning is bounded: on a loaded machine a thread that is not given the core in time
// is waited for asleep (and its ports taken by the others), and a round costs at most that much of a core
// a thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

class PortWorkers {
 public:
  // A wait shorter than this means the rounds come back to back.
  static constexpr std::int64_t kBackToBackNs = 200'000;
  // The longest a thread spins for a round (or the caller for the last lanes) before it sleeps.
  static constexpr std::int64_t kSpinNs = 200'000;

  // threads: the pool's threads besides the caller's (0: everything runs on the caller's thread).
  explicit PortWorkers(int threads);
  ~PortWorkers();
  PortWorkers(const PortWorkers &) = delete;
  PortWorkers &operator=(const PortWorkers &) = delete;

  int Lanes() const { return static_cast<int>(threads_.size()) + 1; }
  // Runs job(lane) for every lane in [0, lanes), lanes from 1 to Lanes() (0: all of them); an exception
  // that leaves a job is raised here once every lane has ended. One Run at a time.
  void Run(const std::function<void(int lane)> &job, int lanes = 0);

  // The items 0 .. count - 1 of a round, split in the order of their numbers into one share for each
  // lane. Next gives each item once in the round: a lane's own share first, in order, then what is left
  // of the others'. Reset before the round, on the caller's thread.
  class Shares {
   public:
    void Reset(std::size_t count, int lanes);
    bool Next(int lane, std::size_t *item);

   private:
    struct alignas(64) Share {  // each on its own cache line: its lane takes from it all the time
      std::atomic<std::size_t> next{0};
      std::size_t end = 0;
    };
    std::vector<Share> shares_;
  };

 private:
  // A thread of the pool, on a cache line of its own: the caller starts its rounds, it alone waits.
  struct alignas(64) Thread {
    std::atomic<std::uint32_t> round{0};  // a new value starts a round for it
    std::atomic<bool> asleep{false};      // asleep (or falling asleep) on round
    std::thread thread;
  };

  void Work(Thread &self, int lane);
  void AwaitLanes(bool backToBack);

  const std::function<void(int)> *job_ = nullptr;
  std::uint32_t round_ = 0;                // the caller's count of rounds
  std::atomic<std::uint32_t> running_{0};  // the pool's lanes of the round still at work
  std::atomic<bool> callerAsleep_{false};  // the caller asleep (or falling asleep) on running_
  std::atomic<bool> stopping_{false};
  std::int64_t lastEndNs_ = 0;
  std::mutex failureMutex_;
  std::exception_ptr failure_;
  std::vector<std::unique_ptr<Thread>> threads_;
};

}  // namespace quorvel
