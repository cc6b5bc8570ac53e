// Cadenced call-progress tones (dial tone, ringback, busy, congestion ...) by spandsp's super_tone_rx, built
// from the tone signatures of a signature set. super_tone_rx classifies each 16 ms block by its strongest
// monitored frequencies and matches the run of on and off segments against every cadence.
#pragma once

#include <functional>
#include <memory>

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

  void Process(FrameView samples);
  void Reset();

 private:
  static void OnTone(void *user, int code, int level, int delay);

  Report report_;
  int toneCount_ = 0;
  super_tone_rx_descriptor_s *descriptor_ = nullptr;
  super_tone_rx_state_s *rx_ = nullptr;
};

}  // namespace quorvel::dsp
