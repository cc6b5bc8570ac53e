// Line audio for the tests: tones and noise at known levels, WAV files written and read with libsndfile,
// and measurements of levels and of the power at one frequency (Goertzel).
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/quorvel/dsp/Audio.h"
#include "platform/quorvel/dsp/Level.h"
#include "tests/support/Wav.h"

namespace quorvel::test {

using Samples = std::vector<Sample>;

inline constexpr int SamplesFor(int ms) {
  return static_cast<int>(std::int64_t{ms} * kSampleRate / 1000);  // ten minutes overflow an int on the way
}

// A sine at the given level in dBm0.
inline Samples Tone(double hz, double dbm0, int ms) {
  Samples out(static_cast<std::size_t>(SamplesFor(ms)));
  const double peak = Dbm0ToPeak(dbm0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<Sample>(
        std::lround(peak * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kSampleRate)));
  }
  return out;
}

inline Samples Silence(int ms) {
  return Samples(static_cast<std::size_t>(SamplesFor(ms)), 0);
}

// White Gaussian noise whose RMS is at the given level.
inline Samples Noise(double dbm0, int ms, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, std::sqrt(Dbm0ToMeanSquare(dbm0)));
  Samples out(static_cast<std::size_t>(SamplesFor(ms)));
  for (Sample &s : out) s = static_cast<Sample>(std::clamp(std::lround(normal(rng)), -32768L, 32767L));
  return out;
}

inline Samples Join(std::initializer_list<Samples> parts) {
  Samples out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline void WriteWav(const std::filesystem::path &path, const Samples &samples, int rate = kSampleRate) {
  testsupport::WriteWav(path, samples, rate);
}

// The samples of a sound file; *info gets its description. Empty with info->frames = -1 when libsndfile
// cannot open it.
inline Samples ReadWav(const std::filesystem::path &path, SF_INFO *info = nullptr) {
  SF_INFO local{};
  SF_INFO &i = info ? *info : local;
  i = SF_INFO{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &i);
  if (!f) {
    i.frames = -1;
    return {};
  }
  Samples out(static_cast<std::size_t>(i.frames * i.channels));
  out.resize(static_cast<std::size_t>(sf_read_short(f, out.data(), static_cast<sf_count_t>(out.size()))));
  sf_close(f);
  return out;
}

// Mean power of the samples (sample units squared).
inline double Power(std::span<const Sample> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (Sample s : samples) sum += static_cast<double>(s) * s;
  return sum / static_cast<double>(samples.size());
}

// Level relative to the overload point: 20 log10(rms / 32768).
inline double Dbov(std::span<const Sample> samples) {
  return 10 * std::log10(std::max(Power(samples), 1e-9) / (32768.0 * 32768.0));
}

// Level relative to the digital milliwatt (a sine of peak kZeroDbm0Peak is 0 dBm0).
inline double Dbm0(std::span<const Sample> samples) {
  const double zero = kZeroDbm0Peak * kZeroDbm0Peak / 2;
  return 10 * std::log10(std::max(Power(samples), 1e-9) / zero);
}

// Mean power of the component at `hz`, on the same scale as Power(): a sine of amplitude A gives A²/2.
inline double PowerAt(std::span<const Sample> samples, double hz) {
  if (samples.empty()) return 0;
  const double w = 2 * std::numbers::pi * hz / kSampleRate;
  const double coefficient = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (Sample x : samples) {
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double magnitude2 = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  const double n = static_cast<double>(samples.size());
  return 2 * magnitude2 / (n * n);
}

// Share of the samples' power that sits at `hz` (1 for a pure tone at hz).
inline double ShareAt(std::span<const Sample> samples, double hz) {
  const double total = Power(samples);
  return total > 0 ? PowerAt(samples, hz) / total : 0;
}

}  // namespace quorvel::test
