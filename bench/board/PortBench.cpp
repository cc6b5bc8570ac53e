// One port's whole per-frame work (input, automatic gain, silence detection, the line listener with call
// progress and answer detection, recording to a WAV file in /tmp), in multiples of real time on one core.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/quorvel/board/Port.h"
#include "platform/quorvel/dsp/Signatures.h"
#include "platform/quorvel/sources/Sources.h"

namespace quorvel {
namespace {

// Two minutes of the simulator's demo traffic, played in a loop.
class LoopSource final : public LineSource {
 public:
  LoopSource() {
    std::string error;
    auto sim = OpenSimulatorSource(SimulatorOptions{"demo", 7, {}, {}}, &error);
    if (!sim || !sim->Start(&error)) throw std::runtime_error(error);
    audio_.resize(static_cast<std::size_t>(120 * kSampleRate));
    for (std::size_t i = 0; i < audio_.size(); i += kFrameSamples)
      sim->Read(MutableFrame(audio_.data() + i, kFrameSamples));
  }
  bool Start(std::string *) override { return true; }
  void Stop() override {}
  void Read(MutableFrame frame) override {
    for (Sample &s : frame) {
      s = audio_[pos_];
      pos_ = (pos_ + 1) % audio_.size();
    }
  }
  std::string Describe() const override { return "loop"; }

 private:
  std::vector<Sample> audio_;
  std::size_t pos_ = 0;
};

// Arguments: automatic gain, line listener, recording (each 0 or 1).
void BM_PortFrame(benchmark::State &state) {
  const bool agc = state.range(0) != 0, listener = state.range(1) != 0, recording = state.range(2) != 0;
  std::int64_t events = 0;
  Port port(1, std::make_unique<LoopSource>(), [&](const BoardEvent &) { ++events; });
  std::string error;
  port.EnableInput(agc ? 1 : 0, &error);
  port.EnableSilenceDetection(8000, 1);
  if (listener) {
    port.CreateCallProgress(SignatureSet::BuiltIn());
    port.EnableCallProgress(4);
    port.EnableAnswerDetection();
  }
  const auto file =
      std::filesystem::temp_directory_path() / ("quorvel-bench-" + std::to_string(getpid()) + ".wav");
  const auto startRecording = [&] {
    std::filesystem::remove(file);
    if (port.StartRecording(file, &error) != 0) state.SkipWithError(error.c_str());
  };
  if (recording) startRecording();

  std::int64_t frames = 0, t = 0;
  for (auto _ : state) {
    port.ProcessFrame(t);
    t += kFrameMs;
    // A new file every minute of audio, as calls come and go (and /tmp does not fill).
    if (recording && ++frames % 6000 == 0) {
      port.StopRecording(0);
      startRecording();
    }
  }
  port.StopRecording(0);
  std::filesystem::remove(file);
  state.SetItemsProcessed(state.iterations());
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrameMs / 1000.0, benchmark::Counter::kIsRate);
  state.counters["events"] = static_cast<double>(events);
}

BENCHMARK(BM_PortFrame)
    ->ArgNames({"agc", "listener", "record"})
    ->Args({1, 1, 1})
    ->Args({0, 1, 1})
    ->Args({1, 0, 1})
    ->Args({1, 1, 0})
    ->Args({0, 0, 0});

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
