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

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "platform/quorvel/dsp/Audio.h"
#include "platform/quorvel/dsp/Biquad.h"
#include "platform/quorvel/dsp/Recognition.h"

namespace quorvel::dsp {

class VoiceDetector {
  static constexpr int kAnalysis = 2 * kFrameSamples;  // the tonality and spectral-change window
  static constexpr int kHistory = 4 * kFrameSamples;   // the pitch analysis window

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

  // Takes one frame in; `ringActive` marks a frame taken by the ring signal. Frames are judged when one of
  // the questions below is asked (each frame exactly as if it had been judged on arrival), so a port whose
  // listener waits for nothing from the voice detector pays only for the high pass.
  void Process(FrameView samples, bool ringActive);
  void Reset();

  // For a caller that runs the filters of several detectors over the same audio in one pass: Process is
  // ProcessHighPassed of the samples through HighPass (of its last kHistory samples). A caller may copy the
  // filter, run it, and put it back.
  Biquad &HighPass() { return highPass_; }
  void ProcessHighPassed(std::span<const double> highPassed, bool ringActive);
  // Puts these in place of the latest high-passed samples taken in (at most kHistory of them): a caller that
  // gave placeholders for quiet frames gives their audio once it matters.
  void RewriteLatest(std::span<const double> highPassed);
  // ProcessHighPassed of that many zeros, as such placeholders. Through a quiet stretch long enough that
  // the whole ring holds them, nothing is written: the zeros are there already.
  void ProcessPlaceholders(std::size_t samples, bool ringActive);
  // What judgements read before a frame's end: its history, and the analysis window of the frame two
  // before it (whose spectrum the frame's is compared with).
  static constexpr int kLookBack = std::max(kHistory, 2 * kFrameSamples + kAnalysis);
  // Forgets the frames judged so far, so that presence needs fresh voice.
  void ClearWindow();

  // The last frame was voice (voiced, or its spectrum moved).
  bool FrameIsVoice() const {
    CatchUp();
    return judgements_.last != Kind::kNone;
  }
  bool VoicePresent() const {
    CatchUp();
    return judgements_.voiceCount >= kVoiceFrames && judgements_.voicedCount >= kMinVoicedFrames;
  }
  // Frames among the last kAnswerWindowMs that were voice, voiced or not (what may be talk over a tone).
  int VoiceFramesInWindow() const {
    CatchUp();
    return judgements_.voiceCount;
  }

 private:
  static constexpr int kWhiteningOrder = 10;
  static constexpr int kMinPitchLag = static_cast<int>(kSampleRate / kMaxPitchHz);
  static constexpr int kMaxPitchLag = static_cast<int>(kSampleRate / kMinPitchHz);
  static_assert(kMaxPitchLag + kWhiteningOrder + kAnalysis <= kHistory);
  // The high-passed audio kept for frames not judged yet, in a ring: room for a whole window of frames of
  // the usual length and the history before them. Longer frames get judged sooner. Behind the ring, a copy
  // of its first kHistory samples, so that the kHistory before any position lie in a row.
  static constexpr int kBuffer = 16384;
  static_assert((kBuffer & (kBuffer - 1)) == 0);
  static_assert((kWindowFrames + 2) * kFrameSamples + kHistory <= kBuffer);
  static constexpr int kRecords = 64;  // frames remembered: the window and the two before it
  static_assert(kWindowFrames + 2 <= kRecords);

  enum class Kind : std::uint8_t { kNone, kMoved, kVoiced };

  struct FrameRecord {
    std::int64_t end = 0;  // stream position just past the frame
    bool ringActive = false;
    bool settled = false;  // three frames or more had been taken in since Reset
  };
  using Rho =
      std::array<double, kLags>;  // normalised autocorrelation, lags 1 to kLags, of the analysis window

  // What has been judged: every frame before `upTo` is judged or was forgotten by ClearWindow.
  struct Judgements {
    std::int64_t upTo = 0;
    std::array<Kind, kWindowFrames> window{};
    std::size_t at = 0;
    int voiceCount = 0;   // frames judged voice in the window
    int voicedCount = 0;  // of which voiced
    Kind last = Kind::kNone;
    std::array<Rho, 4> rho{};  // of the frames judged lately, by frame number modulo 4
    std::array<std::int64_t, 4> rhoOf{-1, -1, -1, -1};
  };

  void CatchUp() const;
  Kind Judge(std::int64_t frame) const;
  const Rho &RhoOf(std::int64_t frame) const;
  // Where the audio that ends at `position` ends: the kHistory samples before it lie in a row.
  const double *Ending(std::int64_t position) const {
    const std::size_t at = RingIndex(position);
    return buffer_.data() + (at < kHistory ? at + kBuffer : at);
  }
  // The place in the ring of the sample at `position` (the stream starts after kHistory of silence).
  static std::size_t RingIndex(std::int64_t position) {
    return static_cast<std::size_t>((position + kHistory) & (kBuffer - 1));
  }
  // Puts `values` in place of the samples from `position` on.
  void Write(std::int64_t position, std::span<const double> values);
  // Never decreases until Reset: the frames still to be judged only move on.
  std::int64_t OldestNeeded() const;
  // Records the frame of these samples, just written.
  void TakeFrame(std::size_t samples, bool ringActive);
  const FrameRecord &Record(std::int64_t frame) const {
    return frames_[static_cast<std::size_t>(frame % kRecords)];
  }
  void MakeRoom(int samples);
  bool Voiced(const double *history) const;

  // What every frame touches first, so that it shares a few cache lines; the windows and the audio last.
  Biquad highPass_;
  double minPower_ = 0.0;
  std::int64_t written_ = 0;
  std::int64_t oldestNeededAtMost_ = 0;  // OldestNeeded() as last worked out: a bound it has not gone below
  std::int64_t placeholdersInARow_ = 0;  // the latest samples written were that many placeholders
  std::int64_t frameCount_ = 0;          // frames taken in since Reset
  mutable Judgements judgements_;
  std::array<FrameRecord, kRecords> frames_{};

  std::array<double, kAnalysis> window_{};           // Hann window over two frames
  std::array<double, kHistory> longWindow_{};        // Hann window over four frames
  std::array<double, kBuffer + kHistory> buffer_{};  // the latest kBuffer of the high-passed audio
};

}  // namespace quorvel::dsp
