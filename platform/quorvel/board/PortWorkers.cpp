#include "platform/quorvel/board/PortWorkers.h"

#include <utility>

#include "platform/quorvel/board/MachineTime.h"

namespace quorvel {

namespace {

std::int64_t NowNs() {
  return MachineNs(CLOCK_MONOTONIC);
}

// Tells the core that this thread only waits (it yields the core's resources to its sibling thread and
// saves power).
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins until done() holds or budgetNs have passed; whether it holds.
template <class Done>
bool SpinUntil(Done done, std::int64_t budgetNs) {
  if (done()) return true;
  if (budgetNs <= 0) return false;
  const std::int64_t end = NowNs() + budgetNs;
  for (;;) {
    // The clock only now and then: a pause is tens of nanoseconds, reading the clock about as much.
    for (int i = 0; i < 32; ++i) {
      Pause();
      if (done()) return true;
    }
    if (NowNs() >= end) return done();
  }
}

}  // namespace

PortWorkers::PortWorkers(int threads) {
  for (int lane = 1; lane <= threads; ++lane) {
    auto &t = *threads_.emplace_back(std::make_unique<Thread>());
    t.thread = std::thread([this, &t, lane] { Work(t, lane); });
  }
}

PortWorkers::~PortWorkers() {
  stopping_.store(true);
  for (auto &t : threads_) {
    t->round.fetch_add(1);
    t->round.notify_one();
  }
  for (auto &t : threads_) t->thread.join();
}

void PortWorkers::Run(const std::function<void(int)> &job, int lanes) {
  if (lanes <= 0 || lanes > Lanes()) lanes = Lanes();
  if (lanes == 1) {
    job(0);
    return;
  }
  const bool backToBack = NowNs() - lastEndNs_ < kBackToBackNs;
  job_ = &job;
  running_.store(static_cast<std::uint32_t>(lanes - 1), std::memory_order_relaxed);
  // The job and the count are published by the new round, and taken by a lane that sees it. A thread
  // that goes to sleep says so before it looks at its round once more, and the round is stored before
  // the thread's sleep is looked at: either the thread sees the round, or it is woken.
  ++round_;
  for (int lane = 1; lane < lanes; ++lane) {
    Thread &t = *threads_[static_cast<std::size_t>(lane) - 1];
    t.round.store(round_, std::memory_order_seq_cst);
    if (t.asleep.load(std::memory_order_seq_cst)) t.round.notify_one();
  }
  std::exception_ptr own;
  try {
    job(0);
  } catch (...) {
    own = std::current_exception();
  }
  AwaitLanes(backToBack);
  job_ = nullptr;
  lastEndNs_ = NowNs();
  if (own) {
    std::lock_guard lock(failureMutex_);
    failure_ = nullptr;
    std::rethrow_exception(own);
  }
  std::lock_guard lock(failureMutex_);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void PortWorkers::AwaitLanes(bool backToBack) {
  const auto done = [this] { return running_.load(std::memory_order_acquire) == 0; };
  // Live, the lanes were asleep and woke late: sleeping costs less than spinning for them.
  if (SpinUntil(done, backToBack ? kSpinNs : 0)) return;
  for (;;) {
    callerAsleep_.store(true, std::memory_order_seq_cst);
    const std::uint32_t left = running_.load(std::memory_order_seq_cst);
    if (left == 0) break;
    running_.wait(left, std::memory_order_acquire);
  }
  callerAsleep_.store(false, std::memory_order_relaxed);
}

void PortWorkers::Work(Thread &self, int lane) {
  std::uint32_t seen = 0;
  bool backToBack = false;
  std::int64_t idleSince = NowNs();
  for (;;) {
    const auto started = [&] { return self.round.load(std::memory_order_acquire) != seen; };
    if (!SpinUntil(started, backToBack ? kSpinNs : 0)) {
      self.asleep.store(true, std::memory_order_seq_cst);
      while (self.round.load(std::memory_order_seq_cst) == seen)
        self.round.wait(seen, std::memory_order_acquire);
      self.asleep.store(false, std::memory_order_relaxed);
    }
    seen = self.round.load(std::memory_order_acquire);
    backToBack = NowNs() - idleSince < kBackToBackNs;
    if (stopping_.load()) return;
    try {
      (*job_)(lane);
    } catch (...) {
      std::lock_guard lock(failureMutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    idleSince = NowNs();
    // The count is taken before the caller's sleep is looked at, and the caller says it sleeps before it
    // looks at the count: either it sees the lanes done, or it is woken.
    if (running_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
        callerAsleep_.load(std::memory_order_seq_cst))
      running_.notify_one();
  }
}

void PortWorkers::Shares::Reset(std::size_t count, int lanes) {
  const auto n = static_cast<std::size_t>(lanes);
  if (shares_.size() != n) shares_ = std::vector<Share>(n);
  for (std::size_t l = 0; l < n; ++l) {
    // Published to the lanes by the round that follows.
    shares_[l].next.store(l * count / n, std::memory_order_relaxed);
    shares_[l].end = (l + 1) * count / n;
  }
}

bool PortWorkers::Shares::Next(int lane, std::size_t *item) {
  const std::size_t n = shares_.size();
  for (std::size_t k = 0; k < n; ++k) {
    Share &share = shares_[(static_cast<std::size_t>(lane) + k) % n];
    if (share.next.load(std::memory_order_relaxed) >= share.end) continue;
    // An item's data is handed between threads by the rounds; within one, taking it is all there is.
    const std::size_t i = share.next.fetch_add(1, std::memory_order_relaxed);
    if (i < share.end) {
      *item = i;
      return true;
    }
  }
  return false;
}

}  // namespace quorvel
