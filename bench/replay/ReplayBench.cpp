// The whole program's work without its screen: 60 ports of the simulator's demo traffic through the board
// and the recorder's window (its handlers, log and recordings) on the manual clock, as fast as they go.
// The figure is seconds of line audio (all ports together) per second of wall time, and what that makes
// of 60 ports for an hour.
//
//   bench_replay                      # 60 ports, 2 minutes
//   REPLAY_MINUTES=60 bench_replay    # 60 ports, an hour
//   QUORVEL_THREADS=0 bench_replay    # every port on the window's thread
//   REPLAY_KEEP=DIR bench_replay      # keeps the recordings, the journal and the log in DIR
//   REPLAY_BOARD=FILE bench_replay    # BM_Replay on the lines of that board file (captures, say)
//
// With REPLAY_KEEP the wall clock starts at a fixed time, so that two builds given the same traffic write
// the same file names and facts (scripts/compare-replay.sh compares them).
//
// BM_ReplaySip does the same with 60 SIP ports, each following its phone in one shared capture in which
// every phone places a call and then receives one (20 s of talk each, G.711 A-law both ways).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/quorvel/sim/SipTraffic.h"
#include "platform/shell/Shell.h"
#include "platform/timing/Clock.h"
#include "platform/vcl/Forms.h"
#include "recorder/Channels.h"
#include "recorder/MainWindow.h"

namespace {

namespace fs = std::filesystem;

// The board's configuration for `ports` ports, written into `work`.
using BoardMaker = std::string (*)(const fs::path &work, int ports);

std::string DemoBoard(const fs::path &, int ports) {
  if (const char *file = std::getenv("REPLAY_BOARD"); file && *file) {
    std::ifstream in(file);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
  }
  return "[board]\nports = " + std::to_string(ports) + "\n";  // demo traffic, seed n
}

std::string SipBoard(const fs::path &work, int ports) {
  std::vector<quorvel::sim::CapturedPacket> packets;
  std::string config = "[board]\nports = " + std::to_string(ports) + "\n";
  for (int i = 0; i < ports; ++i) {
    const std::string ip = "10.1.0." + std::to_string(i + 1);
    for (const bool outgoing : {true, false}) {
      quorvel::sim::SipCallPlan call;
      call.outgoing = outgoing;
      call.phoneUser = std::to_string(1001 + i);
      call.phoneSip = {ip, 5060};
      call.phoneMedia = {ip, 40000};
      call.peerMedia = {"10.2.0." + std::to_string(i + 1), 50000};
      call.payloadType = 8;
      call.startS = (outgoing ? 1 : 50) + 0.1 * i;
      call.ringS = outgoing ? 3 : 6;
      call.talkS = 20;
      call.seed = static_cast<std::uint32_t>(2 * i + outgoing);
      auto more = quorvel::sim::RenderSipCall(call);
      packets.insert(packets.end(), more.begin(), more.end());
    }
    config += "[port " + std::to_string(i + 1) +
              "]\nsource = sip\npcap = calls.pcap\nextension = " + std::to_string(1001 + i) + "\n";
  }
  std::stable_sort(packets.begin(), packets.end(), [](auto &a, auto &b) { return a.timeUs < b.timeUs; });
  std::string error;
  if (!quorvel::sim::WritePcap(work / "calls.pcap", packets, &error)) return {};
  return config;
}

// Arguments: ports, minutes of line time (REPLAY_MINUTES, when set, instead).
void Replay(benchmark::State &state, BoardMaker board) {
  const auto ports = static_cast<int>(state.range(0));
  const char *env = std::getenv("REPLAY_MINUTES");
  const std::int64_t minutes = env && std::atoi(env) > 0 ? std::atoi(env) : state.range(1);
  std::string pattern = (fs::temp_directory_path() / "bench-replay-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return state.SkipWithError("no temporary folder");
  const fs::path work = pattern;
  const std::string config = board(work, ports);
  if (config.empty()) return state.SkipWithError("cannot write the board's lines");
  std::ofstream(work / "quorvel.conf") << config;
  setenv("QUORVEL_CONFIG", (work / "quorvel.conf").c_str(), 1);
  const fs::path recordings = shell::ExecutableFolder() / "Gravacoes";
  const char *keepEnv = std::getenv("REPLAY_KEEP");
  const fs::path keep = keepEnv && *keepEnv ? fs::path(keepEnv) : fs::path();
  // Monday 5 January 2026, 09:00 UTC.
  const auto wallStart = keep.empty()
                             ? std::chrono::system_clock::now()
                             : std::chrono::system_clock::time_point(std::chrono::seconds(1767603600));

  double wall = 0;
  std::size_t logLines = 0, files = 0;
  for (auto _ : state) {
    fs::remove_all(recordings);
    timing::ScopedManualClock clock(wallStart);
    vcl::Application->CreateForm(Form1);
    Form1->Show();
    const auto start = std::chrono::steady_clock::now();
    Form1->btnStartQuorvel->Click();
    for (std::int64_t s = 0; s < minutes * 60; ++s) clock->Advance(1000);
    Form1->btnShutDownQuorvel->Click();
    clock->Advance(1000);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logLines = static_cast<std::size_t>(Form1->memStatus->Lines->Count());
    std::vector<std::string> log;
    if (!keep.empty())
      for (int i = 0; i < Form1->memStatus->Lines->Count(); ++i)
        log.push_back(Form1->memStatus->Lines->Strings(i));
    files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(recordings))
      files += entry.path().extension() == ".wav" ? 1u : 0u;
    delete Form1;
    Form1 = nullptr;
    if (!keep.empty()) {  // once the window and its catalogue's writer are gone
      fs::remove_all(keep);
      fs::copy(recordings, keep, fs::copy_options::recursive);
      std::ofstream out(keep / "log.txt");
      for (const std::string &line : log) out << line << "\n";
    }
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

void BM_Replay(benchmark::State &state) {
  Replay(state, DemoBoard);
}
BENCHMARK(BM_Replay)
    ->ArgNames({"ports", "minutes"})
    ->Args({60, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_ReplaySip(benchmark::State &state) {
  Replay(state, SipBoard);
}
BENCHMARK(BM_ReplaySip)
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
