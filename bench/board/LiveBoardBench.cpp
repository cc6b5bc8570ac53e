// A large board live: simulated lines of demo traffic on the system clock, the board alone with a host
// that answers its events on the event loop's thread as the recorder does, in short (monitoring on the
// idle line, a recording from the first audio to the end-of-call silence). After LIVE_WARMUP seconds
// (default 20: the first calls come) it measures, for LIVE_SECONDS (default 30), the CPU share of one core
// taken by the event loop's thread (the window's thread in the program) and by the whole process, and the
// events delivered a second.
//
//   bench_live_board                       # 240 ports
//   QUORVEL_THREADS=0 bench_live_board     # every port on the event loop's thread
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/quorvel/board/Board.h"
#include "platform/quorvel/board/PortSources.h"
#include "platform/quorvel/interface/ResultCodes.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void BM_LiveBoard(benchmark::State &state) {
  const auto ports = static_cast<int>(state.range(0));
  const char *env = std::getenv("LIVE_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 30;
  const char *warmupEnv = std::getenv("LIVE_WARMUP");
  const int warmup = warmupEnv ? std::max(0, std::atoi(warmupEnv)) : 20;
  std::string pattern = (fs::temp_directory_path() / "bench-live-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return state.SkipWithError("no temporary folder");
  const fs::path dir = pattern;

  std::int64_t delivered = 0, files = 0;
  std::vector<bool> recording(static_cast<std::size_t>(ports) + 1, false);
  Board *board = nullptr;
  const auto react = [&](const BoardEvent &e) {
    ++delivered;
    const auto p = static_cast<std::size_t>(e.port);
    if (e.kind == PortEventKind::kSilence && e.value != 1 && !recording[p]) {
      recording[p] = board->RecordFile(e.port, dir / ("call" + std::to_string(++files) + ".wav")) == kOk;
      board->EnableSilenceDetection(e.port, 8000, 1);
      board->EnableAnswerDetection(e.port);
    } else if (e.kind == PortEventKind::kSilence && e.value == 1 && recording[p]) {
      board->StopRecordFile(e.port);
      recording[p] = false;
      board->EnableSilenceDetection(e.port, 10, 10);
    } else if (e.kind == PortEventKind::kRecordStop) {
      recording[p] = false;
    }
  };
  Board live(Board::EventBatchSink([&](std::vector<BoardEvent> &events) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&react, events] {
          for (const BoardEvent &e : events) react(e);
        },
        Qt::QueuedConnection);
  }));
  board = &live;
  // As the control: the rest of a tick that ended at an event follows once its events are answered.
  live.SetResume([&live](std::uint64_t token) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&live, token] { live.ResumeTick(token); }, Qt::QueuedConnection);
  });
  BoardConfig config;
  for (int p = 1; p <= ports; ++p)
    config.ports.push_back({SimulatorOptions{"demo", static_cast<std::uint32_t>(p), {}, {}}});
  if (live.Start(config, OpenPortSource) != kOk)
    return state.SkipWithError(live.ErrorText(kConfigError).c_str());
  for (int p = 1; p <= ports; ++p) {
    live.CreateCallProgress(p, "cp_default.cfg", "");
    live.EnableCallProgress(p, 1);
    live.EnableInputBuffer(p, 0);
    live.EnableSilenceDetection(p, 10, 10);
  }
  Wait(warmup * 1000);

  double thread = 0, process = 0, wall = 0;
  std::int64_t events = 0;
  for (auto _ : state) {
    const double t0 = Seconds(CLOCK_THREAD_CPUTIME_ID), p0 = Seconds(CLOCK_PROCESS_CPUTIME_ID),
                 w0 = Seconds(CLOCK_MONOTONIC);
    const std::int64_t e0 = delivered;
    Wait(seconds * 1000);
    thread += Seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    process += Seconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
    wall += Seconds(CLOCK_MONOTONIC) - w0;
    events += delivered - e0;
  }
  const std::int64_t dropped = live.DroppedFrames();
  live.Shutdown();
  QCoreApplication::sendPostedEvents();
  fs::remove_all(dir);

  state.counters["window_thread_pct"] = 100 * thread / wall;
  state.counters["process_pct"] = 100 * process / wall;
  state.counters["events_per_s"] = static_cast<double>(events) / wall;
  state.counters["dropped_frames"] = static_cast<double>(dropped);
}
BENCHMARK(BM_LiveBoard)
    ->ArgName("ports")
    ->Arg(240)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorvel

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
