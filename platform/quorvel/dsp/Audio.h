// The line audio of every port: 8 kHz, 16-bit signed, mono, processed in frames of 10 ms.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel {

inline constexpr int kSampleRate = 8000;
inline constexpr int kFrameMs = 10;
inline constexpr int kFrameSamples = kSampleRate * kFrameMs / 1000;  // 80

using Sample = std::int16_t;
using FrameView = std::span<const Sample>;
using MutableFrame = std::span<Sample>;

// Digital milliwatt reference: a sine of this peak amplitude is 0 dBm0 (G.711's 3.14 dBm0 overload
// point at full scale).
inline constexpr double kZeroDbm0Peak = 32767.0 / 1.43549;  // about 22826: 3.14 dB below full scale

// Peak amplitude of a sine at `dbm0`.
inline double Dbm0ToPeak(double dbm0) {
  return kZeroDbm0Peak * std::pow(10.0, dbm0 / 20.0);
}

// Mean square (power per sample) of a sine at `dbm0`: the level that any signal of that power has.
inline double Dbm0ToMeanSquare(double dbm0) {
  return kZeroDbm0Peak * kZeroDbm0Peak / 2.0 * std::pow(10.0, dbm0 / 10.0);
}

// `y` rounded half away from zero and clamped to 16 bits: std::clamp(std::lround(y), -32768L, 32767L)
// without the library call or a branch on the rounding.
inline Sample RoundToSample(double y) {
  if (!(y > -32768.5)) return -32768;  // NaN too, as lround's out-of-range result is clamped
  if (y >= 32767.5) return 32767;
  const int whole = static_cast<int>(y);  // toward zero
  const double fraction = y - whole;      // exact
  return static_cast<Sample>(whole + (fraction >= 0.5) - (fraction <= -0.5));
}

// Level in dBm0 of a signal with the given mean square; -100 for silence.
inline double MeanSquareToDbm0(double meanSquare) {
  if (meanSquare <= 0.0) return -100.0;
  return 10.0 * std::log10(meanSquare / (kZeroDbm0Peak * kZeroDbm0Peak / 2.0));
}

// Writes `samples` into a ring of samples, the first at position `at` (taken modulo the ring's size), the
// rest after it, going round.
template <std::size_t N>
void CopyIntoRing(std::array<Sample, N> &ring, std::size_t at, FrameView samples) {
  at %= N;
  while (!samples.empty()) {
    const std::size_t n = std::min(samples.size(), N - at);
    std::copy_n(samples.begin(), n, ring.begin() + static_cast<std::ptrdiff_t>(at));
    samples = samples.subspan(n);
    at = 0;
  }
}

}  // namespace quorvel
