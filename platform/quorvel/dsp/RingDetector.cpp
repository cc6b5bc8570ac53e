#include "platform/quorvel/dsp/RingDetector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "platform/quorvel/dsp/Level.h"

namespace quorvel::dsp {

namespace {
constexpr double kLowPassHz = 70.0;
constexpr double kHighPassHz = 10.0;
constexpr double kLowBandShare = 0.5;     // least share of the frame's power below kLowPassHz
constexpr double kHysteresisShare = 0.3;  // of the low band's RMS, for counting zero crossings
constexpr double kLevelMarginDb = 1.5;
// Below mains frequencies: notches with zeros at 50 and 60 Hz and poles at this radius (at kSubRate:
// about 25 Hz wide at -3 dB, settled within about 40 ms of an onset), then a second-order low pass at
// kSubLowPassHz that keeps the hum's harmonics (100 Hz and up) out. Together they take 1 to 2 dB off a
// ring of 16 to 25 Hz, which the least level below mains frequencies allows for.
constexpr double kNotchRadius = 0.923;
constexpr double kSubLowPassHz = 45.0;
constexpr double kNotchMarginDb = 2.0;
// The ring below mains frequencies must be at least this share of the power of the frame's first
// difference (which holds the audio above the low band, weighted towards the highs: white noise counts
// double, the mains fundamentals and the ring next to nothing, the hum's harmonics a tenth or less).
constexpr double kHighShare = 0.5;
// The frequency measured below mains frequencies may be this much off the band's edges.
constexpr double kFrequencyMargin = 0.9;
// Below mains frequencies the latest 30 ms must hold at least half their share of the window's power
// (30 ms is about half a period at 16 Hz, so a steady ring always does), and the latest zero crossing
// must be at most 1.5 mean spacings old (and a frame).
constexpr int kFreshFrames = 3;
constexpr double kFreshShare = 0.5;
constexpr double kLatestCrossing = 1.5;
// A frame below kQuietDbm0, and kQuietMarginDb below the least level, is quiet: a ring starts with more.
constexpr double kQuietDbm0 = -55.0;
constexpr double kQuietMarginDb = 25.0;
constexpr double kRestShare = 0.05;

template <std::size_t N>
double Sum(const std::array<double, N> &a) {
  return std::accumulate(a.begin(), a.end(), 0.0);
}

template <std::size_t N>
int Sum(const std::array<int, N> &a) {
  return std::accumulate(a.begin(), a.end(), 0);
}

// Counts a zero crossing of `y` past +/-`hysteresis`, `sign` holding the side last seen.
void Cross(double y, double hysteresis, int &sign, int &crossings) {
  if (y > hysteresis && sign <= 0) {
    if (sign < 0) ++crossings;
    sign = 1;
  } else if (y < -hysteresis && sign >= 0) {
    if (sign > 0) ++crossings;
    sign = -1;
  }
}
}  // namespace

RingDetector::RingDetector(const RingSignature &signature, Report report)
    : signature_(signature), report_(std::move(report)) {
  constexpr double windowSeconds = kCrossingFrames * kFrameMs / 1000.0;
  minCrossings_ = static_cast<int>(std::floor(2.0 * signature_.minHz * windowSeconds));
  maxCrossings_ = static_cast<int>(std::ceil(2.0 * signature_.maxHz * windowSeconds));
  minSubHz_ = kFrequencyMargin * signature_.minHz;
  maxSubHz_ = std::min(signature_.maxHz / kFrequencyMargin, kSubMainsHz);
  // A ring at exactly the least level must pass: the 100 ms window and the filters take up to 1 dB off.
  minPower_ = Dbm0ToMeanSquare(signature_.minDbm0 - kLevelMarginDb);
  minSubPower_ = Dbm0ToMeanSquare(signature_.minDbm0 - kLevelMarginDb - kNotchMarginDb);
  // Line noise must not count: crossings need a swing of at least this much of a ring at the least level.
  minHysteresis_ = kHysteresisShare * Dbm0ToPeak(signature_.minDbm0);
  quietPower_ = Dbm0ToMeanSquare(std::min(kQuietDbm0, signature_.minDbm0 - kQuietMarginDb));
  Reset();
}

void RingDetector::Reset() {
  // A fourth-order Butterworth low pass as two sections, behind a high pass that takes out DC and drift, on
  // the low band at kSubRate.
  highPass_ = Biquad::HighPass(kHighPassHz, 0.7071, kSubRate);
  lowPass1_ = Biquad::LowPass(kLowPassHz, 0.5412, kSubRate);
  lowPass2_ = Biquad::LowPass(kLowPassHz, 1.3066, kSubRate);
  notch50_ = Biquad::Notch(50.0, kNotchRadius, kSubRate);
  notch60_ = Biquad::Notch(60.0, kNotchRadius, kSubRate);
  subLowPass_ = Biquad::LowPass(kSubLowPassHz, 0.7071, kSubRate);
  phase_ = 0;
  rising_ = firstHalf_ = secondHalf_ = 0;
  lastRising_ = 0;
  lastSecondHalf_ = 0;
  previous_ = 0;
  lowEnergy_.fill(0.0);
  totalEnergy_.fill(0.0);
  subEnergy_.fill(0.0);
  highEnergy_.fill(0.0);
  crossings_.fill(0);
  subCrossingAt_.fill(std::numeric_limits<std::int64_t>::min() / 2);
  subCrossingNext_ = 0;
  samplesSeen_ = 0;
  powerAt_ = crossingsAt_ = 0;
  framesSeen_ = 0;
  sign_ = subSign_ = 0;
  hysteresis_ = subHysteresis_ = 0.0;
  presentFrames_ = absentFrames_ = 0;
  inRing_ = false;
  toneOn_ = false;
  toneFrames_ = toneAbsentFrames_ = toneRun_ = 0;
  toneConfirmed_ = toneWasRing_ = false;
  filtersRest_ = true;
}

void RingDetector::Process(FrameView samples) {
  Process(samples, EnergyOf(samples));
}

void RingDetector::Process(FrameView samples, std::int64_t energy) {
  // The audio's power and that of its first difference (from the last sample before), in integers
  // (exact): the sum of the squared differences is that of the squares of the samples and of the ones
  // before them, less twice the products of the two.
  const std::int64_t power = energy;
  std::int64_t high = 0;
  if (!samples.empty()) {
    const std::int64_t before = previous_, last = samples.back();
    high = energy + (before * before + energy - last * last) - 2 * LagProductOf(samples, previous_);
    previous_ = samples.back();
  }

  // The low band at kSubRate: a triangular average over two groups of kSubStep samples (at DC a gain of
  // kSubStep^2; a double null at every multiple of kSubRate, so what would fold into the band lies 60 dB
  // down), then the high pass and the low pass. The frame's power without what the high pass takes off
  // is its power less that of the part taken off, c: the power of x - c is that of x, less twice the sum
  // of x times c, plus that of c; c changes little over a group, so each group's sum of x times c is c
  // times the group's sum (the group centred where c is).
  double low = 0.0;
  double sub = 0.0;
  double removedCross = 0.0;
  double removedPower = 0.0;
  int crossings = 0;
  if (Quiet(power, samples.size())) {
    // Nothing in the band, and nothing to come of the filters: they rest, and the frame adds nothing.
    if (!filtersRest_) {
      highPass_.Reset();
      lowPass1_.Reset();
      lowPass2_.Reset();
      notch50_.Reset();
      notch60_.Reset();
      subLowPass_.Reset();
      lastRising_ = lastSecondHalf_ = 0;
      filtersRest_ = true;
    }
    samplesSeen_ += static_cast<std::int64_t>(samples.size());
  } else {
    filtersRest_ = false;
    int sign = sign_;
    // The groups that end in the samples, decimated: their average x (centred on their first sample) and
    // the sum of the kSubStep samples centred there.
    constexpr std::size_t kMostGroups = kFrameSamples / kSubStep + 1;
    std::array<double, kMostGroups> xs, centredSums;
    std::size_t groups = 0;
    // The filters over the groups so far. The notched band runs a group behind the low band, each of its
    // sections beside one of the low band's in the lanes of a vector (the high pass beside the 50 Hz notch,
    // the low pass's sections beside the 60 Hz notch and the notched band's low pass), so that their
    // recursions overlap.
    const auto filter = [&] {
      if (groups == 0) return;
      const auto band = [&](std::size_t g, double h, double y) {
        const double c = xs[g] - h;
        removedCross += c * centredSums[g];
        removedPower += c * c;
        low += y * y;
        Cross(y, hysteresis_, sign, crossings);
      };
      // The groups lie back to back, the last of them ending before the samples of the group begun since.
      const std::int64_t lastEnd = samplesSeen_ - 1 - phase_;
      const auto notched = [&](std::size_t g, double z) {
        sub += z * z;
        int subCrossed = 0;
        Cross(z, subHysteresis_, subSign_, subCrossed);
        if (subCrossed) {
          subCrossingAt_[static_cast<std::size_t>(subCrossingNext_)] =
              lastEnd - kSubStep * static_cast<std::int64_t>(groups - 1 - g);
          subCrossingNext_ = (subCrossingNext_ + 1) % kCrossingTimes;
        }
      };
      const double h0 = highPass_.Step(xs[0]);
      double y = lowPass2_.Step(lowPass1_.Step(h0));
      band(0, h0, y);
      BiquadPair first(highPass_, notch50_), second(lowPass1_, notch60_), third(lowPass2_, subLowPass_);
      for (std::size_t g = 1; g < groups; ++g) {
        const BiquadPair::Double2 passed = first.Step(BiquadPair::Double2{xs[g], y});
        const BiquadPair::Double2 out = third.Step(second.Step(passed));
        y = out[0];
        band(g, passed[0], y);
        notched(g - 1, out[1]);
      }
      first.Into(highPass_, notch50_);
      second.Into(lowPass1_, notch60_);
      third.Into(lowPass2_, subLowPass_);
      notched(groups - 1, subLowPass_.Step(notch60_.Step(notch50_.Step(y))));
      groups = 0;
    };
    // One group's sums: its samples weighted by their place in the triangle that begins with it (rising)
    // and its two halves. Their weights in the triangle that ends with it (falling) are kSubStep less theirs
    // in the rising one.
    const auto group = [&](std::int32_t rising, std::int32_t firstHalf, std::int32_t secondHalf)
        __attribute__((always_inline)) {
      constexpr double kAverage = 1.0 / (kSubStep * kSubStep);
      const std::int32_t falling = kSubStep * (firstHalf + secondHalf) - rising;
      xs[groups] = (falling + lastRising_) * kAverage;
      centredSums[groups] = lastSecondHalf_ + firstHalf;
      lastRising_ = rising;
      lastSecondHalf_ = secondHalf;
      if (++groups == kMostGroups) filter();
    };
    const Sample *p = samples.data();
    const Sample *const end = p + samples.size();
    static_assert(kSubStep == 8);
    while (p < end) {
      if (phase_ == 0 && end - p >= kSubStep) {
        // A whole group at once.
        const std::int32_t firstHalf = p[0] + p[1] + p[2] + p[3];
        const std::int32_t secondHalf = p[4] + p[5] + p[6] + p[7];
        const std::int32_t rising = p[1] + 2 * p[2] + 3 * p[3] + 4 * p[4] + 5 * p[5] + 6 * p[6] + 7 * p[7];
        samplesSeen_ += kSubStep;
        group(rising, firstHalf, secondHalf);
        p += kSubStep;
        continue;
      }
      const Sample s = *p++;
      rising_ += phase_ * s;
      (phase_ < kSubStep / 2 ? firstHalf_ : secondHalf_) += s;
      ++samplesSeen_;
      if (++phase_ == kSubStep) {
        phase_ = 0;
        group(rising_, firstHalf_, secondHalf_);
        rising_ = firstHalf_ = secondHalf_ = 0;
      }
    }
    filter();
    sign_ = sign;
  }
  // Per sample of the line.
  low *= kSubStep;
  sub *= kSubStep;
  const double total =
      std::max(static_cast<double>(power) - 2.0 * removedCross + kSubStep * removedPower, 0.0);
  lowEnergy_[powerAt_] = low;
  totalEnergy_[powerAt_] = total;
  subEnergy_[powerAt_] = sub;
  highEnergy_[powerAt_] = static_cast<double>(high);
  powerAt_ = (powerAt_ + 1) % lowEnergy_.size();
  crossings_[crossingsAt_] = crossings;
  crossingsAt_ = (crossingsAt_ + 1) % crossings_.size();
  if (framesSeen_ < kCrossingFrames) ++framesSeen_;

  // Crossings are counted only past this fraction of the band's RMS, so noise riding on a weak
  // low-frequency wave does not add crossings.
  constexpr double windowSamples = kPowerFrames * kFrameSamples;
  const double windowLow = Sum(lowEnergy_), windowSub = Sum(subEnergy_);  // for all that follows
  hysteresis_ = std::max(kHysteresisShare * std::sqrt(windowLow / windowSamples), minHysteresis_);
  subHysteresis_ = std::max(kHysteresisShare * std::sqrt(windowSub / windowSamples), minHysteresis_);

  // The ring below mains frequencies, reported once per burst, kConfirmMs into it.
  if (SubMainsPasses(windowSub)) {
    ++presentFrames_;
    absentFrames_ = 0;
    if (!inRing_ && presentFrames_ * kFrameMs >= kConfirmMs) {
      inRing_ = true;
      Fire();
    }
  } else {
    presentFrames_ = 0;
    if (inRing_ && ++absentFrames_ * kFrameMs >= kReleaseMs) {
      inRing_ = false;
      absentFrames_ = 0;
    }
  }

  // The low tone of the band, judged by its length when it stops. Once on, it lasts while the band holds
  // it (other audio over it, such as talk over hum, does not end it).
  if (toneOn_ ? LowToneHolds(windowLow) : LowTonePasses(windowLow)) {
    if (!toneOn_) {
      toneOn_ = true;
      toneFrames_ = toneRun_ = 0;
      toneConfirmed_ = toneWasRing_ = false;
    }
    toneAbsentFrames_ = 0;
    if (++toneRun_ * kFrameMs >= kConfirmMs) toneConfirmed_ = true;
  } else {
    toneRun_ = 0;
    if (toneOn_) ++toneAbsentFrames_;
  }
  if (toneOn_) {
    // Counted up to past the longest burst that can be a ring (a steady hum goes on for ever).
    if (toneFrames_ <= (kMaxToneBurstMs + kReleaseMs) / kFrameMs) ++toneFrames_;
    if (inRing_) toneWasRing_ = true;
    if (toneAbsentFrames_ * kFrameMs >= kReleaseMs) {
      toneOn_ = false;
      const int lastedMs = (toneFrames_ - toneAbsentFrames_) * kFrameMs;
      if (toneConfirmed_ && !toneWasRing_ && lastedMs <= kMaxToneBurstMs) Fire();
    }
  }
}

bool RingDetector::Quiet(std::int64_t power, std::size_t samples) const {
  // A frame quieter than quietPower_ keeps the band well under the least swing that counts a zero crossing
  // (minHysteresis_), and so do the filters when what they hold (their latest inputs and outputs, and what
  // the average holds of the last group) is a small part of it: nothing can count.
  // (The first frame after Reset counts crossings from 0, before the hysteresis is set.)
  if (framesSeen_ == 0 || phase_ != 0 || samples % kSubStep != 0 || samples == 0) return false;
  if (!(static_cast<double>(power) < quietPower_ * static_cast<double>(samples))) return false;
  if (filtersRest_) return true;  // their state is all zeros
  const double rest = kRestShare * minHysteresis_;
  constexpr double kAverage = 1.0 / (kSubStep * kSubStep);
  if (std::abs(lastRising_ * kAverage) >= rest) return false;
  for (const Biquad *b : {&highPass_, &lowPass1_, &lowPass2_, &notch50_, &notch60_, &subLowPass_})
    if (!(b->Magnitude() < rest)) return false;
  return true;
}

void RingDetector::Fire() {
  if (report_) report_();
}

bool RingDetector::SubMainsPasses(double sub) const {
  if (framesSeen_ < kCrossingFrames || minSubHz_ > maxSubHz_) return false;
  if (sub / (kPowerFrames * kFrameSamples) < minSubPower_) return false;
  // Strong against the audio above the low band.
  if (sub < kHighShare * Sum(highEnergy_)) return false;
  // Still on: the latest kFreshFrames hold their share of the window's power. The notches ring for a
  // moment at a hum's onset and end, which the window then holds for a while.
  double fresh = 0.0;
  for (std::size_t i = 1; i <= kFreshFrames; ++i)
    fresh += subEnergy_[(powerAt_ + subEnergy_.size() - i) % subEnergy_.size()];
  if (fresh < kFreshShare * sub * kFreshFrames / kPowerFrames) return false;
  // Its frequency, from the latest zero crossings: as many as the band's lowest frequency makes in
  // kCrossingFrames, all within them, at a mean spacing within the band, the latest not long ago.
  const int count = std::max(minCrossings_, 2);
  const auto at = [this](int back) {
    return subCrossingAt_[static_cast<std::size_t>((subCrossingNext_ + kCrossingTimes - back) %
                                                   kCrossingTimes)];
  };
  const std::int64_t last = at(1);
  const std::int64_t first = at(count);
  if (first < samplesSeen_ - kCrossingFrames * kFrameSamples || last <= first) return false;
  const double spacing = static_cast<double>(last - first) / (count - 1);
  if (static_cast<double>(samplesSeen_ - last) > kLatestCrossing * spacing + kFrameSamples) return false;
  const double hz = kSampleRate / (2.0 * spacing);
  return hz >= minSubHz_ && hz <= maxSubHz_;
}

bool RingDetector::LowTonePasses(double low) const {
  return LowToneHolds(low) && low >= kLowBandShare * Sum(totalEnergy_);
}

bool RingDetector::LowToneHolds(double low) const {
  if (framesSeen_ < kCrossingFrames) return false;
  if (low / (kPowerFrames * kFrameSamples) < minPower_) return false;
  const int crossings = Sum(crossings_);
  return crossings >= minCrossings_ && crossings <= maxCrossings_;
}

}  // namespace quorvel::dsp
