#include "platform/quorvel/board/PortWorkers.h"

#include <utility>

namespace quorvel {

PortWorkers::PortWorkers(int threads) {
  for (int lane = 1; lane <= threads; ++lane) threads_.emplace_back([this, lane] { Work(lane); });
}

PortWorkers::~PortWorkers() {
  stopping_.store(true);
  round_.fetch_add(1);
  round_.notify_all();
  for (auto &t : threads_) t.join();
}

void PortWorkers::Run(const std::function<void(int)> &job) {
  if (threads_.empty()) {
    job(0);
    return;
  }
  job_ = &job;
  running_.store(static_cast<std::uint32_t>(threads_.size()));
  // The job and the count are published by the new round (its release), and taken by a lane that sees it.
  round_.fetch_add(1, std::memory_order_release);
  round_.notify_all();
  std::exception_ptr own;
  try {
    job(0);
  } catch (...) {
    own = std::current_exception();
  }
  for (std::uint32_t left = running_.load(std::memory_order_acquire); left != 0;
       left = running_.load(std::memory_order_acquire)) {
    running_.wait(left, std::memory_order_acquire);
  }
  job_ = nullptr;
  if (own) {
    std::lock_guard lock(failureMutex_);
    failure_ = nullptr;
    std::rethrow_exception(own);
  }
  std::lock_guard lock(failureMutex_);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void PortWorkers::Work(int lane) {
  std::uint32_t seen = 0;
  for (;;) {
    round_.wait(seen, std::memory_order_acquire);
    seen = round_.load(std::memory_order_acquire);
    if (stopping_.load()) return;
    try {
      (*job_)(lane);
    } catch (...) {
      std::lock_guard lock(failureMutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) running_.notify_one();
  }
}

}  // namespace quorvel
