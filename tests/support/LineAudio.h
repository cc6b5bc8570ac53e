// Measurements of line audio for the tests: levels and the power at one frequency (Goertzel).
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

#include "platform/quorvel/dsp/Audio.h"

namespace quorvel::test {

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
