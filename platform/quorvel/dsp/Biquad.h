// A second-order IIR section (direct form I, double precision) and the few designs the detectors use.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/quorvel/dsp/Audio.h"

namespace quorvel::dsp {

class Biquad {
 public:
  Biquad() = default;
  Biquad(double b0, double b1, double b2, double a1, double a2)
      : b0_(b0), b1_(b1), b2_(b2), a1_(a1), a2_(a2) {}

  // Zeros on the unit circle at `hz`, poles at radius `r` (0.9 to 0.99: narrower as r nears 1), scaled
  // for unity gain at 0 Hz. `rate` is the sample rate of what it filters.
  static Biquad Notch(double hz, double r, double rate = kSampleRate) {
    const double c = std::cos(2.0 * std::numbers::pi * hz / rate);
    const double gain = (1.0 - 2.0 * r * c + r * r) / (2.0 - 2.0 * c);
    return Biquad(gain, -2.0 * c * gain, gain, -2.0 * r * c, r * r);
  }

  // Butterworth-style low pass (bilinear transform) of quality `q` at `hz`.
  static Biquad LowPass(double hz, double q, double rate = kSampleRate) {
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    return Biquad((1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0,
                  (1.0 - alpha) / a0);
  }

  // High pass of quality `q` at `hz`.
  static Biquad HighPass(double hz, double q, double rate = kSampleRate) {
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    return Biquad((1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0,
                  (1.0 - alpha) / a0);
  }

  double Step(double x) {
    const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    // Keep denormals out of the feedback path when the input falls silent. A branch, not a select: it goes
    // the same way for long stretches, so the next sample's recursion need not wait for the test (the empty
    // asm keeps the compiler from turning it into a select).
    if (std::abs(y) < 1e-20) [[unlikely]] {
      y1_ = 0.0;
      asm volatile("");
    }
    return y1_;
  }

  void Reset() { x1_ = x2_ = y1_ = y2_ = 0.0; }

  double LastInput() const { return x1_; }
  // The largest magnitude in its state.
  double Magnitude() const { return std::max({std::abs(x1_), std::abs(x2_), std::abs(y1_), std::abs(y2_)}); }
  double LastOutput() const { return y1_; }

  // Takes up the state it would have after the inputs `x2`, `x1` (the latest) gave the outputs `y2`, `y1`.
  void Assume(double x2, double x1, double y2, double y1) {
    x2_ = x2;
    x1_ = x1;
    y2_ = y2;
    y1_ = y1;
  }

 private:
  friend class BiquadPair;
  double b0_ = 1.0, b1_ = 0.0, b2_ = 0.0, a1_ = 0.0, a2_ = 0.0;
  double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0;
};

// One step of a Goertzel filter (its coefficient 2 cos w) over the input `v`, for a scalar or for lanes
// side by side.
template <typename T>
void GoertzelStep(T v, T coef, T &s1, T &s2) {
  const T s = v + coef * s1 - s2;
  s2 = s1;
  s1 = s;
}

// Two sections side by side in the two lanes of a vector, over the same input or each over its own: each
// lane computes exactly what its section's Step would.
class BiquadPair {
 public:
  using Double2 = double __attribute__((vector_size(16)));

  BiquadPair(const Biquad &a, const Biquad &b)
      : b0_{a.b0_, b.b0_},
        b1_{a.b1_, b.b1_},
        b2_{a.b2_, b.b2_},
        a1_{a.a1_, b.a1_},
        a2_{a.a2_, b.a2_},
        x1_{a.x1_, b.x1_},
        x2_{a.x2_, b.x2_},
        y1_{a.y1_, b.y1_},
        y2_{a.y2_, b.y2_} {}

  // Puts the sections' states back.
  void Into(Biquad &a, Biquad &b) const {
    a.x1_ = x1_[0], a.x2_ = x2_[0], a.y1_ = y1_[0], a.y2_ = y2_[0];
    b.x1_ = x1_[1], b.x2_ = x2_[1], b.y1_ = y1_[1], b.y2_ = y2_[1];
  }

  Double2 Step(double x) { return Step(Double2{x, x}); }

  // Each lane's section over its own input.
  Double2 Step(Double2 xs) {
    Double2 y = b0_ * xs + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = xs;
    y2_ = y1_;
    // As in Biquad::Step, a branch that goes the same way for long stretches.
    using Bits2 = long long __attribute__((vector_size(16)));
    constexpr Bits2 kMagnitude = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    constexpr Double2 kTiny = {1e-20, 1e-20};
    const Bits2 tiny = reinterpret_cast<Double2>(reinterpret_cast<Bits2>(y) & kMagnitude) < kTiny;
    if ((tiny[0] | tiny[1]) != 0) [[unlikely]] {
      y = reinterpret_cast<Double2>(reinterpret_cast<Bits2>(y) & ~tiny);
      asm volatile("");
    }
    y1_ = y;
    return y;
  }

 private:
  Double2 b0_, b1_, b2_, a1_, a2_;
  Double2 x1_, x2_, y1_, y2_;
};

}  // namespace quorvel::dsp
