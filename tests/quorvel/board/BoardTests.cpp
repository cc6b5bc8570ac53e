/*
 * Drives Board with simulated line audio under GoogleTest and checks what comes out: result codes,
 * error texts, raised events, standard error and the WAV files read back. A factory passed to
 * Start supplies one LineSource per port, a timer of the current clock makes the board pull frames
 * from the sources, and a recording is fed from those frames. Fixture tests use a manual clock
 * moved by Advance, while tests of late ticks install a SteppedClock before building the board and
 * remove it once the board is gone. Ports count from 1, a frame is 10 ms or 80 samples, and an
 * input must be enabled before RecordFile can succeed.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/quorvel/board/Board.h"
#include "platform/quorvel/interface/ResultCodes.h"
#include "platform/timing/Clock.h"
#include "tests/quorvel/board/TestAudio.h"
#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

using test::Join;
using test::Noise;
using test::ReadWav;
using test::Samples;
using test::Silence;
using test::Tone;
using testsupport::TempFolder;

// A clock whose timers fire only when the test says so, at whatever time it has set: late ticks.
class SteppedClock final : public timing::Clock {
 public:
  std::int64_t NowMs() const override { return now; }
  WallTime WallNow() const override { return {}; }
  // The interval is ignored, since a timer here fires when Tick is called and at no other moment.
  // Ids start at 1 and are not reused, so a late StopTimer cannot remove a newer timer.
  int StartTimer(int, Callback cb) override {
    timers[++lastId] = std::move(cb);
    return lastId;
  }
  void StopTimer(int id) override { timers.erase(id); }
  void Tick() {
    // Callbacks run from a copy because one of them may start or stop a timer, which would change
    // the map under the loop. A timer stopped during the tick can therefore still fire once from
    // the copy.
    auto copy = timers;
    for (auto &[id, cb] : copy) cb();
  }

  std::int64_t now = 0;
  int lastId = 0;
  std::map<int, Callback> timers;
};

// A source that notes every frame read, by port, into a shared log.
class LoggingSource final : public LineSource {
 public:
  // The log is borrowed and shared by the sources of a board, so it must outlive the last Read.
  // Its order is the order in which the board served the ports.
  LoggingSource(int port, std::vector<int> *log) : port_(port), log_(log) {}
  bool Start(std::string *) override { return true; }
  void Stop() override {}
  void Read(MutableFrame frame) override {
    log_->push_back(port_);
    std::fill(frame.begin(), frame.end(), Sample{0});
  }
  std::string Describe() const override { return "logging"; }

 private:
  int port_;
  std::vector<int> *log_;
};

// Flattened copy of an event plus the time it arrived. The defaulted comparison lets a test
// compare whole vectors, so a missing, extra or misplaced event fails as surely as a wrong value.
struct Seen {
  PortEventKind kind;
  int port;
  std::int32_t value;
  std::int64_t atMs;
  friend bool operator==(const Seen &, const Seen &) = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Seen. Without it a failed comparison would print raw bytes.
void PrintTo(const Seen &s, std::ostream *os) {
  *os << "{event " << static_cast<int>(s.kind) << ", port " << s.port << ", " << s.value << ", at " << s.atMs
      << "}";
}

// A board of test sources on a manual clock, with every event it raises noted with the clock's time.
class BoardTest : public testing::Test {
 protected:
  BoardTest()
      : board_([this](const BoardEvent &e) {
          // The time is read while the handler runs, so it shows when the board raised the event,
          // not when the test looked at it.
          seen_.push_back({e.kind, e.port, e.value, timing::CurrentClock().NowMs()});
          details_.push_back(e.detail);
        }) {}

  // Starts a board whose port n plays lines[n - 1].
  int Start(std::vector<Samples> lines) {
    BoardConfig config;
    config.ports.resize(lines.size());
    config.origin = "test";
    // The audio sits behind a shared pointer so that the factory stays copyable and cheap to copy,
    // as a std::function needs. It outlives this call for as long as a copy of the factory does.
    auto shared = std::make_shared<std::vector<Samples>>(std::move(lines));
    std::size_t next = 0;
    return board_.Start(config, [shared, next](const PortSourceConfig &, std::string *) mutable {
      // The counter assumes one factory call per port in port order: the first call gets lines[0]
      // for port 1, the second lines[1] for port 2. It starts at 0 again with each call of this
      // helper.
      return std::make_unique<test::VectorSource>((*shared)[next++]);
    });
  }

  std::vector<Seen> Only(PortEventKind kind) const {
    std::vector<Seen> out;
    for (const auto &s : seen_) {
      if (s.kind == kind) out.push_back(s);
    }
    return out;
  }

  // The order of these members matters. The clock is in place before the board is built, and
  // board_, declared last, is destroyed first, while the clock, the folder and the vectors its
  // handler writes to still exist.
  timing::ScopedManualClock clock_;
  TempFolder dir_;
  std::vector<Seen> seen_;
  std::vector<std::string> details_;
  Board board_;
};

// Port 2 is enabled and then disabled, so 30 ms gives three frames of two reads, 1 then 3. At 35
// ms the fourth frame is still incomplete and the log stays at 6. At 60035 ms 6003 frames are
// complete, 6000 more than before, which adds 12000 reads.
TEST_F(BoardTest, RunsEveryFramePortByPortInPortOrder) {
  std::vector<int> log;
  BoardConfig config;
  config.ports.resize(3);
  int opened = 0;
  ASSERT_EQ(
      board_.Start(config, [&](const PortSourceConfig &,
                               std::string *) { return std::make_unique<LoggingSource>(++opened, &log); }),
      kOk);
  for (int p = 1; p <= 3; ++p) ASSERT_EQ(board_.EnableInputBuffer(p, 0), kOk);
  ASSERT_EQ(board_.DisableInputBuffer(2), kOk);

  clock_->Advance(30);
  EXPECT_EQ(log, (std::vector<int>{1, 3, 1, 3, 1, 3})) << "a port whose input is off reads nothing";
  clock_->Advance(5);
  EXPECT_EQ(log.size(), 6u) << "a frame runs once it is complete";
  clock_->Advance(60000);
  EXPECT_EQ(log.size(), 6u + 2 * 6000);
}

TEST(BoardClock, CatchesUpLateTicksInBoundedStepsAndDropsAHugeBacklog) {
  SteppedClock clock;
  // Must come before the board is built and started, so that its timer lands in this clock. The
  // inner scope destroys the board before the clock is taken away again.
  timing::SetCurrentClock(&clock);
  std::vector<int> log;
  {
    Board board(nullptr);
    BoardConfig config;
    config.ports.resize(1);
    ASSERT_EQ(board.Start(config, [&](const PortSourceConfig &,
                                      std::string *) { return std::make_unique<LoggingSource>(1, &log); }),
              kOk);
    ASSERT_EQ(board.EnableInputBuffer(1, 0), kOk);

    // 55 ms holds five complete frames, and the remaining 5 ms stay pending.
    clock.now = 55;
    clock.Tick();
    EXPECT_EQ(log.size(), 5u);
    clock.now = 555;  // half a second late: caught up over several ticks
    clock.Tick();
    // At 555 ms 50 more frames are due, but one tick runs no more than kMaxFramesPerTick of them.
    // The ten ticks that follow at the same time work off the rest, giving 5 + 50 = 55 reads with
    // nothing dropped.
    EXPECT_EQ(log.size(), 5u + Board::kMaxFramesPerTick);
    for (int i = 0; i < 10; ++i) clock.Tick();
    EXPECT_EQ(log.size(), 55u);
    EXPECT_EQ(board.DroppedFrames(), 0);

    // From 555 to 60555 ms 6000 frames fall due. A backlog of this size is not replayed: 5999 are
    // dropped and counted, and one is read, so the log goes from 55 to 56. The next 10 ms bring
    // one ordinary frame, which shows the board is back in step.
    clock.now += 60000;  // the process was stopped for a minute
    clock.Tick();
    EXPECT_EQ(log.size(), 56u) << "resumes with the current frame";
    EXPECT_EQ(board.DroppedFrames(), 5999);
    clock.now += 10;
    clock.Tick();
    EXPECT_EQ(log.size(), 57u);

    EXPECT_EQ(board.Shutdown(), kOk);
    EXPECT_TRUE(clock.timers.empty()) << "the shutdown stops the timer";
  }
  timing::SetCurrentClock(nullptr);
}

TEST_F(BoardTest, EventsCarryTheirPortAndTheTimeTheyHappened) {
  // Sound runs from 100 to 400 ms. The first frame with tone covers 100 to 110 ms and is judged
  // when complete, so mode 10 with a time of 10 ms reports value 0 at 110.
  const Samples line = Join({Silence(100), Tone(1000, -20, 300), Silence(2000)});
  ASSERT_EQ(Start({line, line}), kOk);
  for (int p = 1; p <= 2; ++p) {
    ASSERT_EQ(board_.EnableInputBuffer(p, 0), kOk);
    ASSERT_EQ(board_.SetSilenceThreshold(p, -36), kOk);
    ASSERT_EQ(board_.EnableSilenceDetection(p, 10, 10), kOk);
  }
  clock_->Advance(300);
  EXPECT_EQ(Only(PortEventKind::kSilence),
            (std::vector<Seen>{{PortEventKind::kSilence, 1, 0, 110}, {PortEventKind::kSilence, 2, 0, 110}}));

  seen_.clear();
  // Detection is armed again at 300 ms, in the middle of the tone, now for silence alone. Port 2
  // keeps mode 10 and also falls silent at 400 ms, yet the expected list has no entry for it: that
  // mode reports the sound and not its end.
  ASSERT_EQ(board_.EnableSilenceDetection(1, 1000, 1), kOk);
  clock_->Advance(2000);
  EXPECT_EQ(Only(PortEventKind::kSilence), (std::vector<Seen>{{PortEventKind::kSilence, 1, 1, 1400}}))
      << "silence from 400 ms, reported 1000 ms later";
}

TEST_F(BoardTest, ARecordingReportsWholeSecondsAndItsEnd) {
  ASSERT_EQ(Start({Tone(1000, -20, 60000)}), kOk);
  ASSERT_EQ(board_.EnableInputBuffer(1, 0), kOk);
  const auto file = dir_ / "call.wav";
  ASSERT_EQ(board_.RecordFile(1, file), kOk);
  EXPECT_TRUE(board_.IsRecording(1));
  clock_->Advance(3500);
  ASSERT_EQ(board_.StopRecordFile(1), kOk);
  EXPECT_FALSE(board_.IsRecording(1));

  // The whole event list is compared, so nothing else may be raised in between. The last half
  // second gets no kRecording event of its own, and a stop that was asked for carries the value 0.
  EXPECT_EQ(seen_, (std::vector<Seen>{{PortEventKind::kRecordStart, 1, 0, 0},
                                      {PortEventKind::kRecording, 1, 1, 1000},
                                      {PortEventKind::kRecording, 1, 2, 2000},
                                      {PortEventKind::kRecording, 1, 3, 3000},
                                      {PortEventKind::kRecordStop, 1, 0, 3500}}));
  SF_INFO info{};
  ReadWav(file, &info);
  // Length is checked in samples: 3500 ms at 8 per millisecond is 28000, so the half second that
  // no event mentioned is still in the file.
  EXPECT_EQ(info.frames, 3500 * 8);
}

TEST_F(BoardTest, ShutdownClosesRunningRecordingsProperly) {
  ASSERT_EQ(Start({Tone(1000, -20, 60000), Tone(500, -20, 60000)}), kOk);
  for (int p = 1; p <= 2; ++p) {
    ASSERT_EQ(board_.EnableInputBuffer(p, 0), kOk);
    ASSERT_EQ(board_.RecordFile(p, dir_ / ("p" + std::to_string(p) + ".wav")), kOk);
  }
  // 1234 ms is deliberately not a multiple of 10. The stop events carry the true time, 1234, while
  // the files hold the 123 complete frames, 1230 ms or 9840 samples.
  clock_->Advance(1234);
  ASSERT_EQ(board_.Shutdown(), kOk);
  EXPECT_EQ(Only(PortEventKind::kRecordStop),
            (std::vector<Seen>{{PortEventKind::kRecordStop, 1, kStopShutdown, 1234},
                               {PortEventKind::kRecordStop, 2, kStopShutdown, 1234}}));
  for (int p = 1; p <= 2; ++p) {
    SF_INFO info{};
    ReadWav(dir_ / ("p" + std::to_string(p) + ".wav"), &info);
    EXPECT_EQ(info.frames, 1230 * 8) << "every frame processed is in the file";
  }
  // A second shutdown is answered with a code instead of repeating the work, and asking about a
  // port of a stopped board is allowed and gives false.
  EXPECT_EQ(board_.Shutdown(), kNotStarted);
  EXPECT_FALSE(board_.IsRecording(1));
}

TEST_F(BoardTest, RecordingStatesHaveTheirOwnCodes) {
  ASSERT_EQ(Start({Silence(1000), Silence(1000)}), kOk);
  EXPECT_EQ(board_.RecordFile(1, dir_ / "a.wav"), kInputNotRunning);
  ASSERT_EQ(board_.EnableInputBuffer(1, 0), kOk);
  // The input is running by now, so the refusal can come from nothing but the lack of a recording.
  EXPECT_EQ(board_.StopRecordFile(1), kNotRecording);
  ASSERT_EQ(board_.RecordFile(1, dir_ / "a.wav"), kOk);
  // The refusal has to come before the new file is created, otherwise an empty b.wav would be left
  // in the folder.
  EXPECT_EQ(board_.RecordFile(1, dir_ / "b.wav"), kAlreadyRecording);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b.wav"));

  // Another port cannot record into the file this one is writing.
  ASSERT_EQ(board_.EnableInputBuffer(2, 0), kOk);
  // The port's own state would allow a recording here. What refuses it is that a.wav already
  // exists on disk, and the detail kept for the code names that file.
  EXPECT_EQ(board_.RecordFile(2, dir_ / "a.wav"), kFileExists);
  EXPECT_NE(board_.ErrorText(kFileExists).find("a.wav"), std::string::npos);
  EXPECT_EQ(board_.RecordFile(2, dir_ / "missing" / "c.wav"), kFileError);
  EXPECT_NE(board_.ErrorText(kFileError).find("missing/c.wav"), std::string::npos)
      << board_.ErrorText(kFileError);
  EXPECT_EQ(Only(PortEventKind::kRecordStart).size(), 1u) << "failed starts raise no events";
  EXPECT_TRUE(Only(PortEventKind::kRecordStop).empty());
}

TEST_F(BoardTest, RefusesArgumentsOutOfRange) {
  ASSERT_EQ(Start({Silence(10)}), kOk);
  // The cases run in order on one board, so what one sets is still there for the next. Many come
  // in pairs on both sides of a limit: gain 3 passes and 4 fails, a threshold of -100 passes and
  // -101 fails, and 86400000 ms, 24 hours, is the longest silence time accepted.
  struct Case {
    std::string what;
    std::function<int()> call;
    int code;
  } cases[] = {
      {"ConfigurePort 1, 1", [&] { return board_.ConfigurePort(1, 1, 1); }, kOk},
      {"ConfigurePort gain steps", [&] { return board_.ConfigurePort(1, 1, 3); }, kOk},
      {"ConfigurePort line type 2", [&] { return board_.ConfigurePort(1, 2, 1); }, kBadArgument},
      {"ConfigurePort gain 4", [&] { return board_.ConfigurePort(1, 1, 4); }, kBadArgument},
      {"SetRecordFormat 0", [&] { return board_.SetRecordFormat(1, 0); }, kBadArgument},
      {"SetRecordFormat 5", [&] { return board_.SetRecordFormat(1, 5); }, kBadArgument},
      {"SetRecordFormat 2", [&] { return board_.SetRecordFormat(1, 2); }, kOk},
      {"EnableInputBuffer flag 2", [&] { return board_.EnableInputBuffer(1, 2); }, kBadArgument},
      {"EnableInputBuffer flag -1", [&] { return board_.EnableInputBuffer(1, -1); }, kBadArgument},
      {"SetSilenceThreshold +1", [&] { return board_.SetSilenceThreshold(1, 1); }, kBadArgument},
      {"SetSilenceThreshold -101", [&] { return board_.SetSilenceThreshold(1, -101); }, kBadArgument},
      {"SetSilenceThreshold -100", [&] { return board_.SetSilenceThreshold(1, -100); }, kOk},
      {"EnableSilenceDetection time 0", [&] { return board_.EnableSilenceDetection(1, 0, 1); }, kBadArgument},
      {"EnableSilenceDetection time -10", [&] { return board_.EnableSilenceDetection(1, -10, 10); },
       kBadArgument},
      {"EnableSilenceDetection a day", [&] { return board_.EnableSilenceDetection(1, 86400000, 1); }, kOk},
      {"EnableSilenceDetection over a day", [&] { return board_.EnableSilenceDetection(1, 86400001, 1); },
       kBadArgument},
      {"EnableSilenceDetection mode 2", [&] { return board_.EnableSilenceDetection(1, 10, 2); },
       kBadArgument},
      {"EnableSilenceDetection mode 11", [&] { return board_.EnableSilenceDetection(1, 10, 11); }, kOk},
      {"EnableCallProgress before its creation", [&] { return board_.EnableCallProgress(1, 1); },
       kNoCallProgress},
      {"RecordFile with an empty name",
       [&] {
         // Without a running input the answer would be kInputNotRunning, and the empty name would
         // never be looked at.
         board_.EnableInputBuffer(1, 0);
         return board_.RecordFile(1, "");
       },
       kFileError},
  };
  for (const auto &c : cases) {
    // Called once and kept, because the calls change the board's state and the code is needed
    // again for the error text.
    const int code = c.call();
    EXPECT_EQ(code, c.code) << c.what;
    if (code != kOk) {
      // ErrorText starts from the general description of the code. A longer text therefore shows
      // that the refusal also recorded a detail of its own.
      EXPECT_GT(board_.ErrorText(code).size(), DescribeResultCode(code).size()) << c.what << ": no detail";
    }
  }
}

TEST_F(BoardTest, ASourceThatCannotOpenOrStartIsReportedWithItsPort) {
  BoardConfig config;
  config.ports.resize(3);
  int n = 0;
  // The factory fails on its second call by returning null and filling *error. Start then gives up
  // as a whole: port 1, which did open, does not remain, and the same board can be started again
  // afterwards.
  EXPECT_EQ(board_.Start(config,
                         [&](const PortSourceConfig &, std::string *error) -> std::unique_ptr<LineSource> {
                           if (++n == 2) {
                             *error = "cannot open /data/linha2.wav: No such file";
                             return nullptr;
                           }
                           return std::make_unique<test::VectorSource>(Silence(10));
                         }),
            kSourceError);
  EXPECT_FALSE(board_.Started());
  EXPECT_EQ(board_.PortCount(), 0);
  EXPECT_EQ(board_.ErrorText(kSourceError),
            "line source error: port 2: cannot open /data/linha2.wav: No such file");

  // Here the sources open but fail in their own Start. The board still starts, because a source is
  // not started until its input is enabled, so the error appears at EnableInputBuffer and names
  // port 3.
  ASSERT_EQ(board_.Start(config,
                         [&](const PortSourceConfig &, std::string *) {
                           return std::make_unique<test::VectorSource>(Silence(10), /*failStart=*/true);
                         }),
            kOk);
  // A running board answers kAlreadyStarted even with a null factory, so the state is checked
  // before the factory is needed.
  EXPECT_EQ(board_.Start(config, nullptr), kAlreadyStarted);
  EXPECT_EQ(board_.EnableInputBuffer(3, 0), kSourceError);
  EXPECT_EQ(board_.ErrorText(kSourceError), "line source error: port 3: test device unavailable");
}

// A fault in one port's work takes that port off its line, its recording closed; the others go on.
TEST_F(BoardTest, AFailingPortStopsAloneAndKeepsItsRecording) {
  class Throwing final : public LineSource {
   public:
    bool Start(std::string *) override { return true; }
    void Stop() override {}
    void Read(MutableFrame frame) override {
      // Reads 1 to 150 succeed and the 151st throws. That read belongs to the frame completed at
      // 1510 ms, which is why the stop event has that time while the file keeps 150 frames, 1500
      // ms.
      if (++reads > 150) throw std::runtime_error("device vanished");
      std::fill(frame.begin(), frame.end(), Sample{1000});
    }
    std::string Describe() const override { return "throwing"; }
    int reads = 0;
  };
  BoardConfig config;
  config.ports.resize(2);
  int n = 0;
  ASSERT_EQ(board_.Start(config,
                         [&](const PortSourceConfig &, std::string *) -> std::unique_ptr<LineSource> {
                           if (++n == 1) return std::make_unique<Throwing>();
                           return std::make_unique<test::VectorSource>(Tone(1000, -20, 10000));
                         }),
            kOk);
  for (int p = 1; p <= 2; ++p) {
    ASSERT_EQ(board_.EnableInputBuffer(p, 0), kOk);
    ASSERT_EQ(board_.RecordFile(p, dir_ / ("p" + std::to_string(p) + ".wav")), kOk);
  }
  clock_->Advance(3000);
  EXPECT_EQ(Only(PortEventKind::kRecordStop),
            (std::vector<Seen>{{PortEventKind::kRecordStop, 1, kStopWriteFailed, 1510}}));
  // The text of the exception reaches the caller through ErrorText, under kInternalError, although
  // the event itself says kStopWriteFailed.
  EXPECT_NE(board_.ErrorText(kInternalError).find("device vanished"), std::string::npos);
  EXPECT_TRUE(board_.IsRecording(2));
  SF_INFO info{};
  ReadWav(dir_ / "p1.wav", &info);
  EXPECT_EQ(info.frames, 150 * kFrameSamples);
}

TEST_F(BoardTest, InputGainAndAutomaticGainShapeWhatIsRecorded) {
  // The three ports get identical noise, so a difference between the files can come from nothing
  // but the gain settings. Its 20 s cover the 10 s recorded.
  const Samples quiet = Noise(-32, 20000, 5);
  ASSERT_EQ(Start({quiet, quiet, quiet}), kOk);
  ASSERT_EQ(board_.ConfigurePort(2, 1, 2), kOk);  // x2
  ASSERT_EQ(board_.EnableInputBuffer(1, 0), kOk);
  ASSERT_EQ(board_.EnableInputBuffer(2, 0), kOk);
  ASSERT_EQ(board_.EnableInputBuffer(3, 1), kOk);  // automatic gain
  for (int p = 1; p <= 3; ++p)
    ASSERT_EQ(board_.RecordFile(p, dir_ / ("g" + std::to_string(p) + ".wav")), kOk);
  clock_->Advance(10000);
  ASSERT_EQ(board_.Shutdown(), kOk);

  const Samples plain = ReadWav(dir_ / "g1.wav");
  const Samples doubled = ReadWav(dir_ / "g2.wav");
  const Samples agc = ReadWav(dir_ / "g3.wav");
  // 10000 ms at 8 samples per millisecond. The size is asserted first because the comparison below
  // walks that many samples of the original.
  ASSERT_EQ(plain.size(), 80000u);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), quiet.begin()))
      << "unity gain records the line as it is";
  // The sample widens to int before it is doubled, so the product cannot overflow, and the clamp
  // mirrors a gain that saturates at the 16-bit limits instead of wrapping round.
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(doubled[i], std::clamp(2 * quiet[i], -32768, 32767));
  // Automatic gain needs time to settle, so just the last 8000 samples, one second, are measured
  // and must lie within 1 dB of the target.
  const FrameView last(agc.data() + agc.size() - 8000, 8000);
  EXPECT_NEAR(FrameLevelDbm0(last), Agc::kTargetDbm0, 1.0);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A board that fell behind says so: in GetErrorText, on standard error (for the system's journal) and in
// its counter; a source's fault likewise, and the port goes on.
TEST(BoardFaults, ADroppedBacklogIsReportedWhereSomeoneLooks) {
  SteppedClock clock;
  timing::SetCurrentClock(&clock);
  {
    std::vector<int> log;
    Board board(nullptr);
    BoardConfig config;
    config.ports.resize(2);
    int opened = 0;
    ASSERT_EQ(
        board.Start(config, [&](const PortSourceConfig &,
                                std::string *) { return std::make_unique<LoggingSource>(++opened, &log); }),
        kOk);
    // Two frames on time. The error text is still the bare description, which proves that the
    // detail seen later comes from the drop.
    clock.now = 20;
    clock.Tick();
    EXPECT_EQ(board.ErrorText(kInternalError), "internal error");

    testing::internal::CaptureStderr();
    // From 20 to 3020 ms 300 frames fall due; one is run and 299 are dropped, 2990 ms. No input is
    // enabled in this test, so the drop is counted on the board's own frames and not on what the
    // ports read.
    clock.now += 3000;  // starved for three seconds: all but the current frame goes
    clock.Tick();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string detail =
        "the board fell behind: 2990 ms of every port's line audio dropped (299 frames of each port since "
        "the start)";
    // The same detail goes to both places, with a different prefix in each. Changing its wording
    // means changing this test once, in detail.
    EXPECT_EQ(err, "quorvel: " + detail + "\n");
    EXPECT_EQ(board.ErrorText(kInternalError), "internal error: " + detail);
    EXPECT_EQ(board.DroppedFrames(), 299);
  }
  timing::SetCurrentClock(nullptr);
}

// Line audio that the board dropped is on the record of the recordings that ran across it: the file's
// INFO comment says how much, for every drop while it ran. A recording stopped before the drop, or whose
// input was disabled (it hears nothing), carries no comment.
TEST(BoardFaults, ARecordingSaysHowMuchAudioTheBoardDropped) {
  SteppedClock clock;
  timing::SetCurrentClock(&clock);
  TempFolder dir;
  {
    std::vector<int> log;
    Board board(nullptr);
    BoardConfig config;
    config.ports.resize(3);
    int opened = 0;
    ASSERT_EQ(
        board.Start(config, [&](const PortSourceConfig &,
                                std::string *) { return std::make_unique<LoggingSource>(++opened, &log); }),
        kOk);
    for (int p = 1; p <= 3; ++p) ASSERT_EQ(board.EnableInputBuffer(p, 0), kOk);
    ASSERT_EQ(board.RecordFile(1, dir / "dropped.wav"), kOk);
    ASSERT_EQ(board.RecordFile(2, dir / "whole.wav"), kOk);
    ASSERT_EQ(board.RecordFile(3, dir / "unfed.wav"), kOk);
    // The recording on port 3 stays open without input, and the later StopRecordFile still answers
    // kOk. It covers the case of a file that is open across a drop but was owed no audio.
    ASSERT_EQ(board.DisableInputBuffer(3), kOk);  // it receives nothing, so it loses nothing
    for (clock.now = 10; clock.now <= 1000; clock.now += 10) clock.Tick();  // a second on time
    // The loop leaves the clock at 1010, one step past its last tick. Setting it back to 1000
    // makes the next gap exactly 3000 ms: 300 frames due, 299 dropped.
    clock.now = 1000;
    ASSERT_EQ(board.StopRecordFile(2), kOk);

    testing::internal::CaptureStderr();
    clock.now += 3000;  // starved for three seconds: 2990 ms dropped
    clock.Tick();
    // The second gap of 5000 ms drops 499 frames. The file's comment must hold the sum, 2990 +
    // 4990 = 7980 ms, not the last drop alone.
    clock.now += 5000;  // and again, 4990 ms
    clock.Tick();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quorvel: the board fell behind: 2990 ms"), std::string::npos) << err;
    EXPECT_NE(err.find("quorvel: the board fell behind: 4990 ms"), std::string::npos) << err;
    ASSERT_EQ(board.StopRecordFile(1), kOk);
    ASSERT_EQ(board.StopRecordFile(3), kOk);
  }
  timing::SetCurrentClock(nullptr);

  // Runs after the board's scope has ended, so the files are closed. A file that cannot be opened
  // gives "?", which differs from the empty string for a file without a comment, so the two cannot
  // be confused.
  const auto comment = [](const std::filesystem::path &file) {
    SF_INFO info{};
    SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << file << " is not a valid sound file";
    if (!f) return std::string("?");
    const char *text = sf_get_string(f, SF_STR_COMMENT);
    // The text belongs to the open libsndfile handle, so it is copied before sf_close, and a null
    // result, meaning no comment, becomes an empty string.
    std::string out = text ? text : "";
    sf_close(f);
    return out;
  };
  EXPECT_EQ(comment(dir / "dropped.wav"), "quorvel: audio perdido 7980 ms");
  EXPECT_EQ(comment(dir / "whole.wav"), "");
  EXPECT_EQ(comment(dir / "unfed.wav"), "");
  SF_INFO info{};
  ReadWav(dir / "dropped.wav", &info);
  // One second on time plus the single frame kept after each gap: 1020 ms or 8160 samples. No
  // silence is put in for the missing audio.
  EXPECT_EQ(info.frames, (1000 + 10 + 10) * 8) << "the audio the board did take, and nothing else";
}

TEST_F(BoardTest, ASourceFaultIsReportedOnceAndThePortGoesOn) {
  class Faulty final : public LineSource {
   public:
    bool Start(std::string *) override { return true; }
    void Stop() override {}
    void Read(MutableFrame frame) override {
      ++reads;
      std::fill(frame.begin(), frame.end(), Sample{1000});
    }
    std::string TakeFault() override {
      // Gives a fault just while the count stands at 50, so a board that asks once per frame sees
      // it a single time. The frames themselves remain valid throughout.
      return reads == 50 ? "test device: the capture failed: No such device" : std::string();
    }
    std::string Describe() const override { return "faulty"; }
    int reads = 0;
  };
  BoardConfig config;
  config.ports.resize(2);
  // Borrowed pointer to a source the board owns, usable while the board is running. It also tells
  // the factory calls apart: null on the first call, for port 1, and set on the second, which then
  // returns an ordinary source.
  Faulty *faulty = nullptr;
  ASSERT_EQ(board_.Start(config,
                         [&](const PortSourceConfig &, std::string *) -> std::unique_ptr<LineSource> {
                           if (faulty) return std::make_unique<test::VectorSource>(Silence(10000));
                           auto s = std::make_unique<Faulty>();
                           faulty = s.get();
                           return s;
                         }),
            kOk);
  ASSERT_EQ(board_.EnableInputBuffer(1, 0), kOk);
  ASSERT_EQ(board_.RecordFile(1, dir_ / "p1.wav"), kOk);
  testing::internal::CaptureStderr();
  clock_->Advance(1000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quorvel: port 1: test device: the capture failed: No such device\n");
  EXPECT_EQ(board_.ErrorText(kSourceError),
            "line source error: port 1: test device: the capture failed: No such device");
  EXPECT_EQ(board_.SourceFaults(), 1);
  // 1000 ms is 100 frames, so 50 reads came after the fault, and the recording was not ended by
  // it.
  EXPECT_EQ(faulty->reads, 100) << "the port goes on reading";
  EXPECT_TRUE(board_.IsRecording(1));
  for (const Seen &e : seen_)  // the fault is no event of the port's
    EXPECT_TRUE(e.kind == PortEventKind::kRecordStart || e.kind == PortEventKind::kRecording)
        << testing::PrintToString(e);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A tmpfs of the given size over the folder, in a mount namespace of this process's own (so nothing stays
// mounted when it ends). Needs the right to mount; *why says what failed.
bool MountSmallFileSystem(const std::filesystem::path &folder, const std::string &size, std::string *why) {
  // The order matters. The private namespace comes first, then the whole mount tree is made
  // private so that the new mount does not spread back to the system, and the tmpfs is mounted
  // last. Evaluation stops at the first failure, so errno belongs to the call that failed.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
    *why = std::string("cannot mount a small file system: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// A full disk ends the recording once: the next RecordFile on a file system with less room than the
// reserve answers kFileError ("no space left"), instead of starting a file that ends at once.
TEST_F(BoardTest, BelowTheReserveOfFreeSpaceNoRecordingStarts) {
  std::string why;
  // Mounting usually needs privileges, so without them the test is skipped with the reason instead
  // of failing.
  if (!MountSmallFileSystem(dir_.Path(), "2m", &why)) GTEST_SKIP() << why;
  struct Unmount {
    std::filesystem::path folder;
    // Runs when the test body ends, also after a failed ASSERT, and before the fixture removes its
    // folder. board_ still exists at that point; MNT_DETACH lets the unmount succeed even if
    // something there is still in use.
    ~Unmount() { umount2(folder.c_str(), MNT_DETACH); }
  } unmount{dir_.Path()};
  ASSERT_EQ(Start({Tone(1000, -20, 600000)}), kOk);
  ASSERT_EQ(board_.EnableInputBuffer(1, 0), kOk);
  ASSERT_EQ(board_.RecordFile(1, dir_ / "first.wav"), kOk) << board_.ErrorText(kFileError);
  // At 16 bits a sample one second takes 16000 bytes, so 2 MB fills after about 131 s, well within
  // the 200 s of the advance. The clock runs on past that point to show that a single stop event
  // is raised.
  clock_->Advance(200000);
  ASSERT_EQ(Only(PortEventKind::kRecordStop).size(), 1u);
  EXPECT_EQ(Only(PortEventKind::kRecordStop)[0].value, kStopWriteFailed);
  SF_INFO info{};
  ReadWav(dir_ / "first.wav", &info);
  // More than 100 s must be in the file. The 1.0 MB reserve is therefore a condition for starting
  // a recording and does not cut short one that is already running.
  EXPECT_GT(info.frames, 100 * kSampleRate) << "the file keeps what was written";

  EXPECT_EQ(board_.RecordFile(1, dir_ / "second.wav"), kFileError);
  // The free space is checked before the file is created, so a refused recording leaves no empty
  // file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "second.wav"));
  const std::string text = board_.ErrorText(kFileError);
  // Searching backwards from position 0 can match at the very start or nowhere, so this tests the
  // prefix. The amount of free space that follows varies and is left out.
  EXPECT_EQ(text.rfind("file error: no space left: " + dir_.Path().string() + " has ", 0), 0u) << text;
  EXPECT_NE(text.find("less than the 1.0 MB kept for 60 s of recordings"), std::string::npos) << text;
  EXPECT_EQ(Only(PortEventKind::kRecordStart).size(), 1u) << "no event follows the refusal";
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// After a shutdown there is nothing left to disable: the disabling operations answer 0 for the ports the
// board had (the record-stop handler calls them after the shutdown); the others still answer -1.
TEST_F(BoardTest, AfterAShutdownDisablingAnswersZero) {
  EXPECT_EQ(board_.DisableInputBuffer(1), kNotStarted) << "before any start";
  ASSERT_EQ(Start({Silence(1000), Silence(1000)}), kOk);
  ASSERT_EQ(board_.Shutdown(), kOk);
  for (int port : {1, 2}) {
    EXPECT_EQ(board_.DisableInputBuffer(port), kOk);
    EXPECT_EQ(board_.DisableSilenceDetection(port), kOk);
    EXPECT_EQ(board_.DisableCallProgress(port), kOk);
    EXPECT_EQ(board_.DestroyCallProgress(port), kOk);
    EXPECT_EQ(board_.DisableAnswerDetection(port), kOk);
    // The leniency covers taking things down. Enabling something, or stopping a recording, still
    // needs a running board, even for a port that existed.
    EXPECT_EQ(board_.EnableSilenceDetection(port, 10, 10), kNotStarted);
    EXPECT_EQ(board_.StopRecordFile(port), kNotStarted);
  }
  EXPECT_EQ(board_.DisableAnswerDetection(3), kNotStarted) << "a port the board never had";
  EXPECT_EQ(board_.Shutdown(), kNotStarted);
}

// A signature file's name that is a folder or a pipe is refused, not passed over for the built-in set.
TEST_F(BoardTest, ASignatureNameThatIsNotAFileIsRefused) {
  ASSERT_EQ(Start({Silence(1000)}), kOk);
  // A folder takes the name of the signature file, so the name exists but cannot be read as a
  // file.
  std::filesystem::create_directory(dir_ / "cp_default.cfg");
  EXPECT_EQ(board_.CreateCallProgress(1, "cp_default.cfg", dir_.Path().string()), kSignatureError);
  EXPECT_EQ(board_.ErrorText(kSignatureError), "call-progress signature file error: signature file " +
                                                   (dir_ / "cp_default.cfg").string() +
                                                   " is not a regular file");
  // Opening a pipe for reading normally blocks until someone writes to it, and nobody does here.
  // The test thus also shows that the call returns instead of hanging.
  ASSERT_EQ(mkfifo((dir_ / "other.cfg").c_str(), 0600), 0);
  EXPECT_EQ(board_.CreateCallProgress(1, "other.cfg", dir_.Path().string()), kSignatureError);
  // The same name with an empty folder argument succeeds, so it is the entry found in the folder
  // that causes the refusals above, not the name.
  EXPECT_EQ(board_.CreateCallProgress(1, "cp_default.cfg", ""), kOk) << "nowhere: the built-in set";
}

}  // namespace
}  // namespace quorvel
