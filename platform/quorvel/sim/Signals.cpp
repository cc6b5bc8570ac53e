#include "platform/quorvel/sim/Signals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <vector>

#include <spandsp.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/quorvel/dsp/Audio.h"
#include "platform/quorvel/sim/Rng.h"

namespace quorvel::sim {
namespace {

constexpr int kChunk = 160;

double DbToGain(double db) {
  return std::pow(10.0, db / 20.0);
}

// Runs a spandsp generator that writes int16 samples, in chunks, and adds its output.
template <typename Fill>
void AddInt16(std::span<float> out, Fill &&fill) {
  std::array<int16_t, kChunk> buffer{};
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t n = std::min<std::size_t>(kChunk, out.size() - done);
    const int asked = static_cast<int>(n);
    const auto got = static_cast<std::size_t>(std::clamp(fill(buffer.data(), asked), 0, asked));
    float *to = out.data() + done;
    std::size_t i = 0;
#ifdef __SSE2__
    // Eight at a time: the samples widened with their sign, converted (exactly) and added as one by one.
    for (; i + 8 <= got; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buffer.data() + i));
      const __m128i sign = _mm_srai_epi16(v, 15);
      const __m128 low = _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, sign));
      const __m128 high = _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, sign));
      _mm_storeu_ps(to + i, _mm_add_ps(_mm_loadu_ps(to + i), low));
      _mm_storeu_ps(to + i + 4, _mm_add_ps(_mm_loadu_ps(to + i + 4), high));
    }
#endif
    for (; i < got; ++i) to[i] += buffer[i];
    done += n;
  }
}

class ToneGenerator : public Generator {
 public:
  ToneGenerator(const Signal &sound, std::int64_t lengthSamples) {
    int cadence[4] = {sound.cadence[0], sound.cadence[1], sound.cadence[2], sound.cadence[3]};
    if (cadence[0] <= 0) {  // continuous for the whole segment
      cadence[0] = static_cast<int>(std::min<std::int64_t>(lengthSamples / 8 + 1, 1 << 28));
      cadence[1] = cadence[2] = cadence[3] = 0;
    }
    descriptor_ =
        tone_gen_descriptor_init(nullptr, sound.frequency1, sound.level1, sound.frequency2, sound.level2,
                                 cadence[0], cadence[1], cadence[2], cadence[3], sound.repeat);
    state_ = tone_gen_init(nullptr, descriptor_);
  }
  ~ToneGenerator() override {
    tone_gen_free(state_);
    tone_gen_descriptor_free(descriptor_);
  }
  void AddTo(std::span<float> out) override {
    AddInt16(out, [this](int16_t *buffer, int n) { return tone_gen(state_, buffer, n); });
  }

 protected:
  tone_gen_descriptor_t *descriptor_ = nullptr;
  tone_gen_state_t *state_ = nullptr;
};

// The ring as a line's audio shows it: the low-frequency ring voltage, soft-clipped by the line interface,
// so that it carries odd harmonics as well.
class RingGenerator : public Generator {
 public:
  explicit RingGenerator(const Signal &sound, std::int64_t lengthSamples)
      : tone_(RingTone(sound), lengthSamples),
        peak_(kZeroDbm0Peak * DbToGain(sound.level)),
        norm_(peak_ / std::tanh(kDrive)),
        reach_(static_cast<std::int64_t>(std::min(peak_ * 1.05 + 2.0, 32768.0))),
        clipped_(static_cast<std::size_t>(2 * reach_ + 1), std::numeric_limits<float>::quiet_NaN()) {}
  void AddTo(std::span<float> out) override {
    ring_.assign(out.size(), 0.0f);
    tone_.AddTo(ring_);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] += Clipped(ring_[i]);
  }

 private:
  // The tone's samples are whole numbers within its peak (and a little over, for the generator's
  // rounding): each one's clipped value is worked out once, when it first comes.
  float Clipped(float sample) {
    const auto clipped = [&] { return static_cast<float>(norm_ * std::tanh(kDrive * sample / peak_)); };
    const float at = sample + static_cast<float>(reach_);
    if (!(at >= 0.0f && at < static_cast<float>(clipped_.size())) || at != std::floor(at)) return clipped();
    float &known = clipped_[static_cast<std::size_t>(at)];
    if (std::isnan(known)) known = clipped();
    return known;
  }
  static constexpr double kDrive = 1.6;

  static Signal RingTone(const Signal &sound) {
    Signal tone;
    tone.type = SignalType::Tone;
    tone.frequency1 = sound.frequency1 > 0 ? sound.frequency1 : 25;
    tone.level1 = sound.level;
    return tone;
  }
  ToneGenerator tone_;
  double peak_;
  double norm_;
  std::int64_t reach_;          // the largest magnitude of a sample with a place in clipped_
  std::vector<float> clipped_;  // [sample + reach_]: its clipped value, NaN until it has come
  std::vector<float> ring_;
};

class DtmfGenerator : public Generator {
 public:
  DtmfGenerator(const Signal &sound, std::int64_t lengthSamples) {
    // spandsp fills its table of the digits' tones in the first dtmf_tx_init, unguarded: that one is
    // made once, so that lines rendered on several threads never fill it at the same time.
    static std::once_flag tables;
    std::call_once(tables, [] { dtmf_tx_free(dtmf_tx_init(nullptr)); });
    state_ = dtmf_tx_init(nullptr);
    dtmf_tx_set_level(state_, sound.level, sound.twist);
    dtmf_tx_set_timing(state_, static_cast<int>(lengthSamples / 8), 0);
    const char digit[2] = {sound.digit, 0};
    dtmf_tx_put(state_, digit, 1);
  }
  ~DtmfGenerator() override { dtmf_tx_free(state_); }
  void AddTo(std::span<float> out) override {
    AddInt16(out, [this](int16_t *buffer, int n) { return dtmf_tx(state_, buffer, n); });
  }

 private:
  dtmf_tx_state_t *state_ = nullptr;
};

// Speech-like audio: syllables of a voiced source (a pulse train at the voice's pitch, gliding as
// intonation does) through three formant resonators, with a short fricative onset, at a phrase's level.
class SpeechGenerator : public Generator {
 public:
  SpeechGenerator(const Signal &sound, std::int64_t lengthSamples)
      : rng_(sound.seed), f0_(sound.frequency1 > 0 ? sound.frequency1 : 120), level_(sound.level) {
    // Syllables of 100-300 ms with 30-120 ms between them, the last one ending with the phrase.
    std::int64_t t = 0;
    while (t < lengthSamples) {
      std::int64_t length = rng_.Between(800, 2400);
      if (lengthSamples - (t + length) < 480) length = lengthSamples - t;
      syllables_.push_back({t, length});
      t += length + rng_.Between(240, 960);
      if (lengthSamples - t < 480) break;
    }
  }

  void AddTo(std::span<float> out) override {
    // A run at a time: a pause adds nothing, a syllable its samples.
    for (std::size_t done = 0; done < out.size();) {
      while (next_ < syllables_.size() && position_ >= syllables_[next_].start + syllables_[next_].length)
        ++next_;
      const auto left = static_cast<std::int64_t>(out.size() - done);
      if (next_ == syllables_.size()) {
        position_ += left;
        return;
      }
      const Syllable &syllable = syllables_[next_];
      if (position_ < syllable.start) {
        const std::int64_t pause = std::min(left, syllable.start - position_);
        position_ += pause;
        done += static_cast<std::size_t>(pause);
        continue;
      }
      if (rendered_ != next_) Synthesize(syllable.length), rendered_ = next_;
      const std::int64_t n = std::min(left, syllable.start + syllable.length - position_);
      const float *from = buffer_.data() + (position_ - syllable.start);
      float *to = out.data() + done;
      for (std::int64_t i = 0; i < n; ++i) to[i] += from[i];
      position_ += n;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  struct Syllable {
    std::int64_t start, length;
  };
  struct Resonator {
    double a = 0, b = 0, c = 0, y1 = 0, y2 = 0;
    Resonator(double frequency, double bandwidth) {
      const double t = 1.0 / kSampleRate;
      c = -std::exp(-2 * std::numbers::pi * bandwidth * t);
      b = 2 * std::exp(-std::numbers::pi * bandwidth * t) * std::cos(2 * std::numbers::pi * frequency * t);
      a = 1 - b - c;
    }
    double operator()(double x) {
      const double y = a * x + b * y1 + c * y2;
      y2 = y1;
      y1 = y;
      return y;
    }
  };

  // 0.5 - 0.5 cos(pi k / length) for k < length: a syllable's attack (k from its start) and release (k
  // to its end), worked out once for each length the syllables draw.
  static const double *RaisedCosine(std::int64_t length) {
    static std::array<std::once_flag, kLongestRamp + 1> made;
    static std::array<std::vector<double>, kLongestRamp + 1> ramps;
    const auto at = static_cast<std::size_t>(length);
    std::call_once(made[at], [&] {
      ramps[at].resize(at);
      for (std::size_t k = 0; k < at; ++k)
        ramps[at][k] =
            0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(k) / static_cast<double>(length));
    });
    return ramps[at].data();
  }
  static constexpr std::int64_t kLongestRamp = 480;

  void Synthesize(std::int64_t length) {
    static constexpr int kVowels[][3] = {
        {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010},
        {570, 840, 2410},  {300, 870, 2240},  {660, 1700, 2400},
    };
    const auto &vowel = kVowels[rng_.Between(0, std::size(kVowels) - 1)];
    Resonator f1(vowel[0], 80), f2(vowel[1], 100), f3(vowel[2], 150);
    Resonator hiss(rng_.Real(2500, 3400), 600);
    // Intonation: the pitch glides by at least 8 % over the syllable.
    const double start = f0_ * rng_.Real(0.9, 1.15);
    const double end = start * (rng_.Chance(0.6) ? rng_.Real(0.78, 0.92) : rng_.Real(1.08, 1.2));
    const std::int64_t onset = rng_.Chance(0.6) ? rng_.Between(120, 480) : 0;
    const std::int64_t attack = rng_.Between(120, 240), release = rng_.Between(240, kLongestRamp);
    const double *rise = RaisedCosine(attack);
    const double *fall = RaisedCosine(release);
    buffer_.assign(static_cast<std::size_t>(length), 0.0f);
    double phase = rng_.Unit(), x1 = 0, y1 = 0, energy = 0;
    for (std::int64_t i = 0; i < length; ++i) {
      const double f = start + (end - start) * static_cast<double>(i) / static_cast<double>(length);
      phase += f / kSampleRate;
      double excitation = 0.02 * (rng_.Unit() - 0.5);
      if (phase >= 1.0) {
        phase -= 1.0;
        excitation += 1.0 + 0.05 * (rng_.Unit() - 0.5);
      }
      double voiced = i >= onset ? f3(f2(f1(excitation))) : 0.0;
      double fricative = i < onset + 80 ? 0.35 * hiss(rng_.Unit() - 0.5) : 0.0;
      double x = voiced * 8.0 + fricative;
      // Take off the low end a telephone line does not carry.
      const double y = x - x1 + 0.95 * y1;
      x1 = x;
      y1 = y;
      double envelope = 1.0;
      if (i < attack) envelope = rise[i];
      if (length - i < release) envelope = std::min(envelope, fall[length - i]);
      buffer_[static_cast<std::size_t>(i)] = static_cast<float>(y * envelope);
      energy += y * envelope * y * envelope;
    }
    const double rms = std::sqrt(energy / static_cast<double>(std::max<std::int64_t>(length, 1)));
    const double target = ZeroDbm0Rms() * DbToGain(level_) * rng_.Real(0.75, 1.25);
    const double gain = rms > 0 ? target / rms : 0.0;
    for (float &s : buffer_) s = static_cast<float>(s * gain);
  }

  Rng rng_;
  double f0_;
  int level_;
  std::vector<Syllable> syllables_;
  std::vector<float> buffer_;
  std::size_t next_ = 0;
  std::size_t rendered_ = static_cast<std::size_t>(-1);
  std::int64_t position_ = 0;
};

// Fax modem signal: V.21 HDLC flags (the T.30 preamble) or V.29 data carrying seeded random bits.
class ModemGenerator : public Generator {
 public:
  explicit ModemGenerator(const Signal &sound) : rng_(sound.seed), modem_(sound.modem) {
    if (modem_ == Modem::V21Flags) {
      fsk_ = fsk_tx_init(nullptr, &preset_fsk_specs[FSK_V21CH2], &ModemGenerator::FlagBit, this);
      fsk_tx_power(fsk_, static_cast<float>(sound.level));
    } else {
      v29_ = v29_tx_init(nullptr, 9600, false, &ModemGenerator::DataBit, this);
      v29_tx_power(v29_, static_cast<float>(sound.level));
    }
  }
  ~ModemGenerator() override {
    if (fsk_) fsk_tx_free(fsk_);
    if (v29_) v29_tx_free(v29_);
  }
  void AddTo(std::span<float> out) override {
    AddInt16(out, [this](int16_t *buffer, int n) {
      return fsk_ ? fsk_tx(fsk_, buffer, n) : v29_tx(v29_, buffer, n);
    });
  }

 private:
  static int FlagBit(void *user) {
    auto *self = static_cast<ModemGenerator *>(user);
    static constexpr int kFlag[8] = {0, 1, 1, 1, 1, 1, 1, 0};
    return kFlag[self->bit_++ & 7];
  }
  static int DataBit(void *user) {
    auto *self = static_cast<ModemGenerator *>(user);
    if ((self->bit_ & 63) == 0) self->bits_ = self->rng_.Next();
    return static_cast<int>((self->bits_ >> (self->bit_++ & 63)) & 1);
  }

  Rng rng_;
  Modem modem_;
  fsk_tx_state_t *fsk_ = nullptr;
  v29_tx_state_t *v29_ = nullptr;
  std::uint64_t bits_ = 0;
  unsigned bit_ = 0;
};

}  // namespace

double ZeroDbm0Rms() {
  return kZeroDbm0Peak / std::numbers::sqrt2;
}

std::unique_ptr<Generator> MakeGenerator(const Signal &sound, std::int64_t lengthSamples) {
  switch (sound.type) {
    case SignalType::None:
      return nullptr;
    case SignalType::Tone:
      return std::make_unique<ToneGenerator>(sound, lengthSamples);
    case SignalType::Ring:
      return std::make_unique<RingGenerator>(sound, lengthSamples);
    case SignalType::Dtmf:
      return std::make_unique<DtmfGenerator>(sound, lengthSamples);
    case SignalType::Speech:
      return std::make_unique<SpeechGenerator>(sound, lengthSamples);
    case SignalType::Modem:
      return std::make_unique<ModemGenerator>(sound);
  }
  return nullptr;
}

namespace {

// The line noise is read from two tables of unit-power Hoth-like noise (white noise through a gentle low
// pass: most of its power low in the band, falling towards 4 kHz, as a quiet line's hiss), made once for
// the process from a fixed seed. A line walks both from its own seeded places and adds them; as the
// tables' lengths have no common factor, the sum repeats only after two hours. A sample costs two loads
// and an add, where a generator run for every sample cost the simulator most of its time on an idle line;
// and the tables are small enough (64 kB) to stay in the caches while many lines read them.
constexpr std::size_t kNoiseA = 1 << 13;
constexpr std::size_t kNoiseB = (1 << 13) - 1;  // a prime

std::vector<float> MakeNoiseTable(std::size_t length, std::uint64_t seed) {
  Rng rng(seed);
  std::vector<double> shaped(length);
  double y = 0, energy = 0;
  // Two passes round the table, so that the filter's state at the wrap is the steady one and the table
  // joins its end to its start without a step.
  for (std::size_t pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < length; ++i) {
      // Nearly Gaussian: the sum of four uniform values.
      const double x = rng.Unit() + rng.Unit() + rng.Unit() + rng.Unit() - 2.0;
      y = x + 0.6 * y;
      if (pass == 1) shaped[i] = y, energy += y * y;
    }
  }
  // Each table carries half the power: the two together have unit mean square.
  const double gain = std::sqrt(0.5 * static_cast<double>(length) / energy);
  std::vector<float> table(length);
  for (std::size_t i = 0; i < length; ++i) table[i] = static_cast<float>(shaped[i] * gain);
  return table;
}

const std::vector<float> &NoiseTableA() {
  static const std::vector<float> table = MakeNoiseTable(kNoiseA, 0x4E01CEA5ull);
  return table;
}

const std::vector<float> &NoiseTableB() {
  static const std::vector<float> table = MakeNoiseTable(kNoiseB, 0x4E01CEB7ull);
  return table;
}

}  // namespace

LineNoise::LineNoise(std::uint32_t seed, double levelDbm0)
    : a_(NoiseTableA().data()),
      b_(NoiseTableB().data()),
      gain_(static_cast<float>(std::sqrt(Dbm0ToMeanSquare(levelDbm0)))) {
  // The places are scattered, so that near seeds do not hiss alike, a sample apart.
  Rng rng(seed);
  atA_ = static_cast<std::size_t>(rng.Next() % kNoiseA);
  atB_ = static_cast<std::size_t>(rng.Next() % kNoiseB);
}

void LineNoise::Fill(std::span<float> out) {
  for (std::size_t done = 0; done < out.size();) {
    // A run up to the nearer end of the two tables.
    const std::size_t n = std::min({out.size() - done, kNoiseA - atA_, kNoiseB - atB_});
    float *to = out.data() + done;
    const float *a = a_ + atA_, *b = b_ + atB_;
    const float gain = gain_;
    std::size_t i = 0;
#ifdef __SSE2__
    // Four at a time (the compiler would not: out might overlap the tables).
    const __m128 g = _mm_set1_ps(gain);
    for (; i + 4 <= n; i += 4)
      _mm_storeu_ps(to + i, _mm_mul_ps(g, _mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i))));
#endif
    for (; i < n; ++i) to[i] = gain * (a[i] + b[i]);
    done += n;
    atA_ = (atA_ + n) % kNoiseA;
    atB_ = (atB_ + n) % kNoiseB;
  }
}

}  // namespace quorvel::sim
