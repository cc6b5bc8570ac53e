// A board that runs its ports' audio on several threads raises exactly what the board running port after
// port on one thread raises: the same events, in the same order, at the same times, and the same
// recordings.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/quorvel/board/Board.h"
#include "platform/quorvel/board/PortSources.h"
#include "platform/quorvel/board/PortWorkers.h"
#include "platform/quorvel/dsp/Signatures.h"
#include "platform/quorvel/interface/ResultCodes.h"
#include "platform/quorvel/sources/LineSource.h"
#include "platform/timing/Clock.h"
#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

// A clock whose timers are now and then late: for 60 ms in every 7 s they do not fire, so that the tick
// after catches up several frames at once. What is posted to the event loop (Post, counted) is
// delivered after each step of 10 ms, also what a delivery posts, as the event loop would before it
// sleeps.
class LateTicksClock final : public timing::Clock {
 public:
  LateTicksClock() { timing::SetCurrentClock(this); }
  ~LateTicksClock() override { timing::SetCurrentClock(nullptr); }
  std::int64_t NowMs() const override { return now_; }
  WallTime WallNow() const override { return WallTime{} + std::chrono::milliseconds(now_); }
  int StartTimer(int intervalMs, Callback cb) override {
    timers_[++lastId_] = {intervalMs, std::move(cb)};
    return lastId_;
  }
  void StopTimer(int id) override { timers_.erase(id); }
  void Advance(std::int64_t ms) {
    for (const std::int64_t end = now_ + ms; now_ < end;) {
      now_ += 10;
      if (now_ % 7000 < 60) continue;
      auto copy = timers_;
      for (auto &[id, timer] : copy) {
        if (now_ % timer.first == 0) timer.second();
      }
      Deliver();
    }
  }
  bool Post(Callback cb) override {
    ++posted_;
    return Clock::Post([this, cb = std::move(cb)] {
      --posted_;
      cb();
    });
  }
  void Deliver() {
    while (posted_ > 0) QCoreApplication::sendPostedEvents();
  }

 private:
  std::int64_t now_ = 0;
  int lastId_ = 0;
  int posted_ = 0;
  std::map<int, std::pair<int, Callback>> timers_;
};

struct Entry {
  PortEventKind kind;
  int port;
  std::int32_t value;
  std::string detail;
  std::int64_t atMs;
  friend bool operator==(const Entry &, const Entry &) = default;
};

void PrintTo(const Entry &e, std::ostream *os) {
  *os << "{event " << static_cast<int>(e.kind) << ", port " << e.port << ", " << e.value << ", at " << e.atMs
      << " " << e.detail << "}";
}

// The run of a board of simulated lines (the simulator's demo traffic) on the manual clock, with a host
// that answers its events as the recorder does, in short (each answer posted, as the control posts the
// events): monitoring on the idle line, a recording from the first audio to the end-of-call silence,
// answer detection armed for the call. It keeps the journal of the events and every recording's bytes.
struct BoardRun {
  std::vector<Entry> journal;
  std::vector<std::string> recordings;  // in the order they were started
  int ticksWithEvents = 0;
  int batchesWithEvents = 0;
  bool endedInParallel = false;
};

// tickMs: the board's tick (0: the board's choice, 10 ms on a test clock).
BoardRun RunBoard(int ports, int threads, std::int64_t minutes, int tickMs = 0) {
  LateTicksClock clock;
  testsupport::TempFolder dir;
  BoardRun run;
  std::vector<std::filesystem::path> files;
  std::vector<bool> recording(static_cast<std::size_t>(ports) + 1, false);
  Board *self = nullptr;
  const auto react = [&](const BoardEvent &e) {
    Board &b = *self;
    const auto p = static_cast<std::size_t>(e.port);
    if (e.kind == PortEventKind::kSilence && e.value != 1 && !recording[p]) {
      files.push_back(dir / ("port" + std::to_string(e.port) + "-" + std::to_string(files.size()) + ".wav"));
      ASSERT_EQ(b.RecordFile(e.port, files.back()), kOk);
      recording[p] = true;
      ASSERT_EQ(b.EnableSilenceDetection(e.port, 8000, 1), kOk);
      ASSERT_EQ(b.EnableAnswerDetection(e.port), kOk);
    } else if (e.kind == PortEventKind::kSilence && e.value == 1 && recording[p]) {
      ASSERT_EQ(b.StopRecordFile(e.port), kOk);
      recording[p] = false;
      ASSERT_EQ(b.EnableSilenceDetection(e.port, 10, 10), kOk);
    }
  };
  Board board(Board::EventBatchSink([&](std::vector<BoardEvent> &events) {
    ++run.batchesWithEvents;
    const std::int64_t now = timing::CurrentClock().NowMs();
    if (run.journal.empty() || run.journal.back().atMs != now) ++run.ticksWithEvents;
    for (const BoardEvent &e : events)
      run.journal.push_back({e.kind, e.port, e.value, e.detail, timing::CurrentClock().NowMs()});
    clock.Post([&react, events] {
      for (const BoardEvent &e : events) react(e);
    });
  }));
  self = &board;
  board.SetWorkerThreads(threads);
  board.SetTickMs(tickMs);
  board.SetResume([&](std::uint64_t token) { clock.Post([&board, token] { board.ResumeTick(token); }); });

  BoardConfig config;
  for (int p = 1; p <= ports; ++p)
    config.ports.push_back({SimulatorOptions{"demo", static_cast<std::uint32_t>(p), {}, {}}});
  EXPECT_EQ(board.Start(config, OpenPortSource), kOk);
  for (int p = 1; p <= ports; ++p) {
    EXPECT_EQ(board.CreateCallProgress(p, "cp_default.cfg", ""), kOk);
    EXPECT_EQ(board.EnableCallProgress(p, 1), kOk);
    EXPECT_EQ(board.EnableInputBuffer(p, p % 2), kOk);  // automatic gain on every other port
    EXPECT_EQ(board.EnableSilenceDetection(p, 10, 10), kOk);
  }
  clock.Advance(minutes * 60000);
  run.endedInParallel = board.RunsInParallel();
  board.Shutdown();
  clock.Deliver();
  for (const auto &file : files) {
    std::ifstream in(file, std::ios::binary);
    run.recordings.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return run;
}

// On a few threads always, and on the default threads, which the board takes up once the audio keeps the
// timer's thread busy (under the test clock: within the first second) and then uses all of.
TEST(ParallelBoard, RaisesWhatTheSerialBoardRaises) {
  struct Case {
    int ports;
    int threads;
    std::int64_t minutes;
  };
  for (const Case c : {Case{8, 3, 4}, Case{20, -1, 2}}) {
    SCOPED_TRACE(std::to_string(c.ports) + " ports, threads " + std::to_string(c.threads));
    const BoardRun serial = RunBoard(c.ports, 0, c.minutes);
    const BoardRun parallel = RunBoard(c.ports, c.threads, c.minutes);
    EXPECT_TRUE(parallel.endedInParallel);
    ASSERT_GT(serial.journal.size(), 1000u);
    ASSERT_GT(serial.recordings.size(), 8u);
    std::size_t same = 0;
    while (same < serial.journal.size() && same < parallel.journal.size() &&
           serial.journal[same] == parallel.journal[same])
      ++same;
    EXPECT_EQ(same, serial.journal.size()) << "the journals part at entry " << same;
    EXPECT_EQ(parallel.journal.size(), serial.journal.size());
    if (same < serial.journal.size() && same < parallel.journal.size()) {
      EXPECT_EQ(parallel.journal[same], serial.journal[same]);
    }
    ASSERT_EQ(parallel.recordings.size(), serial.recordings.size());
    for (std::size_t i = 0; i < serial.recordings.size(); ++i)
      EXPECT_TRUE(parallel.recordings[i] == serial.recordings[i]) << "recording " << i << " differs";
  }
}

// A board that wakes every 100 ms raises what one that wakes every frame raises, in the same order, and
// its recordings, started and stopped in answer to events, hold the same bytes: its ticks end at each
// frame that raised an event and go on once the host has answered it. Each event reaches the host at
// most a tick later (two where the timer was late).
TEST(BoardTick, LongTicksRaiseAndRecordWhatTicksOfAFrameDo) {
  const BoardRun everyFrame = RunBoard(8, 0, 6, 10);
  ASSERT_GT(everyFrame.journal.size(), 1000u);
  ASSERT_GT(everyFrame.recordings.size(), 8u);
  for (const int threads : {0, 3}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const BoardRun longTicks = RunBoard(8, threads, 6, 100);
    ASSERT_EQ(longTicks.journal.size(), everyFrame.journal.size());
    std::size_t same = 0;
    for (; same < everyFrame.journal.size(); ++same) {
      Entry e = longTicks.journal[same];
      const std::int64_t lateBy = e.atMs - everyFrame.journal[same].atMs;
      e.atMs = everyFrame.journal[same].atMs;
      if (!(e == everyFrame.journal[same]) || lateBy < 0 || lateBy > 200) break;
    }
    EXPECT_EQ(same, everyFrame.journal.size()) << "the journals part at entry " << same;
    if (same < everyFrame.journal.size()) {
      EXPECT_EQ(longTicks.journal[same], everyFrame.journal[same]);
    }
    EXPECT_LT(longTicks.ticksWithEvents, everyFrame.ticksWithEvents);
    ASSERT_EQ(longTicks.recordings.size(), everyFrame.recordings.size());
    for (std::size_t i = 0; i < everyFrame.recordings.size(); ++i)
      EXPECT_TRUE(longTicks.recordings[i] == everyFrame.recordings[i]) << "recording " << i << " differs";
  }
}

// Faults travel apart from the events, and a board on threads reports them as the serial board does: each
// once, frame by frame and port by port, on standard error and in GetErrorText. The ports' sources fault in
// the frames of one late tick, which catches up several frames at once, a few of them failing outright.
TEST(ParallelBoard, ReportsFaultsAsTheSerialBoardDoes) {
  class Faulty final : public LineSource {
   public:
    explicit Faulty(int port) : port_(port) {}
    bool Start(std::string *) override { return true; }
    void Stop() override {}
    void Read(MutableFrame frame) override {
      if (++reads_ == failAt() && port_ % 5 == 0) throw std::runtime_error("device vanished");
      std::fill(frame.begin(), frame.end(), Sample{1000});
    }
    std::string TakeFault() override {
      return reads_ == faultAt() ? "source " + std::to_string(port_) + " faulted" : std::string();
    }
    std::string Describe() const override { return "faulty"; }

   private:
    int faultAt() const { return 700 + (port_ * 3) % 7; }  // reads 700 to 706: the late tick at 7060 ms
    int failAt() const { return faultAt() + 1; }
    int port_;
    int reads_ = 0;
  };
  struct Reported {
    std::string stderrText;
    std::string sourceError;
    std::string internalError;
    std::int64_t faults = 0;
    std::vector<int> stopsOf;
  };
  const auto run = [](int threads) {
    LateTicksClock clock;
    testsupport::TempFolder dir;
    Reported reported;
    std::vector<int> stops;
    Board board([&](const BoardEvent &e) {
      if (e.kind == PortEventKind::kRecordStop) stops.push_back(e.port);
    });
    board.SetWorkerThreads(threads);
    BoardConfig config;
    config.ports.resize(20);
    int next = 0;
    EXPECT_EQ(board.Start(config, [&](const PortSourceConfig &,
                                      std::string *) { return std::make_unique<Faulty>(++next); }),
              kOk);
    for (int p = 1; p <= 20; ++p) {
      EXPECT_EQ(board.EnableInputBuffer(p, 0), kOk);
      EXPECT_EQ(board.RecordFile(p, dir / ("p" + std::to_string(p) + ".wav")), kOk);
    }
    testing::internal::CaptureStderr();
    clock.Advance(8000);
    reported.stderrText = testing::internal::GetCapturedStderr();
    reported.sourceError = board.ErrorText(kSourceError);
    reported.internalError = board.ErrorText(kInternalError);
    reported.faults = board.SourceFaults();
    reported.stopsOf = stops;
    return reported;
  };
  const Reported serial = run(0);
  const Reported parallel = run(3);
  EXPECT_EQ(serial.faults, 20);
  EXPECT_EQ(std::count(serial.stderrText.begin(), serial.stderrText.end(), '\n'), 20) << serial.stderrText;
  EXPECT_EQ(serial.stopsOf, (std::vector<int>{5, 10, 15, 20}));
  EXPECT_NE(serial.internalError.find("device vanished"), std::string::npos);
  EXPECT_EQ(parallel.stderrText, serial.stderrText);
  EXPECT_EQ(parallel.sourceError, serial.sourceError);
  EXPECT_EQ(parallel.internalError, serial.internalError);
  EXPECT_EQ(parallel.faults, serial.faults);
  EXPECT_EQ(parallel.stopsOf, serial.stopsOf);
}

// Lanes run once each per round, lane 0 on the caller's thread and the others on threads of their own,
// a round of fewer lanes leaves the others' threads alone, and what a lane throws (the caller's own or
// another's) reaches the caller after every lane has ended; whether the rounds come back to back (the
// threads spin between them), with pauses between them longer than a spin (the threads fall asleep), or
// with a lane that works longer than the caller spins for it.
TEST(PortWorkersTest, RunsEveryLaneOnceAndRaisesItsFailure) {
  using std::chrono::microseconds;
  const microseconds longerThanSpin{2 * PortWorkers::kSpinNs / 1000};
  struct Pacing {
    const char *name;
    microseconds between;   // the pause before each round
    microseconds lastLane;  // how long the last lane works
  };
  for (const Pacing pacing : {Pacing{"back to back", {}, {}}, Pacing{"paused", longerThanSpin, {}},
                              Pacing{"slow lane", {}, longerThanSpin}}) {
    for (int threads : {0, 1, 3}) {
      SCOPED_TRACE(std::string(pacing.name) + ", threads " + std::to_string(threads));
      PortWorkers workers(threads);
      ASSERT_EQ(workers.Lanes(), threads + 1);
      const int last = workers.Lanes() - 1;
      for (int round = 0; round < 30; ++round) {
        std::this_thread::sleep_for(pacing.between);
        const int lanes = round % 3 == 2 ? std::min(2, workers.Lanes()) : workers.Lanes();
        std::vector<int> runs(static_cast<std::size_t>(workers.Lanes()), 0);
        std::vector<std::thread::id> on(runs.size());
        workers.Run(
            [&](int lane) {
              if (lane == last) std::this_thread::sleep_for(pacing.lastLane);
              ++runs[static_cast<std::size_t>(lane)];
              on[static_cast<std::size_t>(lane)] = std::this_thread::get_id();
            },
            lanes);
        std::vector<int> expected(runs.size(), 0);
        std::fill_n(expected.begin(), lanes, 1);
        EXPECT_EQ(runs, expected) << "lanes " << lanes;
        EXPECT_EQ(on[0], std::this_thread::get_id());
        for (int i = 1; i < lanes; ++i)
          for (int j = 0; j < i; ++j)
            EXPECT_NE(on[static_cast<std::size_t>(i)], on[static_cast<std::size_t>(j)]);
      }
      for (int failing : {0, last}) {
        std::this_thread::sleep_for(pacing.between);
        std::vector<int> ended(static_cast<std::size_t>(workers.Lanes()), 0);
        EXPECT_THROW(workers.Run([&](int lane) {
          if (lane == last) std::this_thread::sleep_for(pacing.lastLane);
          ended[static_cast<std::size_t>(lane)] = 1;
          if (lane == failing) throw std::runtime_error("lane failed");
        }),
                     std::runtime_error);
        EXPECT_EQ(ended, std::vector<int>(ended.size(), 1));
        workers.Run([](int) {});  // and it goes on
      }
    }
  }
}

// The shares give every item once in a round: a lane's own first, in order, then the others' that are
// left, also when a lane comes late and the others take its whole share.
TEST(PortWorkersTest, SharesGiveEveryItemOnce) {
  PortWorkers::Shares shares;
  shares.Reset(10, 3);
  std::vector<std::size_t> taken;
  for (std::size_t i = 0; shares.Next(1, &i);) taken.push_back(i);
  EXPECT_EQ(taken, (std::vector<std::size_t>{3, 4, 5, 6, 7, 8, 9, 0, 1, 2}));
  std::size_t none = 0;
  EXPECT_FALSE(shares.Next(0, &none));

  PortWorkers workers(3);
  const std::size_t count = 61;
  for (int late : {-1, 0, 2}) {
    SCOPED_TRACE("late lane " + std::to_string(late));
    for (int round = 0; round < 20; ++round) {
      std::vector<int> times(count, 0);
      shares.Reset(count, workers.Lanes());
      workers.Run([&](int lane) {
        if (lane == late) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (std::size_t i = 0; shares.Next(lane, &i);) ++times[i];
      });
      EXPECT_EQ(times, std::vector<int>(count, 1));
    }
  }
}

}  // namespace
}  // namespace quorvel
