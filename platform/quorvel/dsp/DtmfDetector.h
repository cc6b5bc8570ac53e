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
//
// A key press is one digit however its tone is cut up on the way: the press begins when two analysis
// blocks at most kHangoverBlocks apart hold the same pair (so a drop-out cannot keep a press from being
// recognised), and it is held through up to kHangoverBlocks blocks without its pair (so a drop-out cannot
// make it two). kDigitHangoverMs in Recognition.h gives the figures that follow.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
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
  // Blocks without its pair through which a key press is held, and the most blocks between the two in
  // which a press must be heard to begin.
  static constexpr int kHangoverBlocks = 2;

  explicit DtmfDetector(Report report);
  ~DtmfDetector();
  DtmfDetector(const DtmfDetector &) = delete;
  DtmfDetector &operator=(const DtmfDetector &) = delete;

  void Process(FrameView samples);
  void Reset();

  // For a caller that runs the filters of several detectors over the same audio in one pass: Process is
  // ProcessNotched of what Notch makes of the samples. Notch writes the notched samples to `notched`; beside
  // the notch it runs the caller's filter `beside` over the same samples, in the same vector, writing its
  // output to `besideOut`. ProcessNotched takes exactly what Notch wrote, in order.
  void Notch(FrameView samples, Sample *notched, Biquad &beside, double *besideOut) {
    // The filters' states in locals while the samples run, so that their recursions stay in registers.
    BiquadPair filters(notch_, beside);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const BiquadPair::Double2 out = filters.Step(samples[i]);
      notched[i] = RoundToSample(out[0]);
      besideOut[i] = out[1];
    }
    filters.Into(notch_, beside);
  }
  // Notch for a frame too quiet to hold any tone: the samples pass as they are (ProcessNotched takes them
  // next) and the notch's state follows them as if it had passed them.
  void PassQuiet(FrameView samples);
  void ProcessNotched(FrameView notched);

 private:
  // What the second look makes of a block: the digit whose pair fills it; whether the pair passes
  // dtmf_rx's rules at the nominal frequencies (as dtmf_rx would take it); whether it holds at least
  // kClearShare of the block (clean enough to be taken on the second look alone).
  struct Hit {
    char digit = 0;
    bool nominal = false;
    bool clear = false;
  };

  // The second look's Goertzel bins at the nominal frequencies (rows, then columns) and the energy of a
  // block.
  static constexpr std::size_t kNominalBins = 8;
  struct Bins {
    std::array<float, kNominalBins> s1{}, s2{};
    float energy = 0.0f;
  };
  using Float4 = float __attribute__((vector_size(16)));
  static Float4 Load(const std::array<float, kNominalBins> &a, std::size_t at) {
    Float4 v;
    std::memcpy(&v, a.data() + at, sizeof v);
    return v;
  }
  static void Store(Float4 v, std::array<float, kNominalBins> &a, std::size_t at) {
    std::memcpy(a.data() + at, &v, sizeof v);
  }

  static void OnTone(void *user, int code, int level, int delay);
  Bins BinsOf(const std::array<std::int16_t, kBlock> &block) const;
  void Init();
  void EndOfBlock();
  // What a block's nominal bins show: their powers, the strongest row and column, the block's mean power;
  // whether dtmf_rx may find a pair in the block, and whether the second look should look for one.
  struct Nominal {
    std::array<float, kNominalBins> p{};
    std::size_t row = 0, col = 0;
    float meanPower = 0.0f;
    bool rxMayHit = false;
    bool pair = false;
  };
  Nominal NominalOf(const Bins &bins) const;
  Hit ShiftedPairIn(const std::array<std::int16_t, kBlock> &block, const Nominal &nominal) const;
  bool TonesWithinLimit(char digit) const;
  void Started(char digit);

  Report report_;
  dtmf_rx_state_s *rx_ = nullptr;
  Biquad notch_;

  std::array<float, kNominalBins> nominalCoef_{};

  // The notched audio as dtmf_rx sees it: the block being filled and the one before it.
  std::array<std::int16_t, kBlock> block_{};
  std::array<std::int16_t, kBlock> previous_{};
  int blockFill_ = 0;
  int noPairRun_ = 0;        // blocks in a row in which dtmf_rx can find no pair (see EndOfBlock)
  std::int64_t blocks_ = 0;  // blocks completed

  // The second look's latest hit: a press begins with another of the same digit close enough after it.
  char candidate_ = 0;
  std::int64_t candidateBlock_ = 0;
  bool candidateNominal_ = false;

  // The key press heard by either: one report per press, whichever recognises it first. It ends once
  // more than kHangoverBlocks blocks in a row have not held its pair.
  char pressDigit_ = 0;
  int quietBlocks_ = 0;
};

}  // namespace quorvel::dsp
