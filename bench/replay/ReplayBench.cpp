// The whole program's work without its screen: 60 ports of the simulator's demo traffic through the board
// and the recorder's window (its handlers, log and recordings) on the manual clock, as fast as they go.
// The figure is seconds of line audio (all ports together) per second of wall time, and what that makes
// of 60 ports for an hour.
//
//   bench_replay                      # 60 ports, 2 minutes
//   REPLAY_MINUTES=60 bench_replay    # 60 ports, an hour
//   QUORVEL_THREADS=0 bench_replay    # every port on the window's thread
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/shell/Shell.h"
#include "platform/timing/Clock.h"
#include "platform/vcl/Forms.h"
#include "recorder/Channels.h"
#include "recorder/MainWindow.h"

namespace {

namespace fs = std::filesystem;

// Arguments: ports, minutes of line time (REPLAY_MINUTES, when set, instead).
void BM_Replay(benchmark::State &state) {
  const auto ports = static_cast<int>(state.range(0));
  const char *env = std::getenv("REPLAY_MINUTES");
  const std::int64_t minutes = env && std::atoi(env) > 0 ? std::atoi(env) : state.range(1);
  std::string pattern = (fs::temp_directory_path() / "bench-replay-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return state.SkipWithError("no temporary folder");
  const fs::path work = pattern;
  std::ofstream(work / "quorvel.conf") << "[board]\nports = " << ports << "\n";  // demo traffic, seed n
  setenv("QUORVEL_CONFIG", (work / "quorvel.conf").c_str(), 1);
  const fs::path recordings = shell::ExecutableFolder() / "Gravacoes";

  double wall = 0;
  std::size_t logLines = 0, files = 0;
  for (auto _ : state) {
    fs::remove_all(recordings);
    timing::ScopedManualClock clock;
    vcl::Application->CreateForm(Form1);
    Form1->Show();
    const auto start = std::chrono::steady_clock::now();
    Form1->btnStartQuorvel->Click();
    for (std::int64_t s = 0; s < minutes * 60; ++s) clock->Advance(1000);
    Form1->btnShutDownQuorvel->Click();
    clock->Advance(1000);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logLines = static_cast<std::size_t>(Form1->memStatus->Lines->Count());
    files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(recordings))
      files += entry.path().extension() == ".wav" ? 1u : 0u;
    delete Form1;
    Form1 = nullptr;
  }
  fs::remove_all(recordings);
  fs::remove_all(work);
  unsetenv("QUORVEL_CONFIG");

  const double audio = static_cast<double>(ports) * static_cast<double>(minutes) * 60.0 *
                       static_cast<double>(state.iterations());
  state.counters["audio_s_per_s"] = audio / wall;
  state.counters["s_for_60_ports_1h"] = 60.0 * 3600.0 / (audio / wall);
  state.counters["minutes"] = static_cast<double>(minutes);
  state.counters["log_lines"] = static_cast<double>(logLines);
  state.counters["recordings"] = static_cast<double>(files);
}
BENCHMARK(BM_Replay)
    ->ArgNames({"ports", "minutes"})
    ->Args({60, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  vcl::Application->Initialize();
  vcl::Application->SetDialogHook([](const vcl::DialogRequest &) { return vcl::IDOK; });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
