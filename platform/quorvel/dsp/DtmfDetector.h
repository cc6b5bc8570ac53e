// DTMF digits 0-9, *, #, A-D: spandsp's dtmf_rx, behind a notch at the 425 Hz of the line's dial tone so
// that digits dialled over the dial tone (even 10 dB below it) are still found. spandsp's own dial-tone
// filter is made for 350+440 Hz and does not reach 425 Hz.
//
// Two additions hold the frequency figures a board is judged by, which dtmf_rx alone does not:
// - every digit, before it is reported, has the frequencies of its two tones measured over the last two
//   analysis blocks and is dropped when either is off by more than kFrequencyLimit (dtmf_rx's fixed bins
//   let low-group tones through up to about 4 % off);
// - a second look at each of dtmf_rx's analysis blocks, with the same rules but with each tone's energy
//   taken where the tone really is (up to kShiftSearch off its nominal), finds the pairs with both tones
//   about 1.5 % off that dtmf_rx drops (see DtmfDetector.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/quorvel/dsp/Audio.h"
#include "platform/quorvel/dsp/Biquad.h"

struct dtmf_rx_state_s;

namespace quorvel::dsp {

class DtmfDetector {
 public:
  // Called once per key press, when the digit is recognised, with its character.
  using Report = std::function<void(char digit)>;

  // Acceptance limits handed to dtmf_rx (dB). spandsp's own limits (8 and 4 dB) sit right at the figures a
  // receiver must accept, and lose digits there; these keep a margin.
  static constexpr int kNormalTwistDb = 10;  // low-group tone stronger than the high-group tone
  static constexpr int kReverseTwistDb = 5;  // high-group tone stronger
  static constexpr double kDialToneHz = 425.0;
  // A tone off its nominal frequency by more than this fraction fails its digit. Receivers must accept
  // 1.5 % and refuse 3.5 %; the limit sits between them, with room for the measurement's error.
  static constexpr double kFrequencyLimit = 0.025;
  // How far off its nominal the second look seeks each tone.
  static constexpr double kShiftSearch = 0.015;
  // dtmf_rx's analysis block (samples).
  static constexpr int kBlock = 102;

  explicit DtmfDetector(Report report);
  ~DtmfDetector();
  DtmfDetector(const DtmfDetector &) = delete;
  DtmfDetector &operator=(const DtmfDetector &) = delete;

  void Process(FrameView samples);
  void Reset();

 private:
  static void OnTone(void *user, int code, int level, int delay);
  void Init();
  void EndOfBlock();
  // The digit whose pair fills `block` by dtmf_rx's rules with the tones taken where they are, or 0; `share`
  // is the part of the block's energy the pair holds.
  char ShiftedPairIn(const std::array<float, kBlock> &block, float &share) const;
  bool TonesWithinLimit(char digit) const;
  void Started(char digit);
  void Ended();

  Report report_;
  dtmf_rx_state_s *rx_ = nullptr;
  Biquad notch_;

  // The notched audio as dtmf_rx sees it: the block being filled and the one before it.
  std::array<std::int16_t, kBlock> block_{};
  std::array<std::int16_t, kBlock> previous_{};
  int blockFill_ = 0;

  // The second look's hit logic, the same as dtmf_rx's: two blocks in agreement start or end a digit.
  char lastHit_ = 0;
  char ownDigit_ = 0;

  // The key press heard by either: one report per press, whichever recognises it first.
  char spandspDigit_ = 0;
  char pressDigit_ = 0;
};

}  // namespace quorvel::dsp
