// Detection cost of one port, in multiples of real time on one core: a LineListener with call progress in
// mode 4 and answer detection armed (DTMF, cadenced tones, fax tones, ring and voice all running), beside
// spandsp's dtmf_rx alone on the same audio.
#include <benchmark/benchmark.h>
#include <spandsp.h>

#include "platform/quorvel/dsp/LineListener.h"
#include "platform/quorvel/dsp/Recognition.h"
#include "platform/quorvel/dsp/Signatures.h"
#include "tests/quorvel/dsp/Signals.h"

namespace {

using quorvel::kFrameSamples;
using quorvel::kSampleRate;

// A minute of a call: speech, digits, ringback, busy, a fax burst and a ring.
const std::vector<quorvel::Sample> &CallAudio() {
  static const std::vector<quorvel::Sample> audio = [] {
    quorvel::test::Signal s;
    s.Speech(20000, -20, 1).Digits({.keys = "0123456789*#", .onMs = 70, .offMs = 70});
    s.Cadence(425, -15, {1000, 4000}, 10000).Speech(10000, -20, 2).Cadence(425, -15, {250, 250}, 5000);
    s.Cadence(1100, -15, {500, 3000}, 3500).Ring(25, -10, 1000, 4000, 1).Speech(6000, -20, 3);
    s.AddNoise(-60, 4);
    return s.Samples();
  }();
  return audio;
}

void Report(benchmark::State &state, std::size_t samples) {
  const double audioSeconds =
      static_cast<double>(samples) / kSampleRate * static_cast<double>(state.iterations());
  state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

void BM_LineListenerAllDetectors(benchmark::State &state) {
  const auto &audio = CallAudio();
  std::size_t events = 0;
  quorvel::LineListener listener([&](const quorvel::LineEvent &) { ++events; });
  listener.CreateCallProgress(quorvel::SignatureSet::BuiltIn());
  listener.EnableCallProgress(quorvel::kCallProgressInCall);
  listener.EnableAnswerDetection();
  std::int64_t now = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i + kFrameSamples <= audio.size(); i += kFrameSamples) {
      listener.Process(quorvel::FrameView(audio.data() + i, kFrameSamples), now);
      now += quorvel::kFrameMs;
    }
  }
  benchmark::DoNotOptimize(events);
  Report(state, audio.size() / kFrameSamples * kFrameSamples);
}
BENCHMARK(BM_LineListenerAllDetectors)->Unit(benchmark::kMillisecond);

void BM_SpandspDtmfRxAlone(benchmark::State &state) {
  const auto &audio = CallAudio();
  dtmf_rx_state_t *rx = dtmf_rx_init(nullptr, nullptr, nullptr);
  for (auto _ : state) {
    for (std::size_t i = 0; i + kFrameSamples <= audio.size(); i += kFrameSamples)
      dtmf_rx(rx, audio.data() + i, static_cast<int>(kFrameSamples));
  }
  char digits[128];
  benchmark::DoNotOptimize(dtmf_rx_get(rx, digits, sizeof digits));
  dtmf_rx_free(rx);
  Report(state, audio.size() / kFrameSamples * kFrameSamples);
}
BENCHMARK(BM_SpandspDtmfRxAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
