// The WAV line source's cost per port: a capture at the given rate and channel count (mixed down),
// converted to the line's 8 kHz, in multiples of real time on one core.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/quorvel/sources/Sources.h"

namespace quorvel {
namespace {

// Ten seconds of a two-tone signal with some noise, at the given rate and channels.
std::filesystem::path Capture(const std::filesystem::path &dir, int rate, int channels) {
  const auto file = dir / ("capture_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav");
  if (std::filesystem::exists(file)) return file;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE *f = sf_open(file.c_str(), SFM_WRITE, &info);
  if (!f) throw std::runtime_error(sf_strerror(nullptr));
  std::vector<short> block(static_cast<std::size_t>(rate * channels));
  unsigned noise = 1;
  for (int second = 0; second < 10; ++second) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      const double t = static_cast<double>(second * rate + static_cast<int>(i) / channels) / rate;
      noise = noise * 1103515245u + 12345u;
      block[i] =
          static_cast<short>(6000 * std::sin(2 * M_PI * 697 * t) + 6000 * std::sin(2 * M_PI * 1209 * t) +
                             static_cast<int>(noise >> 22) - 512);
    }
    sf_writef_short(f, block.data(), rate);
  }
  sf_close(f);
  return file;
}

}  // namespace

const std::filesystem::path &Folder() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel_wavbench_XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    return std::filesystem::path(pattern);
  }();
  return dir;
}

namespace {

// Arguments: the capture's rate and channels. Counts seconds of line audio.
void BM_WavSourceSecond(benchmark::State &state) {
  const int rate = static_cast<int>(state.range(0)), channels = static_cast<int>(state.range(1));
  std::string error;
  auto source = OpenWavSource(WavSourceOptions{Capture(Folder(), rate, channels), true, -1}, &error);
  if (!source) {
    state.SkipWithError(error.c_str());
    return;
  }
  Sample frame[kFrameSamples];
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) source->Read(MutableFrame(frame, kFrameSamples));
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations());  // seconds of line
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WavSourceSecond)
    ->Args({8000, 1})
    ->Args({16000, 1})
    ->Args({44100, 2})
    ->Args({48000, 2})
    ->Args({192000, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(quorvel::Folder());
  return 0;
}
