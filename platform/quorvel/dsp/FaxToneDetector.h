// Fax tones by spandsp's modem_connect_tones_rx: the calling tone CNG (1100 Hz, 0.5 s on / 3 s off) and
// the answer tone CED (2100 Hz, about 3.3 s) or the V.21 preamble that follows it.
//
// spandsp reports CNG after 410 ms of 1100 Hz, whatever comes next; here a CNG burst counts only when it
// ends within kCngLongestBurstMs, so that a continuous 1100 Hz tone (a test tone, a modem) is not a fax.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/quorvel/dsp/Audio.h"

struct modem_connect_tones_rx_state_s;

namespace quorvel::dsp {

class FaxToneDetector {
 public:
  enum class Tone { kCng, kCed };
  using Report = std::function<void(Tone tone)>;

  static constexpr std::int64_t kCngLongestBurstMs = 650;  // 500 ms +30 %

  FaxToneDetector(bool cng, bool ced, Report report);
  ~FaxToneDetector();
  FaxToneDetector(const FaxToneDetector &) = delete;
  FaxToneDetector &operator=(const FaxToneDetector &) = delete;

  void Process(FrameView samples);
  void Reset();

 private:
  static void OnCng(void *user, int code, int level, int delay);
  static void OnCed(void *user, int code, int level, int delay);
  void Init();
  void Free();

  bool wantCng_;
  bool wantCed_;
  Report report_;
  modem_connect_tones_rx_state_s *cng_ = nullptr;
  modem_connect_tones_rx_state_s *ced_ = nullptr;
  std::int64_t samples_ = 0;   // samples processed so far
  std::int64_t cngOnAt_ = -1;  // sample count when spandsp reported CNG, -1 while none
};

}  // namespace quorvel::dsp
