// The manual clock that deterministic tests run on: timers in the order of their deadlines, and what a
// callback posts to the user-interface thread's queue delivered before anything else happens.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <QTest>

#include "platform/timing/Clock.h"

namespace {

// Posts f to the user-interface thread's queue through the clock, as the control posts its events.
void Post(std::function<void()> f) {
  EXPECT_TRUE(timing::CurrentClock().Post(std::move(f)));
}

TEST(ManualClock, DeliversWhatACallbackPostedBeforeTheNextTimerFires) {
  timing::ScopedManualClock clock;
  std::vector<std::string> seen;
  // Both timers fall due at 100 ms: the one started first fires first, and the event it posts is
  // delivered before the second fires, at the time the first fired.
  clock->StartTimer(100, [&] {
    seen.push_back("a at " + std::to_string(clock->NowMs()));
    Post([&] {
      seen.push_back("posted by a at " + std::to_string(clock->NowMs()));
      // What a delivered event posts in turn is delivered before Advance returns.
      Post([&] { seen.push_back("posted by the posted event"); });
    });
  });
  clock->StartTimer(100, [&] { seen.push_back("b at " + std::to_string(clock->NowMs())); });
  clock->Advance(150);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 2),
            (std::vector<std::string>{"a at 100", "posted by a at 100"}));
  EXPECT_NE(std::find(seen.begin(), seen.end(), "b at 100"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "posted by the posted event"), seen.end());
  EXPECT_EQ(clock->NowMs(), 150);
}

TEST(ManualClock, DeliversWhatWasPostedWhenAdvancingWithNoTimerDue) {
  timing::ScopedManualClock clock;
  std::vector<int> delivered;
  Post([&] { delivered.push_back(1); });
  Post([&] { delivered.push_back(2); });
  EXPECT_TRUE(delivered.empty()) << "never from inside the call";
  clock->Advance(0);
  EXPECT_EQ(delivered, (std::vector<int>{1, 2}));
}

TEST(ManualClock, FiresTimersInTheOrderOfTheirDeadlinesAndStopsOnesStoppedInTheirCallback) {
  timing::ScopedManualClock clock;
  std::vector<std::string> seen;
  const int fast = clock->StartTimer(30, [&] { seen.push_back("30 at " + std::to_string(clock->NowMs())); });
  int once = 0;
  once = clock->StartTimer(50, [&] {
    seen.push_back("50 at " + std::to_string(clock->NowMs()));
    clock->StopTimer(once);
  });
  clock->Advance(100);
  clock->StopTimer(fast);
  clock->Advance(100);
  EXPECT_EQ(seen, (std::vector<std::string>{"30 at 30", "50 at 50", "30 at 60", "30 at 90"}));
}

TEST(ManualClock, MovesTheWallClockWithMonotonicTimeAndAloneWhenSet) {
  const auto start = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50));
  timing::ScopedManualClock clock(start);
  clock->Advance(1500);
  EXPECT_EQ(clock->WallNow(), start + std::chrono::milliseconds(1500));
  clock->SetWallTime(start - std::chrono::hours(1));
  clock->Advance(500);
  EXPECT_EQ(clock->WallNow(), start - std::chrono::hours(1) + std::chrono::milliseconds(500));
  EXPECT_EQ(clock->NowMs(), 2000);
}

// The process's own clock on the real event loop: timers repeat until stopped, a callback may stop its own
// timer and start another, and an id once stopped never stops a timer started later (Qt gives its ids
// again).
TEST(SystemClock, TimersRepeatStopInTheirCallbackAndKeepTheirIdsToThemselves) {
  timing::Clock &clock = timing::CurrentClock();
  ASSERT_TRUE(clock.RealTime());
  std::vector<std::string> fired;
  int repeating = 0, second = 0;
  repeating = clock.StartTimer(5, [&] {
    fired.push_back("a");
    if (fired.size() < 3) return;
    clock.StopTimer(repeating);
    second = clock.StartTimer(5, [&] { fired.push_back("b"); });
  });
  ASSERT_GT(repeating, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return second > 0; }, 5000));
  EXPECT_NE(second, repeating);
  clock.StopTimer(repeating);  // long gone: leaves "b" alone
  ASSERT_TRUE(QTest::qWaitFor([&] { return fired.size() >= 5; }, 5000));
  clock.StopTimer(second);
  const std::size_t stopped = fired.size();
  QTest::qWait(30);
  EXPECT_EQ(fired.size(), stopped);
  EXPECT_EQ(std::count(fired.begin(), fired.end(), "a"), 3);
  EXPECT_TRUE(std::all_of(fired.begin() + 3, fired.end(), [](const std::string &f) { return f == "b"; }));
}

}  // namespace
