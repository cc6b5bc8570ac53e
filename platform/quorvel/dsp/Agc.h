// The automatic gain control of a port's input (EnableInputBuffer with the flag 1).
//
// It brings speech towards kTargetDbm0 with a gain bounded to kMinGainDb..kMaxGainDb. The level it
// compares with the target is the line's active level: the mean power of the frames above kGateDbm0,
// averaged over about kAveragingFrames frames (200 ms). The gain then moves towards target - level,
// quickly when it falls (kAttackDbPerFrame), slowly when it rises (kReleaseDbPerFrame). Frames below
// kGateDbm0 (line noise, pauses) leave the level alone; through them the gain returns slowly to 0 dB, so
// that the noise of an idle line is never amplified. A frame's gain never takes its peak beyond
// kPeakLimit (no clipping at a loud onset), and the gain moves smoothly across the frame (no clicks).
#pragma once

#include "platform/quorvel/dsp/Audio.h"

namespace quorvel {

class Agc {
 public:
  static constexpr double kTargetDbm0 = -20.0;
  static constexpr double kMinGainDb = -12.0;
  static constexpr double kMaxGainDb = 12.0;
  static constexpr double kGateDbm0 = -50.0;
  static constexpr double kAttackDbPerFrame = 1.0;    // 100 dB/s
  static constexpr double kReleaseDbPerFrame = 0.05;  // 5 dB/s
  static constexpr double kIdleReturnDbPerFrame = 0.03;
  static constexpr double kPeakLimit = 32000.0;  // the largest peak the gain may produce
  static constexpr int kAveragingFrames = 20;

  // Applies the gain to the frame in place.
  void Process(MutableFrame frame);
  void Reset() {
    gainDb_ = 0.0;
    meanPower_ = 0.0;
  }
  double GainDb() const { return gainDb_; }

 private:
  double gainDb_ = 0.0;
  double meanPower_ = 0.0;  // mean square of the active frames, relative to 0 dBm0; 0 before the first
};

}  // namespace quorvel
