#include "platform/quorvel/dsp/RingDetector.h"

#include <cmath>
#include <numeric>

namespace quorvel::dsp {

namespace {
constexpr double kLowPassHz = 70.0;
constexpr double kHighPassHz = 10.0;
constexpr double kLowBandShare = 0.5;     // least share of the frame's power below kLowPassHz
constexpr double kHysteresisShare = 0.3;  // of the low band's RMS, for counting zero crossings
constexpr double kLevelMarginDb = 1.5;
}  // namespace

RingDetector::RingDetector(const RingSignature &signature, Report report)
    : signature_(signature), report_(std::move(report)) {
  constexpr double windowSeconds = kCrossingFrames * kFrameMs / 1000.0;
  minCrossings_ = static_cast<int>(std::floor(2.0 * signature_.minHz * windowSeconds));
  maxCrossings_ = static_cast<int>(std::ceil(2.0 * signature_.maxHz * windowSeconds));
  // A ring at exactly the least level must pass: the 100 ms window and the filters take up to 1 dB off.
  minPower_ = Dbm0ToMeanSquare(signature_.minDbm0 - kLevelMarginDb);
  // Line noise must not count: crossings need a swing of at least this much of a ring at the least level.
  minHysteresis_ = kHysteresisShare * Dbm0ToPeak(signature_.minDbm0);
  Reset();
}

void RingDetector::Reset() {
  // A fourth-order Butterworth low pass as two sections, behind a high pass that takes out DC and drift.
  highPass_ = Biquad::HighPass(kHighPassHz, 0.7071);
  lowPass1_ = Biquad::LowPass(kLowPassHz, 0.5412);
  lowPass2_ = Biquad::LowPass(kLowPassHz, 1.3066);
  lowEnergy_.fill(0.0);
  totalEnergy_.fill(0.0);
  crossings_.fill(0);
  powerAt_ = crossingsAt_ = framesSeen_ = 0;
  sign_ = 0;
  hysteresis_ = 0.0;
  presentFrames_ = absentFrames_ = 0;
  inRing_ = false;
}

void RingDetector::Process(FrameView samples) {
  double low = 0.0;
  double total = 0.0;
  int crossings = 0;
  for (const Sample s : samples) {
    const double x = highPass_.Step(s);
    const double y = lowPass2_.Step(lowPass1_.Step(x));
    low += y * y;
    total += x * x;
    if (y > hysteresis_ && sign_ <= 0) {
      if (sign_ < 0) ++crossings;
      sign_ = 1;
    } else if (y < -hysteresis_ && sign_ >= 0) {
      if (sign_ > 0) ++crossings;
      sign_ = -1;
    }
  }
  lowEnergy_[powerAt_] = low;
  totalEnergy_[powerAt_] = total;
  powerAt_ = (powerAt_ + 1) % kPowerFrames;
  crossings_[crossingsAt_] = crossings;
  crossingsAt_ = (crossingsAt_ + 1) % kCrossingFrames;
  if (framesSeen_ < kCrossingFrames) ++framesSeen_;

  const double lowPower =
      std::accumulate(lowEnergy_.begin(), lowEnergy_.end(), 0.0) / (kPowerFrames * kFrameSamples);
  // Crossings are counted only past this fraction of the low band's RMS, so noise riding on a weak
  // low-frequency wave does not add crossings.
  hysteresis_ = std::max(kHysteresisShare * std::sqrt(lowPower), minHysteresis_);

  if (FramePasses()) {
    ++presentFrames_;
    absentFrames_ = 0;
    if (!inRing_ && presentFrames_ * kFrameMs >= kConfirmMs) {
      inRing_ = true;
      if (report_) report_();
    }
  } else {
    presentFrames_ = 0;
    if (inRing_ && ++absentFrames_ * kFrameMs >= kReleaseMs) {
      inRing_ = false;
      absentFrames_ = 0;
    }
  }
}

bool RingDetector::FramePasses() const {
  if (framesSeen_ < kCrossingFrames) return false;
  const double low = std::accumulate(lowEnergy_.begin(), lowEnergy_.end(), 0.0);
  const double total = std::accumulate(totalEnergy_.begin(), totalEnergy_.end(), 0.0);
  if (low / (kPowerFrames * kFrameSamples) < minPower_) return false;
  if (low < kLowBandShare * total) return false;
  const int crossings = std::accumulate(crossings_.begin(), crossings_.end(), 0);
  return crossings >= minCrossings_ && crossings <= maxCrossings_;
}

}  // namespace quorvel::dsp
