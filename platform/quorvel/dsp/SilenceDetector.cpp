#include "platform/quorvel/dsp/SilenceDetector.h"

#include "platform/quorvel/dsp/Level.h"

namespace quorvel {

bool SilenceDetector::IsValidMode(int mode) {
  return mode == kReportSilence || mode == kReportAudio || mode == kReportBoth;
}

void SilenceDetector::Arm(std::int32_t timeMs, int mode) {
  armed_ = true;
  mode_ = mode;
  timeMs_ = timeMs;
  runMs_ = 0;
  blocked_.reset();
}

bool SilenceDetector::Reports(bool audio) const {
  switch (mode_) {
    case kReportSilence:
      return !audio;
    case kReportAudio:
      return audio;
    default:
      return true;
  }
}

std::optional<int> SilenceDetector::Process(double levelDbm0, int frameMs) {
  if (!armed_) return std::nullopt;
  return Take(levelDbm0 >= threshold_, frameMs);
}

std::optional<int> SilenceDetector::ProcessEnergy(std::int64_t energy, std::size_t samples, int frameMs) {
  if (!armed_) return std::nullopt;
  return Take(IsAudio(energy, samples), frameMs);
}

bool SilenceDetector::IsAudio(std::int64_t energy, std::size_t samples) {
  // (Frames are far shorter than a second; for anything else the level decides.)
  if (samples == 0 || samples > static_cast<std::size_t>(kSampleRate))
    return LevelDbm0(energy, samples) >= threshold_;
  if (samples != boundarySamples_ || !(threshold_ == boundaryThreshold_)) {
    // The level grows with the energy: the least energy at the threshold, found by halving, with the
    // level itself as the judge.
    std::int64_t below = -1;  // an energy under the threshold (-1: none at all)
    std::int64_t from = static_cast<std::int64_t>(samples) * 32768 * 32768 + 1;  // one at it or above
    while (from - below > 1) {
      const std::int64_t mid = below + (from - below) / 2;
      (LevelDbm0(mid, samples) >= threshold_ ? from : below) = mid;
    }
    boundary_ = from;
    boundarySamples_ = samples;
    boundaryThreshold_ = threshold_;
  }
  // Far from the boundary the comparison of energies is the comparison of levels; near it (where the
  // rounding of the logarithm might tell otherwise), the level decides as it always has.
  const std::int64_t margin = boundary_ / 1000000 + 2;
  if (energy < boundary_ - margin) return false;
  if (energy > boundary_ + margin) return true;
  return LevelDbm0(energy, samples) >= threshold_;
}

std::optional<int> SilenceDetector::Take(bool audio, int frameMs) {
  if (runMs_ == 0 || audio != runIsAudio_) {
    runIsAudio_ = audio;
    runMs_ = 0;
    // In the single modes, seeing the opposite condition makes the reported one reportable again.
    if (mode_ != kReportBoth && blocked_ && *blocked_ != audio) blocked_.reset();
  }
  runMs_ += frameMs;
  if (!Reports(audio) || runMs_ < timeMs_ || (blocked_ && *blocked_ == audio)) return std::nullopt;
  blocked_ = audio;
  return audio ? kStateAudio : kStateSilence;
}

}  // namespace quorvel
