#include "platform/timing/Clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimerEvent>
#include <algorithm>
#include <memory>
#include <unordered_map>

namespace timing {

namespace {

// The system clock's timers: the Qt timers of one object, made by the first timer on the user-interface
// thread, so that starting and stopping one allocates no timer object and posts nothing (a countdown
// restarted at every digit stays cheap).
class Timers final : public QObject {
 public:
  int Start(int intervalMs, Clock::Callback cb) {
    const int qtId = startTimer(std::max(0, intervalMs), Qt::PreciseTimer);
    if (qtId == 0) return 0;
    // Our ids are never given twice (Qt's are), so that stopping a timer long gone stops nothing else.
    const int id = nextId_++;
    timers_[id] = Timer{qtId, std::make_shared<Clock::Callback>(std::move(cb))};
    ids_[qtId] = id;
    return id;
  }

  void Stop(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    killTimer(it->second.qtId);
    ids_.erase(it->second.qtId);
    timers_.erase(it);
  }

 protected:
  void timerEvent(QTimerEvent *event) override {
    const auto id = ids_.find(event->timerId());
    if (id == ids_.end()) return;
    const auto timer = timers_.find(id->second);
    if (timer == timers_.end()) return;
    const std::shared_ptr<Clock::Callback> cb = timer->second.cb;  // the callback may stop its own timer
    (*cb)();
  }

 private:
  struct Timer {
    int qtId = 0;
    std::shared_ptr<Clock::Callback> cb;
  };

  int nextId_ = 1;
  std::unordered_map<int, Timer> timers_;  // by our id
  std::unordered_map<int, int> ids_;       // our id by Qt's
};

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
    if (!timers_) timers_ = std::make_unique<Timers>();
    return timers_->Start(intervalMs, std::move(cb));
  }
  void StopTimer(int id) override {
    if (timers_) timers_->Stop(id);
  }

 private:
  std::unique_ptr<Timers> timers_;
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
