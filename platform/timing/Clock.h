// The process's clock: monotonic milliseconds, the local wall time, repeating timers on the
// user-interface thread and work posted to its event loop. Tests replace it with a manual clock, so that
// minutes of line audio and the timers that go with them run in milliseconds, in a deterministic order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace timing {

class Clock {
 public:
  using Callback = std::function<void()>;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // Milliseconds on a clock that never goes back.
  virtual std::int64_t NowMs() const = 0;
  // The wall-clock time (UTC; shown in local time).
  virtual WallTime WallNow() const = 0;

  // Calls cb every intervalMs on the user-interface thread until stopped; returns an id above 0.
  virtual int StartTimer(int intervalMs, Callback cb) = 0;
  virtual void StopTimer(int id) = 0;

  // Whether the clock is the machine's own time (true only for the system clock): a test clock moves, and
  // fires its timers, only as a test tells it.
  virtual bool RealTime() const { return false; }

  // Queues cb on the user-interface thread's event loop, behind what is queued there already, and
  // answers true; it runs when the loop delivers it, never from inside this call. Without an event loop
  // (no application object) cb is dropped: false. May be called from the user-interface thread only.
  virtual bool Post(Callback cb);
};

// The clock in use: the system clock unless a test has installed another one.
Clock &CurrentClock();
// Installs a clock (nullptr restores the system clock). The caller keeps it alive while installed.
void SetCurrentClock(Clock *clock);

// A clock that moves only when told. Timers fire in the order of their deadlines (ties in the order they
// were started); after each callback the events it posted to the user-interface thread's queue are
// delivered, as the real event loop would before the next timer message.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wallStart = std::chrono::system_clock::now());

  std::int64_t NowMs() const override { return now_; }
  WallTime WallNow() const override;
  int StartTimer(int intervalMs, Callback cb) override;
  void StopTimer(int id) override;

  // Moves the clock forward by ms, firing every timer that falls due on the way.
  void Advance(std::int64_t ms);
  // Sets the wall clock to a new time (as a user or a time server would), leaving monotonic time alone.
  void SetWallTime(WallTime t);

 private:
  struct Timer {
    int interval;
    std::int64_t due;
    std::uint64_t order;
    std::shared_ptr<Callback> cb;
  };

  std::int64_t now_ = 0;
  WallTime wallStart_;
  std::int64_t wallOffsetMs_ = 0;
  int nextId_ = 1;
  std::uint64_t nextOrder_ = 0;
  std::map<int, Timer> timers_;
};

// Scoped installation of a manual clock for a test.
class ScopedManualClock {
 public:
  explicit ScopedManualClock(Clock::WallTime wallStart = std::chrono::system_clock::now())
      : clock_(wallStart) {
    SetCurrentClock(&clock_);
  }
  ~ScopedManualClock() { SetCurrentClock(nullptr); }
  ManualClock &operator*() { return clock_; }
  ManualClock *operator->() { return &clock_; }

 private:
  ManualClock clock_;
};

}  // namespace timing
