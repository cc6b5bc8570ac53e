// Detection cost of one port, in multiples of real time on one core: a LineListener with call progress in
// mode 4 and answer detection armed (DTMF, cadenced tones, fax tones, ring and voice all running), beside
// spandsp's dtmf_rx alone on the same audio; then each detector alone.
//
// BM_AllDetectorsAgainstDtmfRx times the two in turn over the same minute of audio, so that a loaded
// machine slows both alike: its ratio is the listener's speed over dtmf_rx's.
#include <benchmark/benchmark.h>
#include <spandsp.h>

#include <chrono>

#include "platform/quorvel/dsp/DtmfDetector.h"
#include "platform/quorvel/dsp/FaxToneDetector.h"
#include "platform/quorvel/dsp/LineListener.h"
#include "platform/quorvel/dsp/Recognition.h"
#include "platform/quorvel/dsp/RingDetector.h"
#include "platform/quorvel/dsp/Signatures.h"
#include "platform/quorvel/dsp/ToneCadenceDetector.h"
#include "platform/quorvel/dsp/VoiceDetector.h"
#include "tests/support/ListenerSignals.h"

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

// The listener of one port with everything on.
class AllDetectors {
 public:
  AllDetectors() : listener_([this](const quorvel::LineEvent &) { ++events_; }) {
    listener_.CreateCallProgress(quorvel::SignatureSet::BuiltIn());
    listener_.EnableCallProgress(quorvel::kCallProgressInCall);
    listener_.EnableAnswerDetection();
  }
  void Listen(const std::vector<quorvel::Sample> &audio) {
    for (std::size_t i = 0; i + kFrameSamples <= audio.size(); i += kFrameSamples) {
      listener_.Process(quorvel::FrameView(audio.data() + i, kFrameSamples), now_);
      now_ += quorvel::kFrameMs;
    }
    benchmark::DoNotOptimize(events_);
  }

 private:
  std::size_t events_ = 0;
  std::int64_t now_ = 0;
  quorvel::LineListener listener_;
};

void DtmfRx(dtmf_rx_state_t *rx, const std::vector<quorvel::Sample> &audio) {
  for (std::size_t i = 0; i + kFrameSamples <= audio.size(); i += kFrameSamples)
    dtmf_rx(rx, audio.data() + i, static_cast<int>(kFrameSamples));
  char digits[128];
  benchmark::DoNotOptimize(dtmf_rx_get(rx, digits, sizeof digits));
}

std::size_t WholeFrames(const std::vector<quorvel::Sample> &audio) {
  return audio.size() / kFrameSamples * kFrameSamples;
}

void BM_AllDetectorsAgainstDtmfRx(benchmark::State &state) {
  const auto &audio = CallAudio();
  AllDetectors all;
  dtmf_rx_state_t *rx = dtmf_rx_init(nullptr, nullptr, nullptr);
  using Clock = std::chrono::steady_clock;
  Clock::duration allTime{}, rxTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    all.Listen(audio);
    const auto t1 = Clock::now();
    DtmfRx(rx, audio);
    rxTime += Clock::now() - t1;
    allTime += t1 - t0;
  }
  dtmf_rx_free(rx);
  const double audioSeconds =
      static_cast<double>(WholeFrames(audio)) / kSampleRate * static_cast<double>(state.iterations());
  const double allSpeed = audioSeconds / std::chrono::duration<double>(allTime).count();
  const double rxSpeed = audioSeconds / std::chrono::duration<double>(rxTime).count();
  state.counters["x_realtime"] = allSpeed;
  state.counters["dtmf_rx_x_realtime"] = rxSpeed;
  state.counters["ratio"] = allSpeed / rxSpeed;
}
BENCHMARK(BM_AllDetectorsAgainstDtmfRx)->Unit(benchmark::kMillisecond);

void BM_LineListenerAllDetectors(benchmark::State &state) {
  const auto &audio = CallAudio();
  AllDetectors all;
  for (auto _ : state) all.Listen(audio);
  Report(state, WholeFrames(audio));
}
BENCHMARK(BM_LineListenerAllDetectors)->Unit(benchmark::kMillisecond);

// Each detector alone on the same audio, fed as the listener feeds it.
template <typename Feed>
void Frames(benchmark::State &state, Feed feed) {
  const auto &audio = CallAudio();
  for (auto _ : state)
    for (std::size_t i = 0; i + kFrameSamples <= audio.size(); i += kFrameSamples)
      feed(quorvel::FrameView(audio.data() + i, kFrameSamples));
  Report(state, WholeFrames(audio));
}

void BM_Dtmf(benchmark::State &state) {
  int digits = 0;
  quorvel::dsp::DtmfDetector d([&](char) { ++digits; });
  Frames(state, [&](quorvel::FrameView f) { d.Process(f); });
  benchmark::DoNotOptimize(digits);
}
BENCHMARK(BM_Dtmf)->Unit(benchmark::kMillisecond);

void BM_ToneCadence(benchmark::State &state) {
  int tones = 0;
  quorvel::dsp::ToneCadenceDetector d(*quorvel::SignatureSet::BuiltIn(), [&](int) { ++tones; });
  // Every frame taken as sound: the receiver's whole cost, which it pays on a line in use.
  Frames(state, [&](quorvel::FrameView f) { d.Process(f, false); });
  benchmark::DoNotOptimize(tones);
}
BENCHMARK(BM_ToneCadence)->Unit(benchmark::kMillisecond);

void BM_FaxTones(benchmark::State &state) {
  int tones = 0;
  quorvel::dsp::FaxToneDetector d(true, true, [&](quorvel::dsp::FaxToneDetector::Tone) { ++tones; });
  double frames = 0, cng = 0, ced = 0;
  Frames(state, [&](quorvel::FrameView f) {
    d.Process(f);
    ++frames;
    cng += d.CngListening();
    ced += d.CedListening();
  });
  benchmark::DoNotOptimize(tones);
  // The share of the frames that each receiver heard.
  state.counters["cng_on"] = cng / frames;
  state.counters["ced_on"] = ced / frames;
}
BENCHMARK(BM_FaxTones)->Unit(benchmark::kMillisecond);

void BM_Ring(benchmark::State &state) {
  int rings = 0;
  quorvel::dsp::RingDetector d(*quorvel::SignatureSet::BuiltIn()->Ring(), [&] { ++rings; });
  Frames(state, [&](quorvel::FrameView f) { d.Process(f); });
  benchmark::DoNotOptimize(rings);
}
BENCHMARK(BM_Ring)->Unit(benchmark::kMillisecond);

// The voice detector asked about every frame, as while an answer is awaited.
void BM_VoiceEveryFrame(benchmark::State &state) {
  int voice = 0;
  quorvel::dsp::VoiceDetector d;
  Frames(state, [&](quorvel::FrameView f) {
    d.Process(f, false);
    voice += d.VoicePresent();
  });
  benchmark::DoNotOptimize(voice);
}
BENCHMARK(BM_VoiceEveryFrame)->Unit(benchmark::kMillisecond);

void BM_SpandspDtmfRxAlone(benchmark::State &state) {
  const auto &audio = CallAudio();
  dtmf_rx_state_t *rx = dtmf_rx_init(nullptr, nullptr, nullptr);
  for (auto _ : state) DtmfRx(rx, audio);
  dtmf_rx_free(rx);
  Report(state, WholeFrames(audio));
}
BENCHMARK(BM_SpandspDtmfRxAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
