// Voice: speech-like audio, as opposed to silence, line noise, ring and steady tones (call-progress tones,
// DTMF, fax tones, modem signals, mains hum, test tones). Each 10 ms frame is judged, unless a ring is on
// (the caller says so) or its power above 150 Hz is below kVoiceMinDbm0, as
//   - voiced: the steady middle of a vowel. Once a 10th-order predictor has taken the spectral envelope
//     (formants, or up to five sines) off the last 40 ms, what is left repeats at a pitch period of
//     kMinPitchHz to kMaxPitchHz with a normalised correlation of at least kPitchCorrelation, and it is
//     flat in between: over lags of 3 samples up to the shortest pitch period it correlates less than 0.5,
//     and less than 0.6 times its pitch correlation. Glottal pulses do that; what a predictor leaves of
//     tones is noise or a remnant of the tones, which repeats within a few samples as well as at any
//     longer lag. A frame that a 4th-order predictor removes by kVoicedGainDb or more is never voiced.
//   - moved: not predictable (the 4th-order predictor over the last 20 ms removes less than kTonalGainDb
//     of its power; one or two steady sines are removed almost entirely) and its spectrum moved (the
//     normalised autocorrelation, lags 1 to 8, differs from that of 20 ms earlier by at least
//     kSpectralChange, summed absolute difference): the onsets, fricatives and transitions of syllables.
// Voice is present while at least kAnswerVoiceMs of the last kAnswerWindowMs were voice frames (voiced or
// moved), kMinVoicedFrames of them voiced. Speech always has voiced vowels; broadband line noise and modem
// data move their spectrum at random from frame to frame but carry no pitch. Mains hum (50 or 60 Hz and
// its harmonics) has its period below kMinPitchHz.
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
  static constexpr double kVoicedGainDb = 25.0;
  static constexpr double kSpectralChange = 0.15;
  static constexpr int kLags = 8;
  static constexpr double kMinPitchHz = 70.0;
  static constexpr double kMaxPitchHz = 400.0;
  static constexpr double kPitchCorrelation = 0.5;
  static constexpr int kWindowFrames = static_cast<int>(kAnswerWindowMs / kFrameMs);
  static constexpr int kVoiceFrames = static_cast<int>(kAnswerVoiceMs / kFrameMs);
  static constexpr int kMinVoicedFrames = 3;

  VoiceDetector();

  // Judges one frame; `ringActive` marks a frame taken by the ring signal.
  void Process(FrameView samples, bool ringActive);
  void Reset();
  // Forgets the frames judged so far, so that presence needs fresh voice.
  void ClearWindow();

  // The last frame was voice (voiced, or its spectrum moved).
  bool FrameIsVoice() const { return lastFrameVoice_ != Kind::kNone; }
  bool VoicePresent() const { return voiceCount_ >= kVoiceFrames && voicedCount_ >= kMinVoicedFrames; }
  // Frames among the last kAnswerWindowMs that were voice, voiced or not (what may be talk over a tone).
  int VoiceFramesInWindow() const { return voiceCount_; }

 private:
  static constexpr int kAnalysis = 2 * kFrameSamples;  // the tonality and spectral-change window
  static constexpr int kHistory = 4 * kFrameSamples;   // the pitch analysis window
  static constexpr int kWhiteningOrder = 10;
  static constexpr int kMinPitchLag = static_cast<int>(kSampleRate / kMaxPitchHz);
  static constexpr int kMaxPitchLag = static_cast<int>(kSampleRate / kMinPitchHz);
  static_assert(kMaxPitchLag + kWhiteningOrder + kAnalysis <= kHistory);

  enum class Kind : std::uint8_t { kNone, kMoved, kVoiced };

  Kind Judge(bool ringActive);
  bool Voiced() const;

  Biquad highPass_;
  std::array<double, kHistory> history_{};          // the last four frames, high-passed
  std::array<double, kAnalysis> window_{};          // Hann window over two frames
  std::array<double, kHistory> longWindow_{};       // Hann window over four frames
  std::array<std::array<double, kLags>, 3> rho_{};  // this frame's and the two before
  int rhoAt_ = 0;
  int framesSeen_ = 0;
  double minPower_ = 0.0;

  std::array<Kind, kWindowFrames> judged_{};
  int judgedAt_ = 0;
  int voiceCount_ = 0;   // frames judged voice in the window
  int voicedCount_ = 0;  // of which voiced
  Kind lastFrameVoice_ = Kind::kNone;
};

}  // namespace quorvel::dsp
