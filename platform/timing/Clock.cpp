#include "platform/timing/Clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <memory>
#include <unordered_map>

namespace timing {

namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t NowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  WallTime WallNow() const override { return std::chrono::system_clock::now(); }
  bool RealTime() const override { return true; }

  int StartTimer(int intervalMs, Callback cb) override {
    const int id = nextId_++;
    auto timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(intervalMs);
    QObject::connect(timer.get(), &QTimer::timeout, [cb = std::move(cb)] { cb(); });
    timer->start();
    timers_[id] = std::move(timer);
    return id;
  }

  void StopTimer(int id) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    // A timer may be stopped from its own callback: delete it once control is back in the loop.
    it->second.release()->deleteLater();
    timers_.erase(it);
  }

 private:
  int nextId_ = 1;
  std::unordered_map<int, std::unique_ptr<QTimer>> timers_;
};

Clock *installed = nullptr;

SystemClock &TheSystemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace

bool Clock::Post(Callback cb) {
  QCoreApplication *app = QCoreApplication::instance();
  if (!app) return false;
  QMetaObject::invokeMethod(app, std::move(cb), Qt::QueuedConnection);
  return true;
}

Clock &CurrentClock() {
  return installed ? *installed : TheSystemClock();
}

void SetCurrentClock(Clock *clock) {
  installed = clock;
}

ManualClock::ManualClock(WallTime wallStart) : wallStart_(wallStart) {}

Clock::WallTime ManualClock::WallNow() const {
  return wallStart_ + std::chrono::milliseconds(now_ + wallOffsetMs_);
}

void ManualClock::SetWallTime(WallTime t) {
  wallOffsetMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(t - wallStart_).count() - now_;
}

int ManualClock::StartTimer(int intervalMs, Callback cb) {
  const int id = nextId_++;
  const int interval = intervalMs > 0 ? intervalMs : 1;
  timers_[id] = Timer{interval, now_ + interval, nextOrder_++, std::make_shared<Callback>(std::move(cb))};
  return id;
}

void ManualClock::StopTimer(int id) {
  timers_.erase(id);
}

void ManualClock::Advance(std::int64_t ms) {
  const std::int64_t end = now_ + ms;
  for (;;) {
    // The earliest timer due by the end, ties in starting order.
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.due > end) continue;
      if (next == timers_.end() || it->second.due < next->second.due ||
          (it->second.due == next->second.due && it->second.order < next->second.order)) {
        next = it;
      }
    }
    if (next == timers_.end()) break;
    now_ = next->second.due;
    next->second.due += next->second.interval;
    next->second.order = nextOrder_++;
    auto cb = next->second.cb;  // the callback may stop its own timer
    (*cb)();
    if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents();
  }
  now_ = end;
  if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents();
}

}  // namespace timing
