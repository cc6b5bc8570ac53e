// Fax tones by spandsp's modem_connect_tones_rx: the calling tone CNG (1100 Hz, 0.5 s on / 3 s off) and
// the answer tone CED (2100 Hz, about 3.3 s) or the V.21 preamble that follows it.
//
// spandsp reports CNG after 410 ms of 1100 Hz, whatever comes next; here a CNG burst counts only when it
// ends within kCngLongestBurstMs, so that a continuous 1100 Hz tone (a test tone, a modem) is not a fax.
//
// The receivers are costly (the CED one runs a V.21 demodulator) and hear nothing in most of a line's
// audio, so each runs only while its band holds the audio: it starts once kCueFrames frames in a row had
// at least kCueShare of their energy near its frequencies (1000-1200 Hz for CNG, 1500-2200 Hz for CED and
// the preamble) and at least kCueDbm0, after hearing the kLeadSamples before the frame, and it stops once
// kQuietFrames in a row had no such cue, unless it is hearing a tone then. spandsp takes a tone only when it
// holds three quarters of the audio or more, from about -45 dBm0, and its CNG and CED state depends on the
// last 50 ms of audio only, so that it reports those tones at the same samples as a receiver that heard
// everything. The V.21 demodulator's bit timing, though, is set from the audio it has heard: on a clean line
// the preamble sets it, but under loud talk the talk before the preamble does, and the preamble may then be
// told at another time than by a demodulator that had heard the whole line.
#pragma once

#include <array>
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

  static constexpr double kCueShare = 0.5;
  static constexpr int kCueFrames = 2;
  static constexpr double kCueDbm0 = -50.0;
  static constexpr int kLeadSamples = 1200;  // 150 ms
  static constexpr int kQuietFrames = 5;     // 50 ms

  FaxToneDetector(bool cng, bool ced, Report report);
  ~FaxToneDetector();
  FaxToneDetector(const FaxToneDetector &) = delete;
  FaxToneDetector &operator=(const FaxToneDetector &) = delete;

  void Process(FrameView samples);
  // The same, for a caller that has the samples' EnergyOf (Level.h).
  void Process(FrameView samples, std::int64_t energy);
  void Reset();

  // Whether each receiver is running now (for tests and measurements).
  bool CngListening() const { return cng_.rx != nullptr; }
  bool CedListening() const { return ced_.rx != nullptr; }

 private:
  // One of spandsp's receivers, run while its cue lasts.
  struct Receiver {
    bool wanted = false;
    int type = 0;
    modem_connect_tones_rx_state_s *rx = nullptr;
    int quietFrames = 0;  // frames in a row without a cue while running
    int cueFrames = 0;    // frames in a row with a cue
  };
  struct Cue {
    bool cng = false;
    bool ced = false;
  };

  static void OnCng(void *user, int code, int level, int delay);
  static void OnCed(void *user, int code, int level, int delay);
  static Cue CueOf(FrameView samples, std::int64_t energy);
  void Run(Receiver &receiver, bool cue, bool hearingTone, FrameView samples);
  void Stop(Receiver &receiver);
  void Remember(FrameView samples);

  Report report_;
  Receiver cng_;
  Receiver ced_;
  std::int64_t samples_ = 0;   // samples processed so far
  std::int64_t cngOnAt_ = -1;  // sample count when spandsp reported CNG, -1 while none
  bool cedOn_ = false;         // spandsp reported CED or the preamble, and not yet its end

  // The last kLeadSamples of audio, oldest first once full.
  std::array<Sample, kLeadSamples> lead_{};
  int leadFill_ = 0;
  int leadAt_ = 0;
};

}  // namespace quorvel::dsp
