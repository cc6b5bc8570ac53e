/*
 * Describes when a timer expires and what its handler may do to it, on a manual clock that a test
 * moves by advancing it. A table of steps changes a timer at given moments and compares the
 * moments of its expiries. The single tests cover handlers that disable the timer, throw or delete
 * it, and timers that outlive their clock or go with their owner.
 */
#include <ostream>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "VclTestSupport.h"
#include "platform/timing/Clock.h"
#include "platform/vcl/ExtCtrls.h"

namespace vcl {
namespace {

// One step of a timer's life: at a moment, do something to it.
struct Step {
  // Milliseconds on the manual clock, not the time since the previous step; steps must be listed
  // in ascending order, because the loop advances by the difference.
  std::int64_t at;
  enum Op { Enable, Disable, SetInterval, Assign } op;
  int value = 0;
};

struct TimerCase {
  const char *name;
  int initialInterval;
  bool enabledFirst;
  std::vector<Step> steps;
  std::int64_t runUntil;
  std::vector<std::int64_t> expiries;
};

void PrintTo(const TimerCase &c, std::ostream *os) {
  *os << c.name;
}

class TimerSemanticsTest : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimerSemanticsTest, ExpiresWhereTheFrameworkTimerWould) {
  const TimerCase &c = GetParam();
  // Declared before the timer, so that the timer runs on it and is destroyed first, while its
  // clock still exists.
  timing::ScopedManualClock clock;
  TTimer timer(nullptr);
  std::vector<std::int64_t> expiries;
  timer.Enabled = c.enabledFirst;
  timer.Interval = c.initialInterval;
  timer.OnTimer = [&](TObject *sender) {
    EXPECT_EQ(sender, &timer);
    expiries.push_back(clock->NowMs());
  };
  for (const Step &s : c.steps) {
    // Turns the absolute moment into a distance: with two steps at 600 the second advance is 0, so
    // both happen at the same moment.
    clock->Advance(s.at - clock->NowMs());
    switch (s.op) {
      case Step::Enable:
        timer.Enabled = true;
        break;
      case Step::Disable:
        timer.Enabled = false;
        break;
      case Step::SetInterval:
        timer.Interval = s.value;
        break;
      case Step::Assign:
        // Writes to the same list, so a restart shows as a changed moment: an assignment at 400
        // moves the first expiry from 1000 to 1400.
        timer.OnTimer = [&](TObject *) { expiries.push_back(clock->NowMs()); };
        break;
    }
  }
  clock->Advance(c.runUntil - clock->NowMs());
  EXPECT_EQ(expiries, c.expiries);
}

// An expiry due exactly at runUntil counts: the case that sets the same interval again ends at
// 1000 and still expects 1000. Otherwise the moments are the last restart plus multiples of the
// interval: 2000 set at 600 gives 2600 and 4600, and 5000 with the enabling at 2000 gives 7000 and
// 12000.
INSTANTIATE_TEST_SUITE_P(
    Steps, TimerSemanticsTest,
    ::testing::Values(
        TimerCase{"RepeatsUntilDisabled", 1000, true, {{3500, Step::Disable}}, 10000, {1000, 2000, 3000}},
        TimerCase{"EnablingAnEnabledTimerKeepsItsCountdown", 1000, true, {{600, Step::Enable}}, 1500, {1000}},
        TimerCase{"DisableThenEnableStartsAFullInterval",
                  1000,
                  true,
                  {{600, Step::Disable}, {600, Step::Enable}},
                  2700,
                  {1600, 2600}},
        TimerCase{"IntervalSetWhileDisabledAppliesAtTheNextEnabling",
                  1000,
                  false,
                  {{0, Step::SetInterval, 5000}, {2000, Step::Enable}},
                  12500,
                  {7000, 12000}},
        TimerCase{"NewIntervalWhileEnabledRestartsTheCountdown",
                  1000,
                  true,
                  {{600, Step::SetInterval, 2000}},
                  5000,
                  {2600, 4600}},
        TimerCase{
            "TheSameIntervalAgainChangesNothing", 1000, true, {{600, Step::SetInterval, 1000}}, 1000, {1000}},
        TimerCase{"IntervalZeroDoesNotRun", 0, true, {}, 5000, {}},
        TimerCase{
            "ANewHandlerWhileEnabledRestartsTheCountdown", 1000, true, {{400, Step::Assign}}, 1400, {1400}},
        TimerCase{"DisabledNeverExpires", 1000, false, {}, 5000, {}}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(TimerTest, DefaultsAreEnabledWithOneSecond) {
  TTimer timer(nullptr);
  EXPECT_TRUE(timer.Enabled);
  EXPECT_EQ(timer.Interval, 1000);
  EXPECT_FALSE(timer.OnTimer);
}

TEST(TimerTest, WithoutHandlerTheCountdownStartsWhenOneIsAssigned) {
  timing::ScopedManualClock clock;
  TTimer timer(nullptr);
  // These 700 ms pass without a handler and do not count: the full second starts at the assignment
  // and ends at 1700.
  clock->Advance(700);
  std::vector<std::int64_t> expiries;
  timer.OnTimer = [&](TObject *) { expiries.push_back(clock->NowMs()); };
  clock->Advance(1000);
  EXPECT_EQ(expiries, std::vector<std::int64_t>{1700});
}

// The dial timer's use: disabled at its first expiry, so each enabling gives one call at most.
TEST(TimerTest, AHandlerThatDisablesItsTimerGetsOneCallPerEnabling) {
  timing::ScopedManualClock clock;
  TTimer timer(nullptr);
  timer.Enabled = false;
  timer.Tag = 3;
  int calls = 0;
  timer.OnTimer = [&](TObject *sender) {
    auto *t = static_cast<TTimer *>(sender);
    EXPECT_EQ(t->Tag, 3);
    ++calls;
    t->Enabled = false;
  };
  for (int round = 1; round <= 3; ++round) {
    timer.Enabled = true;
    // Five default intervals pass in each round, yet the handler runs once, because disabling the
    // timer inside it cancels the later expiries.
    clock->Advance(5000);
    EXPECT_EQ(calls, round);
  }
}

class TimerErrorTest : public test::VclTest {};

TEST_F(TimerErrorTest, AnErrorInTheHandlerIsReportedAndTheTimerGoesOn) {
  RecordErrors();
  timing::ScopedManualClock clock;
  TTimer timer(nullptr);
  int calls = 0;
  timer.OnTimer = [&](TObject *) {
    ++calls;
    throw std::runtime_error("tick failed");
  };
  // Covers two default intervals; the second call shows that the error of the first did not stop
  // the timer.
  clock->Advance(2000);
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].sender, &timer);
  EXPECT_EQ(errors[0].message, "tick failed");
}

TEST(TimerTest, AHandlerMayDeleteItsOwnTimer) {
  timing::ScopedManualClock clock;
  TComponent owner(nullptr);
  auto *timer = new TTimer(&owner);
  int calls = 0;
  timer->OnTimer = [&](TObject *sender) {
    ++calls;
    // The counter is touched before this, since the handler may go with its timer; the timer's
    // code must not use the object once the handler returns.
    delete sender;
  };
  clock->Advance(5000);
  EXPECT_EQ(calls, 1);
  // Deletion must also take the timer out of its owner, which would otherwise delete it a second
  // time at the end of the test.
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(TimerTest, OutlivesTheClockItRanOn) {
  TTimer timer(nullptr);
  int calls = 0;
  timer.OnTimer = [&](TObject *) { ++calls; };
  {
    timing::ScopedManualClock clock;
    // The timer was created before this clock; stopping and starting it makes the new countdown
    // run on the manual clock.
    timer.Enabled = false;
    timer.Enabled = true;
    clock->Advance(1000);
    EXPECT_EQ(calls, 1);
  }
  // The manual clock is gone: stopping and deleting the timer must not reach it.
  timer.Enabled = false;
  timing::ScopedManualClock next;
  timer.Enabled = true;
  next->Advance(1000);
  EXPECT_EQ(calls, 2);
}

TEST(TimerTest, TheOwnerDeletesItsTimersAndTheirCountdownsEnd) {
  timing::ScopedManualClock clock;
  int calls = 0;
  {
    TComponent owner(nullptr);
    auto *timer = new TTimer(&owner);
    timer->OnTimer = [&](TObject *) { ++calls; };
  }
  // Five intervals would have passed; a countdown left behind would reach a deleted timer.
  clock->Advance(5000);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vcl
