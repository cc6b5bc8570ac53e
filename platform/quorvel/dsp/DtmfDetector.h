// DTMF digits 0-9, *, #, A-D: spandsp's dtmf_rx, behind a notch at the 425 Hz of the line's dial tone so
// that digits dialled over the dial tone (even 10 dB below it) are still found. spandsp's own dial-tone
// filter is made for 350+440 Hz and does not reach 425 Hz.
#pragma once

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

  explicit DtmfDetector(Report report);
  ~DtmfDetector();
  DtmfDetector(const DtmfDetector &) = delete;
  DtmfDetector &operator=(const DtmfDetector &) = delete;

  void Process(FrameView samples);
  void Reset();

 private:
  static void OnTone(void *user, int code, int level, int delay);
  void Init();

  Report report_;
  dtmf_rx_state_s *rx_ = nullptr;
  Biquad notch_;
};

}  // namespace quorvel::dsp
