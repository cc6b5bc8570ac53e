// The parts of the board's tick: which frames a wake-up takes (TickScheduler), and how the frames run over
// the ports on one thread or several (ParallelRunner).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/quorvel/board/MachineTime.h"
#include "platform/quorvel/board/ParallelRunner.h"
#include "platform/quorvel/board/TickScheduler.h"

namespace quorvel {
namespace {

// Wake-ups of a scheduler started at 0 (10 ms frames, at most 10 frames a wake-up, backlogs up to 2 s
// caught up), each at a time on the board's clock, and what each one takes.
TEST(TickScheduler, TakesTheFramesDueCatchesUpInBoundedStepsAndDropsAHugeBacklog) {
  struct Wake {
    std::int64_t nowMs;
    std::int64_t firstMs;
    int frames;
    std::int64_t dropped;
  };
  const std::vector<Wake> wakes = {
      {5, 0, 0, 0},       // no frame is complete yet
      {55, 0, 5, 0},      // five are
      {555, 50, 10, 0},   // half a second late: at most ten
      {555, 150, 10, 0},  // and the rest over the next wake-ups
      {600, 250, 10, 0},    {600, 350, 10, 0},       {600, 450, 10, 0}, {600, 550, 5, 0},
      {600, 600, 0, 0},     {62600, 62590, 1, 6199},  // stopped for a minute: resumes with the current frame
      {62610, 62600, 1, 0},
  };
  TickScheduler scheduler(10, 10, 10, 2000);
  scheduler.Start(0);
  std::int64_t ns = 0;
  for (const Wake &w : wakes) {
    SCOPED_TRACE("wake-up at " + std::to_string(w.nowMs));
    const auto due = scheduler.Wake(w.nowMs, ns += 10'000'000);
    EXPECT_EQ(due.frames, w.frames);
    if (due.frames > 0) {
      EXPECT_EQ(due.firstMs, w.firstMs);
    }
    EXPECT_EQ(due.dropped, w.dropped);
    scheduler.Ran(due.frames);
  }
}

// A wake-up that ends early goes on with what is due, never more than a wake-up takes in all, and
// without a new decision of its own; wake-ups that come closer together than half a tick come back to
// back.
TEST(TickScheduler, ResumesAnEarlyEndWithinTheWakeUpAndTellsBackToBackWakeUps) {
  TickScheduler scheduler(10, 100, 20, 2000);
  EXPECT_EQ(scheduler.TickMs(), 100);
  scheduler.Start(1000);
  auto due = scheduler.Wake(1100, 1'000'000'000);
  EXPECT_EQ(due.frames, 10);
  EXPECT_FALSE(due.backToBack) << "the first";
  EXPECT_EQ(due.sinceLastNs, 0);
  scheduler.Ran(3);  // ended after the third frame
  ASSERT_TRUE(scheduler.Resumable(1100));
  due = scheduler.Resume(1100);
  EXPECT_EQ(due.firstMs, 1030);
  EXPECT_EQ(due.frames, 7);
  scheduler.Ran(7);
  EXPECT_FALSE(scheduler.Resumable(1100));
  EXPECT_EQ(scheduler.Resume(1400).frames, 10) << "what is left of the wake-up's twenty frames";

  due = scheduler.Wake(1400, 1'100'000'000);  // 200 ms late: twenty frames at most
  EXPECT_EQ(due.frames, 20);
  EXPECT_EQ(due.sinceLastNs, 100'000'000);
  EXPECT_FALSE(due.backToBack);
  scheduler.Ran(20);
  due = scheduler.Wake(1500, 1'101'000'000);
  EXPECT_TRUE(due.backToBack) << "1 ms of the machine's time after the last";
  scheduler.Ran(due.frames);
  EXPECT_EQ(scheduler.NextFrameMs(), 1500);
}

// Every port raises an event now and then (at frames that depend on the port); the events that reach
// the taker, and the frames run, are the same on one thread and on several, and a tick ends after the
// frame its caller ends it at.
TEST(ParallelRunner, HandsOnWhatOneThreadRaisesInItsOrderAndEndsWhereTold) {
  constexpr std::size_t kPorts = 23;
  struct Run {
    std::vector<std::string> taken;
    std::vector<int> ran;
  };
  const auto run = [&](int threads) {
    ParallelRunner runner(kPorts, threads, 100);
    Run r;
    int frameBase = 0;
    std::vector<std::string> direct;
    const auto step = [&](std::size_t port, int frame) {
      const int at = frameBase + frame;
      if ((at + static_cast<int>(port)) % 7 != 0) return;
      const std::string raised = std::to_string(port + 1) + "@" + std::to_string(at);
      if (runner.Collecting()) {
        runner.Keep(port, [&direct, raised] { direct.push_back(raised); });
      } else {
        direct.push_back(raised);
      }
    };
    for (int tick = 0; tick < 40; ++tick) {
      const int ran = runner.Run(ParallelRunner::Tick{10, tick % 2 == 0, true}, step,
                                 [&](int frame) { return frame == tick % 13; });
      r.ran.push_back(ran);
      frameBase += ran;
      runner.UpdateLoad(10'000'000);
    }
    r.taken = direct;
    return r;
  };
  const Run serial = run(0);
  ASSERT_GT(serial.taken.size(), 100u);
  EXPECT_EQ(serial.ran[3], 4) << "ended after frame 3";
  EXPECT_EQ(serial.ran[12], 10) << "a tick never runs more than its frames";
  for (int threads : {1, 3}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const Run parallel = run(threads);
    EXPECT_EQ(parallel.ran, serial.ran);
    EXPECT_EQ(parallel.taken, serial.taken);
  }
}

// With the default threads the runner takes to them while the audio keeps the caller's thread busy (here
// a third of the time between wake-ups), and comes back to the caller's thread once it is light again
// (measured by the probes that run on that thread alone).
TEST(ParallelRunner, TakesToTheThreadsWhileTheCallersThreadIsBusy) {
  constexpr std::size_t kPorts = 40;
  if (ParallelRunner::DefaultWorkerThreads(static_cast<int>(kPorts)) == 0) GTEST_SKIP() << "one core";
  ParallelRunner runner(kPorts, -1, 1);  // averages over one wake-up
  EXPECT_FALSE(runner.Parallel());
  std::int64_t workNs = 0;
  const auto step = [&](std::size_t port, int) {
    if (port != 0 || workNs == 0) return;
    for (const std::int64_t end = MachineNs(CLOCK_THREAD_CPUTIME_ID) + workNs;
         MachineNs(CLOCK_THREAD_CPUTIME_ID) < end;) {
    }
  };
  const auto never = [](int) { return false; };
  workNs = 3'000'000;
  runner.Run(ParallelRunner::Tick{1, false, true}, step, never);
  runner.UpdateLoad(10'000'000);
  EXPECT_TRUE(runner.Parallel()) << "3 ms of work in 10 ms";

  workNs = 0;
  for (int tick = 0; tick < 20 && runner.Parallel(); ++tick) {
    runner.Run(ParallelRunner::Tick{1, false, true}, step, never);
    runner.UpdateLoad(10'000'000);
  }
  EXPECT_FALSE(runner.Parallel()) << "idle";

  ParallelRunner fixed(kPorts, 2, 100);
  EXPECT_TRUE(fixed.Parallel()) << "threads given: always on them";
  EXPECT_EQ(fixed.Lanes(), 3);
  EXPECT_FALSE(ParallelRunner(kPorts, 0, 100).Parallel());
}

}  // namespace
}  // namespace quorvel
