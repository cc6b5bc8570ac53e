#include "platform/quorvel/dsp/SilenceDetector.h"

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
  const bool audio = levelDbm0 >= threshold_;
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
