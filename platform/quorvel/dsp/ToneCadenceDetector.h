// Cadenced call-progress tones (dial tone, ringback, busy, congestion ...) by spandsp's super_tone_rx, built
// from the tone signatures of a signature set. super_tone_rx classifies each 16 ms block by its strongest
// monitored frequencies and matches the run of on and off segments against every cadence.
//
// Through a quiet stretch the receiver rests, as long as its length cannot matter. The receiver keeps the
// run of segments it has heard (a tone, or none, each with its length), and matches a cadence against the
// latest ones; a quiet stretch is the latest segment, without a tone. Its length can matter only as an off
// step of a cadence, and so only after a segment that could be the on step before it: a tone about as long
// as one of those. So the receiver rests in a quiet stretch
//   - once it has lasted kSettleMs, when the segment before it was a tone that fits no on step followed by
//     an off step, or no tone was heard before it (no cadence of the set begins with an off step, or this
//     never applies),
//   - once it has lasted longer than any off step that can follow that tone, and kRestMarginMs, or
//   - once it has lasted longer than any off step of the cadences can, and kRestMarginMs, whatever came
//     before it.
// The blocks of silence it would have heard then change nothing that it decides. It is fed up to the next
// block boundary and no more; when sound comes back it is fed the quiet samples of the block that the sound
// starts in, so that it hears that block, and everything after it, exactly as it would have.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/quorvel/dsp/Audio.h"
#include "platform/quorvel/dsp/Signatures.h"

struct super_tone_rx_descriptor_s;
struct super_tone_rx_state_s;

namespace quorvel::dsp {

class ToneCadenceDetector {
 public:
  // Called with the index into SignatureSet::Tones() of a tone whose whole cadence has just been heard,
  // and with -1 when the tone recognised last breaks its cadence or stops.
  using Report = std::function<void(int toneIndex)>;

  ToneCadenceDetector(const SignatureSet &signatures, Report report);
  ~ToneCadenceDetector();
  ToneCadenceDetector(const ToneCadenceDetector &) = delete;
  ToneCadenceDetector &operator=(const ToneCadenceDetector &) = delete;

  // `quiet`: every sample of `samples` is far below the receiver's least level (the line listener's quiet
  // frames, under -55 dBm0, where the receiver's threshold is about -42 dBm0).
  void Process(FrameView samples, bool quiet);
  void Reset();

  // Whether the receiver rests now (for tests).
  bool Resting() const { return resting_; }

  // super_tone_rx's block.
  static constexpr std::size_t kBlockSamples = 128;

 private:
  static void OnTone(void *user, int code, int level, int delay);
  static void OnSegment(void *user, int f1, int f2, int ms);
  // A new receiver (the last one freed), awake.
  void StartReceiver();
  void Feed(FrameView samples);
  void Wake();

  // An on step followed by an off step, in the lengths in which the receiver may take a tone for it.
  struct Pause {
    int fromMs = 0;
    int toMs = 0;   // 0: without end
    int offMs = 0;  // the longest the off step can matter
  };

  Report report_;
  int toneCount_ = 0;
  std::size_t restAfterSamples_ = 0;  // a quiet stretch this long puts the receiver to rest
  std::vector<Pause> pauses_;
  bool offFirst_ = false;  // a cadence begins with an off step
  // A quiet stretch this long puts the receiver to rest after the segment that ended last.
  std::size_t restAfterLastSegment_ = 0;
  std::size_t quietSamples_ = 0;  // of the quiet stretch going on
  std::size_t fedSamples_ = 0;    // since the receiver started, modulo kBlockSamples
  bool resting_ = false;
  std::size_t skippedSamples_ = 0;  // while resting; sample k of them is kept at skipped_[k % kBlockSamples]
  std::array<Sample, kBlockSamples> skipped_{};
  super_tone_rx_descriptor_s *descriptor_ = nullptr;
  super_tone_rx_state_s *rx_ = nullptr;
};

}  // namespace quorvel::dsp
