// A second-order IIR section (direct form I, double precision) and the few designs the detectors use.
#pragma once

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

 private:
  double b0_ = 1.0, b1_ = 0.0, b2_ = 0.0, a1_ = 0.0, a2_ = 0.0;
  double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0;
};

}  // namespace quorvel::dsp
