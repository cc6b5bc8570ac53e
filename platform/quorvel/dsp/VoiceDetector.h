// Voice: speech-like audio, as opposed to silence, line noise, ring and steady tones (call-progress tones,
// DTMF, fax tones, test tones). Each 10 ms frame counts as voice when
//   - its power, above 150 Hz, reaches kVoiceMinDbm0;
//   - it is not predictable: a 4th-order linear predictor over the last 20 ms removes less than
//     kTonalGainDb of its power (one or two steady sines are removed almost entirely);
//   - its spectrum moved: the normalised autocorrelation (lags 1 to 8) differs from that of 20 ms earlier
//     by at least kSpectralChange (summed absolute difference);
//   - no ring is on (the caller says so).
// Voice is present while at least kAnswerVoiceMs of the last kAnswerWindowMs were voice frames.
#pragma once

#include <array>
#include <cstdint>

#include "platform/quorvel/dsp/Audio.h"
#include "platform/quorvel/dsp/Biquad.h"
#include "platform/quorvel/dsp/Recognition.h"

namespace quorvel::dsp {

class VoiceDetector {
 public:
  static constexpr double kTonalGainDb = 20.0;
  static constexpr double kSpectralChange = 0.15;
  static constexpr int kLags = 8;
  static constexpr int kWindowFrames = static_cast<int>(kAnswerWindowMs / kFrameMs);
  static constexpr int kVoiceFrames = static_cast<int>(kAnswerVoiceMs / kFrameMs);

  VoiceDetector();

  // Judges one frame; `ringActive` marks a frame taken by the ring signal.
  void Process(FrameView samples, bool ringActive);
  void Reset();
  // Forgets the frames judged so far, so that presence needs fresh voice.
  void ClearWindow();

  bool FrameIsVoice() const { return lastFrameVoice_; }
  bool VoicePresent() const { return voiceCount_ >= kVoiceFrames; }
  // Voice frames among the last kAnswerWindowMs.
  int VoiceFramesInWindow() const { return voiceCount_; }

 private:
  static constexpr int kAnalysis = 2 * kFrameSamples;

  bool Judge(bool ringActive);

  Biquad highPass_;
  std::array<double, kAnalysis> history_{};         // the last two frames, high-passed
  std::array<double, kAnalysis> window_{};          // Hann window
  std::array<std::array<double, kLags>, 3> rho_{};  // this frame's and the two before
  int rhoAt_ = 0;
  int framesSeen_ = 0;
  double minPower_ = 0.0;

  std::array<bool, kWindowFrames> judged_{};
  int judgedAt_ = 0;
  int voiceCount_ = 0;
  bool lastFrameVoice_ = false;
};

}  // namespace quorvel::dsp
