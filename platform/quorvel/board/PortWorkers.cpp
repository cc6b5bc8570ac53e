#include "platform/quorvel/board/PortWorkers.h"

#include <utility>

namespace quorvel {

PortWorkers::PortWorkers(int threads) {
  for (int lane = 0; lane < threads; ++lane) threads_.emplace_back([this, lane] { Work(lane); });
}

PortWorkers::~PortWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (auto &t : threads_) t.join();
}

void PortWorkers::Run(const std::function<void(int)> &job) {
  if (threads_.empty()) {
    job(0);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    running_ = static_cast<int>(threads_.size());
    failure_ = nullptr;
    ++round_;
  }
  start_.notify_all();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
  job_ = nullptr;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void PortWorkers::Work(int lane) {
  std::uint64_t seen = 0;
  for (;;) {
    const std::function<void(int)> *job = nullptr;
    {
      std::unique_lock lock(mutex_);
      start_.wait(lock, [&] { return stopping_ || round_ != seen; });
      if (stopping_) return;
      seen = round_;
      job = job_;
    }
    std::exception_ptr failure;
    try {
      (*job)(lane);
    } catch (...) {
      failure = std::current_exception();
    }
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      if (failure && !failure_) failure_ = failure;
      last = --running_ == 0;
    }
    if (last) done_.notify_one();
  }
}

}  // namespace quorvel
