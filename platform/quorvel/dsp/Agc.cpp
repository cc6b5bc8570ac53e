#include "platform/quorvel/dsp/Agc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/quorvel/dsp/Level.h"

namespace quorvel {

namespace {

double ToLinear(double db) {
  return std::pow(10.0, db / 20.0);
}

// Moves value towards target by at most step.
double Approach(double value, double target, double step) {
  if (value < target) return std::min(target, value + step);
  return std::max(target, value - step);
}

}  // namespace

void Agc::Process(MutableFrame frame) {
  if (frame.empty()) return;
  const double level = FrameLevelDbm0(frame);
  const double before = gainDb_;
  if (level < kGateDbm0) {
    gainDb_ = Approach(gainDb_, 0.0, kIdleReturnDbPerFrame);
  } else {
    const double power = std::pow(10.0, level / 10.0);
    meanPower_ = meanPower_ == 0.0 ? power : meanPower_ + (power - meanPower_) / kAveragingFrames;
    const double active = 10.0 * std::log10(meanPower_);
    const double wanted = std::clamp(kTargetDbm0 - active, kMinGainDb, kMaxGainDb);
    gainDb_ = Approach(gainDb_, wanted, wanted < gainDb_ ? kAttackDbPerFrame : kReleaseDbPerFrame);
  }

  int peak = 0;
  for (Sample s : frame) peak = std::max(peak, std::abs(static_cast<int>(s)));
  if (peak > 0) {
    const double limitDb = 20.0 * std::log10(kPeakLimit / peak);
    gainDb_ = std::min(gainDb_, std::max(limitDb, kMinGainDb));
  }

  // A rising gain ramps up across the frame (no click); a falling one applies at once, so that a loud
  // onset never clips.
  const double to = ToLinear(gainDb_);
  const double start = gainDb_ < before ? to : ToLinear(before);
  const std::size_t n = frame.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double g = start + (to - start) * static_cast<double>(i + 1) / static_cast<double>(n);
    const long v = std::lround(frame[i] * g);
    frame[i] = static_cast<Sample>(std::clamp<long>(v, -32768, 32767));
  }
}

}  // namespace quorvel
