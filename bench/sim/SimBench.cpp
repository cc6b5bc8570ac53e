// How much faster than real time the line simulator renders and the WAV source replays a capture (the
// "x_realtime" counter: seconds of line audio per second of work, for one port).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include <sndfile.h>

#include "platform/quorvel/sim/LineSimulator.h"
#include "platform/quorvel/sources/Sources.h"

namespace {

using namespace quorvel;

constexpr const char *kScenario = R"(
at 2   incoming  callerid=11987654321 rings=3 talk=35
at 60  outgoing  dial=5551234 ringback=2 talk=30
at 120 unanswered dial=5550000 ringback=6
at 170 busy       dial=5559999
at 200 fax        incoming rings=2 duration=20
at 240 outgoing  dial=5551111 talk=50 second=5552222@20
at 320 incoming  rings=2 talk=8
)";

// Takes the audio of all iterations together, not of one. kIsRate makes the library divide that
// total by the measured time, so 600 s of audio rendered in 0.5 s shows as 1200.
void ReportRealTime(benchmark::State &state, double audioSeconds) {
  state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

void BM_RenderScenario(benchmark::State &state) {
  const auto scenario = sim::ParseScenario(kScenario, nullptr);
  double seconds = 0;
  std::vector<Sample> frame(kFrameSamples);
  for (auto _ : state) {
    // A fresh simulator for each iteration, since the loop below runs it until it has ended. The
    // scenario is parsed once, outside the timing.
    sim::LineSimulator line(*scenario, 1);
    line.SetKeepGroundTruth(false);
    while (!line.Ended()) line.Render(frame);
    benchmark::DoNotOptimize(frame.data());
    seconds += static_cast<double>(line.ElapsedMs()) / 1000;
  }
  ReportRealTime(state, seconds);
}
BENCHMARK(BM_RenderScenario)->Unit(benchmark::kMillisecond);

void BM_RenderDemo(benchmark::State &state) {
  // One line serves every iteration and is never restarted, so each iteration renders on from
  // where the last one stopped.
  auto line = sim::LineSimulator::Demo(3);
  line.SetKeepGroundTruth(false);
  std::vector<Sample> frame(kFrameSamples);
  for (auto _ : state) {
    // 6000 frames make a minute only while a frame lasts 10 ms; the 60.0 reported below relies on
    // it.
    for (int i = 0; i < 100 * 60; ++i) line.Render(frame);  // a minute of traffic
    benchmark::DoNotOptimize(frame.data());
  }
  ReportRealTime(state, 60.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RenderDemo)->Unit(benchmark::kMillisecond);

// A minute of a capture at the given rate and channel count, written once to a temporary file.
std::filesystem::path Capture(int rate, int channels) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("quorvel_bench_" + std::to_string(::getpid()) + "_" + std::to_string(rate) + "_" +
                     std::to_string(channels) + ".wav");
  // A file already under this name is used without a look at its contents. The process id, rate
  // and channel count in the name keep runs and argument pairs apart.
  if (std::filesystem::exists(path)) return path;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
  std::vector<short> frame(static_cast<std::size_t>(channels));
  for (int i = 0; i < 60 * rate; ++i) {
    // Each channel carries its own tone: 440 Hz on the first, 540 Hz on the second.
    for (int c = 0; c < channels; ++c)
      frame[static_cast<std::size_t>(c)] =
          static_cast<short>(8000 * std::sin(2 * std::numbers::pi * (440.0 + 100 * c) * i / rate));
    // The count is in frames, so 1 writes one sample for every channel.
    sf_writef_short(file, frame.data(), 1);
  }
  sf_close(file);
  return path;
}

void BM_WavSource(benchmark::State &state) {
  const auto path = Capture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<Sample> frame(kFrameSamples);
  double seconds = 0;
  for (auto _ : state) {
    std::string error;
    // Opening the file is part of the measured time.
    auto source = OpenWavSource({path}, &error);
    if (!source) {
      state.SkipWithError(error.c_str());
      // SkipWithError does not leave the loop by itself. After the break the file is still removed
      // below.
      break;
    }
    int frames = 0;
    while (!source->Ended()) source->Read(frame), ++frames;
    benchmark::DoNotOptimize(frame.data());
    seconds += frames * kFrameMs / 1000.0;
  }
  ReportRealTime(state, seconds);
  std::filesystem::remove(path);
}
BENCHMARK(BM_WavSource)
    ->ArgNames({"rate", "channels"})
    ->Args({8000, 1})
    ->Args({16000, 2})
    ->Args({44100, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
