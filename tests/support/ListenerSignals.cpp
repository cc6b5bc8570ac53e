#include "tests/support/ListenerSignals.h"

#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <random>
#include <sstream>

#include "platform/quorvel/dsp/Signatures.h"

namespace quorvel::test {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
std::size_t SamplesOf(int ms) {
  return static_cast<std::size_t>(ms) * kSampleRate / 1000;
}

// A two-pole resonator at `hz` with bandwidth `bw`, unity gain at its peak.
struct Resonator {
  double a1 = 0, a2 = 0, g = 1, y1 = 0, y2 = 0;
  void Set(double hz, double bw) {
    const double r = std::exp(-std::numbers::pi * bw / kSampleRate);
    a1 = -2.0 * r * std::cos(kTwoPi * hz / kSampleRate);
    a2 = r * r;
    g = (1.0 - r) * std::sqrt(1.0 - 2.0 * r * std::cos(2.0 * kTwoPi * hz / kSampleRate) + r * r);
  }
  double Step(double x) {
    const double y = g * x - a1 * y1 - a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};
}  // namespace

DtmfPair DtmfFrequencies(char key) {
  static const double rows[] = {697, 770, 852, 941};
  static const double cols[] = {1209, 1336, 1477, 1633};
  const auto at = kAllKeys.find(key);
  if (at == std::string_view::npos) return {0, 0};
  return {rows[at / 4], cols[at % 4]};
}

void Signal::Sines(std::size_t at, std::size_t count, double hz, double peak) {
  if (samples_.size() < at + count) samples_.resize(at + count, 0.0);
  for (std::size_t i = 0; i < count; ++i)
    samples_[at + i] += peak * std::sin(kTwoPi * hz * static_cast<double>(i) / kSampleRate);
}

Signal &Signal::Silence(int ms) {
  samples_.resize(samples_.size() + SamplesOf(ms), 0.0);
  return *this;
}

Signal &Signal::Tone(double hz, double dbm0, int ms) {
  const auto at = samples_.size();
  Sines(at, SamplesOf(ms), hz, Dbm0ToPeak(dbm0));
  return *this;
}

Signal &Signal::DualTone(double hz1, double dbm1, double hz2, double dbm2, int ms) {
  const auto at = samples_.size();
  Sines(at, SamplesOf(ms), hz1, Dbm0ToPeak(dbm1));
  Sines(at, SamplesOf(ms), hz2, Dbm0ToPeak(dbm2));
  return *this;
}

Signal &Signal::Cadence(double hz, double dbm0, std::vector<int> steps, int totalMs, double hz2) {
  int done = 0;
  for (std::size_t i = 0; done < totalMs; i = (i + 1) % steps.size()) {
    const int ms = std::min(steps[i], totalMs - done);
    if (i % 2 == 0) {
      const auto at = samples_.size();
      Sines(at, SamplesOf(ms), hz, Dbm0ToPeak(dbm0));
      if (hz2 > 0) Sines(at, SamplesOf(ms), hz2, Dbm0ToPeak(dbm0));
    } else {
      Silence(ms);
    }
    done += ms;
  }
  return *this;
}

Signal &Signal::Digits(const Keys &k) {
  for (const char key : k.keys) {
    const auto f = DtmfFrequencies(key);
    DualTone(f.low * (1.0 + k.rowError), k.lowDbm0, f.high * (1.0 + k.colError), k.highDbm0, k.onMs);
    Silence(k.offMs);
  }
  return *this;
}

Signal &Signal::Ring(double hz, double dbm0, int onMs, int offMs, int bursts, double clipTo) {
  for (int b = 0; b < bursts; ++b) {
    const auto at = samples_.size();
    const auto n = SamplesOf(onMs);
    samples_.resize(at + n, 0.0);
    const double peak = Dbm0ToPeak(dbm0);
    for (std::size_t i = 0; i < n; ++i) {
      double v = peak * std::sin(kTwoPi * hz * static_cast<double>(i) / kSampleRate);
      if (clipTo > 0) v = std::clamp(v, -clipTo, clipTo);
      samples_[at + i] = v;
    }
    Silence(offMs);
  }
  return *this;
}

Signal &Signal::Speech(int ms, double dbm0, unsigned seed, bool pauses) {
  // Vowel formants (F1, F2, F3) of Portuguese-like vowels.
  static const double kVowels[][3] = {{750, 1300, 2500}, {450, 2000, 2600}, {300, 2300, 3000},
                                      {500, 900, 2400},  {320, 800, 2300},  {600, 1700, 2500}};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const auto total = SamplesOf(ms);
  std::vector<double> out;
  out.reserve(total);
  Resonator f1, f2, f3, fric;
  double pitch = 110.0 + 80.0 * u(rng);
  double glottalPhase = 0.0;
  std::normal_distribution<double> noise(0.0, 1.0);
  // Appends `segment` scaled to the RMS `rms`.
  const auto put = [&out](std::vector<double> &segment, double rms) {
    double e = 0.0;
    for (const double x : segment) e += x * x;
    const double scale = e > 0.0 ? rms / std::sqrt(e / static_cast<double>(segment.size())) : 0.0;
    for (const double x : segment) out.push_back(x * scale);
  };
  while (out.size() < total) {
    // One syllable: an optional fricative, a voiced vowel with a smooth envelope, sometimes a pause.
    std::vector<double> segment;
    if (u(rng) < 0.35) {
      fric.Set(2500.0 + 1200.0 * u(rng), 900.0);
      const auto n = SamplesOf(40 + static_cast<int>(60 * u(rng)));
      for (std::size_t i = 0; i < n; ++i) segment.push_back(fric.Step(noise(rng)));
      put(segment, 0.3);  // fricatives about 10 dB below the vowels
      segment.clear();
    }
    const auto &v = kVowels[static_cast<std::size_t>(u(rng) * 6) % 6];
    const auto &w = kVowels[static_cast<std::size_t>(u(rng) * 6) % 6];  // glide towards a second vowel
    const auto n = SamplesOf(120 + static_cast<int>(200 * u(rng)));
    const double pitchEnd = std::clamp(pitch * (0.8 + 0.4 * u(rng)), 85.0, 240.0);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(n);
      if (i % 40 == 0) {
        f1.Set(v[0] + (w[0] - v[0]) * t, 90.0);
        f2.Set(v[1] + (w[1] - v[1]) * t, 110.0);
        f3.Set(v[2] + (w[2] - v[2]) * t, 160.0);
      }
      const double f0 = (pitch + (pitchEnd - pitch) * t) * (1.0 + 0.01 * noise(rng));
      glottalPhase += f0 / kSampleRate;
      double excitation = 0.0;
      if (glottalPhase >= 1.0) {
        glottalPhase -= 1.0;
        excitation = 1.0;
      }
      excitation += 0.02 * noise(rng);  // breath
      const double envelope = std::sin(std::numbers::pi * std::min(1.0, std::min(t, 1.0 - t) * 6.0) / 2.0);
      segment.push_back(envelope * f3.Step(f2.Step(f1.Step(excitation))));
    }
    put(segment, 1.0);
    pitch = pitchEnd;
    if (pauses && u(rng) < 0.3) out.resize(out.size() + SamplesOf(60 + static_cast<int>(250 * u(rng))), 0.0);
  }
  out.resize(total);
  // Scale so that the voiced parts sit at `dbm0`.
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i + kFrameSamples <= out.size(); i += kFrameSamples) {
    double e = 0.0;
    for (std::size_t j = 0; j < kFrameSamples; ++j) e += out[i + j] * out[i + j];
    if (e > 0.0) {
      sum += e;
      count += kFrameSamples;
    }
  }
  const double scale = count ? std::sqrt(Dbm0ToMeanSquare(dbm0) / (sum / static_cast<double>(count))) : 0.0;
  for (double &x : out) x *= scale;
  return Append(out);
}

Signal &Signal::Append(const std::vector<double> &samples) {
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  return *this;
}

Signal &Signal::AddTone(double hz, double dbm0, int startMs, int ms) {
  Sines(SamplesOf(startMs), SamplesOf(ms), hz, Dbm0ToPeak(dbm0));
  return *this;
}

Signal &Signal::AddNoise(double dbm0, unsigned seed) {
  awgn_state_t *noise = awgn_init_dbm0(nullptr, static_cast<int>(seed), static_cast<float>(dbm0));
  for (double &x : samples_) x += awgn(noise);
  awgn_free(noise);
  return *this;
}

Signal &Signal::AddNoise(double dbm0, unsigned seed, int startMs, int ms) {
  const auto at = SamplesOf(startMs);
  const auto n = SamplesOf(ms);
  if (samples_.size() < at + n) samples_.resize(at + n, 0.0);
  awgn_state_t *noise = awgn_init_dbm0(nullptr, static_cast<int>(seed), static_cast<float>(dbm0));
  for (std::size_t i = 0; i < n; ++i) samples_[at + i] += awgn(noise);
  awgn_free(noise);
  return *this;
}

Signal &Signal::Gap(int startMs, int ms) {
  const auto at = std::min(SamplesOf(startMs), samples_.size());
  const auto end = std::min(at + SamplesOf(ms), samples_.size());
  std::fill(samples_.begin() + static_cast<std::ptrdiff_t>(at),
            samples_.begin() + static_cast<std::ptrdiff_t>(end), 0.0);
  return *this;
}

Signal &Signal::Mix(const Signal &other, int startMs) {
  const auto at = SamplesOf(startMs);
  if (samples_.size() < at + other.samples_.size()) samples_.resize(at + other.samples_.size(), 0.0);
  for (std::size_t i = 0; i < other.samples_.size(); ++i) samples_[at + i] += other.samples_[i];
  return *this;
}

std::vector<Sample> Signal::Samples() const {
  std::vector<Sample> out(samples_.size());
  for (std::size_t i = 0; i < samples_.size(); ++i)
    out[i] = static_cast<Sample>(std::clamp(std::lround(samples_[i]), -32768L, 32767L));
  return out;
}

std::vector<double> ModemAudio(bool v21, int ms, double dbm0) {
  struct Bits {
    static int Flag(void *user) {
      auto *n = static_cast<unsigned *>(user);
      static constexpr int kFlag[8] = {0, 1, 1, 1, 1, 1, 1, 0};
      return kFlag[(*n)++ & 7];
    }
    static int Random(void *user) {
      auto *n = static_cast<unsigned *>(user);
      *n = *n * 1103515245u + 12345u;
      return static_cast<int>((*n >> 16) & 1);
    }
  };
  unsigned state = 7;
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(ms) * kSampleRate / 1000);
  if (v21) {
    fsk_tx_state_t *tx = fsk_tx_init(nullptr, &preset_fsk_specs[FSK_V21CH2], &Bits::Flag, &state);
    fsk_tx_power(tx, static_cast<float>(dbm0));
    fsk_tx(tx, pcm.data(), static_cast<int>(pcm.size()));
    fsk_tx_free(tx);
  } else {
    v29_tx_state_t *tx = v29_tx_init(nullptr, 9600, false, &Bits::Random, &state);
    v29_tx_power(tx, static_cast<float>(dbm0));
    v29_tx(tx, pcm.data(), static_cast<int>(pcm.size()));
    v29_tx_free(tx);
  }
  return {pcm.begin(), pcm.end()};
}

void Listen(LineListener &listener, const std::vector<Sample> &audio, std::int64_t startMs) {
  for (std::size_t i = 0; i < audio.size(); i += kFrameSamples) {
    const auto n = std::min<std::size_t>(kFrameSamples, audio.size() - i);
    listener.Process(FrameView(audio.data() + i, n),
                     startMs + static_cast<std::int64_t>(i) * 1000 / kSampleRate);
  }
}

Harness::Harness(int mode, bool answer) : listener([this](const LineEvent &e) { events.push_back(e); }) {
  listener.CreateCallProgress(SignatureSet::BuiltIn());
  if (mode != 0) listener.EnableCallProgress(mode);
  if (answer) listener.EnableAnswerDetection();
}

std::vector<LineEvent> Harness::Run(const Signal &signal, std::int64_t startMs) {
  events.clear();
  Listen(listener, signal.Samples(), startMs);
  return events;
}

std::vector<LineEvent> OnlyKind(const std::vector<LineEvent> &events, LineEventKind kind) {
  std::vector<LineEvent> out;
  std::copy_if(events.begin(), events.end(), std::back_inserter(out),
               [kind](const LineEvent &e) { return e.kind == kind; });
  return out;
}

std::string DigitsOf(const std::vector<LineEvent> &events) {
  std::string out;
  for (const auto &e : events)
    if (e.kind == LineEventKind::kDigit) out += static_cast<char>(e.arg & 0xff);
  return out;
}

std::string Describe(const std::vector<LineEvent> &events) {
  std::ostringstream out;
  for (const auto &e : events)
    out << "{" << static_cast<int>(e.kind) << "," << e.arg << "@" << e.atMs << "} ";
  return out.str();
}

}  // namespace quorvel::test

namespace quorvel {

void PrintTo(LineEventKind kind, std::ostream *os) {
  constexpr const char *kNames[] = {"digit", "dial tone", "ringback", "busy",
                                    "fax",   "ring",      "timeout",  "answer"};
  static_assert(std::size(kNames) == kLineEventKinds);
  *os << kNames[static_cast<std::size_t>(kind)];
}

}  // namespace quorvel
