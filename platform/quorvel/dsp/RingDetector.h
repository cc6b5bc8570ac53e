// The ring signal as a tap on a ringing line hears it: a strong low-frequency tone (25 Hz on Brazilian
// lines; accepted from the signature's band, 16-60 Hz by default, and from its least level, -30 dBm0 by
// default, up to clipped full scale with harmonics), in bursts (1000 ms on, 4000 ms off). spandsp has no
// detector for it.
//
// Each 10 ms frame is judged on the last 100 ms: the power below about 70 Hz must reach the least level
// and carry at least half the power of the frame, and the zero crossings of the low band over the last
// 160 ms must fit the band. A ring is reported once per burst, kConfirmMs after the first frame that
// passes; the burst ends after kReleaseMs in which no frame passes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/quorvel/dsp/Audio.h"
#include "platform/quorvel/dsp/Biquad.h"
#include "platform/quorvel/dsp/Signatures.h"

namespace quorvel::dsp {

class RingDetector {
 public:
  using Report = std::function<void()>;

  static constexpr int kPowerFrames = 10;     // 100 ms
  static constexpr int kCrossingFrames = 16;  // 160 ms
  static constexpr int kConfirmMs = 60;
  static constexpr int kReleaseMs = 300;

  RingDetector(const RingSignature &signature, Report report);

  void Process(FrameView samples);
  void Reset();

  // True while a ring burst is on, or the last frame looked like one: audio then is no voice.
  bool Active() const { return inRing_ || presentFrames_ > 0; }

 private:
  bool FramePasses() const;

  RingSignature signature_;
  Report report_;
  Biquad highPass_;
  Biquad lowPass1_;
  Biquad lowPass2_;
  int minCrossings_ = 0;
  int maxCrossings_ = 0;
  double minPower_ = 0.0;
  double minHysteresis_ = 0.0;

  std::array<double, kPowerFrames> lowEnergy_{};
  std::array<double, kPowerFrames> totalEnergy_{};
  std::array<int, kCrossingFrames> crossings_{};
  int powerAt_ = 0;
  int crossingsAt_ = 0;
  int framesSeen_ = 0;
  int sign_ = 0;
  double hysteresis_ = 0.0;

  int presentFrames_ = 0;
  int absentFrames_ = 0;
  bool inRing_ = false;
};

}  // namespace quorvel::dsp
