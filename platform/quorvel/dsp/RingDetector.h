// The ring signal as a tap on a ringing line hears it: a strong low-frequency tone (25 Hz on Brazilian
// lines; accepted from the signature's band, 16-60 Hz by default, and from its least level, -30 dBm0 by
// default, up to clipped full scale with harmonics), in bursts (1000 ms on, 4000 ms off). spandsp has no
// detector for it.
//
// Lines tapped by a sound card often carry mains hum (a ground loop): 50 or 60 Hz with its harmonics,
// steady or coming and going, which the band takes in and which no level or share tells from a ring at
// its onset. So the band is heard two ways:
// - below mains frequencies: the low band, taken at kSubRate, with the 50 and 60 Hz fundamentals notched
//   out and the hum's harmonics filtered off. The rings of telephone lines (16 to 25 Hz; up to about
//   40 Hz) are heard there through hum. Each 10 ms frame passes when, over the last 100 ms, this band
//   reaches the least level and holds at least half the power of the audio's first difference (what lies
//   above the low band, weighted towards the highs), its latest 30 ms still carry it, and its
//   latest zero crossings (as many as the band's lowest frequency makes in 160 ms) are spaced as a
//   frequency of the band, the last of them recent. A ring is reported once per burst, kConfirmMs after
//   the first frame that passes (kRingRecognitionMs); the burst ends after kReleaseMs without one;
// - the whole band below about 70 Hz, as a low tone (its level, at least half the power of the frame, and
//   its zero crossings over 160 ms within the band): a ring at a mains frequency, or hum. Only its length
//   tells them apart, so such a tone is a ring when it stops within kMaxToneBurstMs of its start, as a
//   ring burst does, and is reported when it stops (kReleaseMs after); hum goes on, or comes and goes in
//   longer stretches, and is never reported. Once on, the tone lasts while the band holds its level and
//   frequency, so talk over hum does not cut it into bursts. A tone in which a ring below mains
//   frequencies was heard was that ring, and is not reported again.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/quorvel/dsp/Audio.h"
#include "platform/quorvel/dsp/Biquad.h"
#include "platform/quorvel/dsp/Recognition.h"
#include "platform/quorvel/dsp/Signatures.h"

namespace quorvel::dsp {

class RingDetector {
 public:
  using Report = std::function<void()>;

  static constexpr int kPowerFrames = 10;     // 100 ms
  static constexpr int kCrossingFrames = 16;  // 160 ms
  static constexpr int kConfirmMs = 40;
  static constexpr int kReleaseMs = 300;
  // Rings up to this frequency are heard below the mains frequencies (50 and 60 Hz notched out).
  static constexpr double kSubMainsHz = 45.0;
  // The latest zero crossings of the notched band kept for measuring its frequency: as many as a ring of
  // kSubMainsHz makes in kCrossingFrames.
  static constexpr int kCrossingTimes = 16;
  // The low band is taken at kSubRate, one sample for every kSubStep of the line's (it holds nothing above
  // 500 Hz), both as a whole and below mains frequencies.
  static constexpr int kSubStep = 8;
  static constexpr int kSubRate = kSampleRate / kSubStep;
  // A low tone of the band that is not heard below mains frequencies is a ring only when it stops
  // within this long (ring bursts last 0.4 to 2 s; hum lasts or comes back in longer stretches).
  static constexpr int kMaxToneBurstMs = static_cast<int>(kMaxMainsToneBurstMs);

  RingDetector(const RingSignature &signature, Report report);

  void Process(FrameView samples);
  // The same, for a caller that has the samples' EnergyOf (Level.h).
  void Process(FrameView samples, std::int64_t energy);
  void Reset();

  // True while a ring burst below mains frequencies is on, or the last frame looked like one: audio then
  // is no voice. (A low tone at mains frequency is never voice of itself, and may be hum under talk.)
  bool Active() const { return inRing_ || presentFrames_ > 0; }

 private:
  // The frame passes below mains frequencies; as a low tone of the band; or holds the low tone (its level
  // and frequency, whatever else is heard over it). `sub` and `low` are the energies of the window's
  // notched and low bands.
  bool SubMainsPasses(double sub) const;
  bool LowTonePasses(double low) const;
  bool LowToneHolds(double low) const;
  // The frame of this power and length is quiet, and so was the band lately (see Process).
  bool Quiet(std::int64_t power, std::size_t samples) const;
  void Fire();

  RingSignature signature_;
  Report report_;
  Biquad highPass_;
  Biquad lowPass1_;
  Biquad lowPass2_;
  // Below mains frequencies.
  Biquad notch50_;
  Biquad notch60_;
  Biquad subLowPass_;
  // The filters were reset by a quiet frame (or Reset) and have run on nothing since.
  bool filtersRest_ = true;
  // The decimation to kSubRate: the place in the group, the group's sums so far (its samples weighted by
  // their place in the triangle that begins with it; its two halves), and the previous group's that the
  // next average takes.
  int phase_ = 0;
  std::int32_t rising_ = 0, firstHalf_ = 0, secondHalf_ = 0;
  std::int32_t lastRising_ = 0, lastSecondHalf_ = 0;
  Sample previous_ = 0;
  int minCrossings_ = 0;
  int maxCrossings_ = 0;
  double minSubHz_ = 0.0;
  double maxSubHz_ = 0.0;
  double minPower_ = 0.0;
  double minSubPower_ = 0.0;
  double minHysteresis_ = 0.0;
  double quietPower_ = 0.0;

  // Per frame over the last kPowerFrames: the energy of the low band, of the whole frame, of the low band
  // without the mains fundamentals (per sample of the line), and of the frame's first difference (the
  // audio above the low band, weighted towards the highs).
  std::array<double, kPowerFrames> lowEnergy_{};
  std::array<double, kPowerFrames> totalEnergy_{};
  std::array<double, kPowerFrames> subEnergy_{};
  std::array<double, kPowerFrames> highEnergy_{};
  // Zero crossings per frame over the last kCrossingFrames, of the low band; the sample times of the
  // latest zero crossings of the notched band.
  std::array<int, kCrossingFrames> crossings_{};
  std::array<std::int64_t, kCrossingTimes> subCrossingAt_{};  // in samples of the line
  int subCrossingNext_ = 0;
  std::int64_t samplesSeen_ = 0;
  std::size_t powerAt_ = 0;
  std::size_t crossingsAt_ = 0;
  int framesSeen_ = 0;
  int sign_ = 0;
  int subSign_ = 0;
  double hysteresis_ = 0.0;
  double subHysteresis_ = 0.0;

  // The ring below mains frequencies.
  int presentFrames_ = 0;
  int absentFrames_ = 0;
  bool inRing_ = false;

  // The low tone of the band: frames since it began, frames since it last passed, whether it held for
  // kConfirmMs in a row, and whether a ring below mains frequencies was heard in it.
  bool toneOn_ = false;
  int toneFrames_ = 0;
  int toneAbsentFrames_ = 0;
  int toneRun_ = 0;
  bool toneConfirmed_ = false;
  bool toneWasRing_ = false;
};

}  // namespace quorvel::dsp
