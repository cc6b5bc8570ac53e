// A port's silence detector: compares each frame's level with the threshold and reports when audio, or
// silence, has lasted the armed time.
//
// A frame is audio when its level (Level.h) is at or above the threshold, silence otherwise. The mode
// says what is reported:
//   1  silence: State 1 once the line has been silent for the armed time;
//   10 audio:   State 0 once the line has carried audio for the armed time;
//   11 both, alternately (audio, then silence, then audio ...), whichever lasts the armed time first.
// Each report is made once per change of the line: in modes 1 and 10 the detector reports again only
// after it has seen at least one frame of the opposite condition, counting from zero from the next frame
// of the reported condition; in mode 11 a condition is reported again only after the opposite one has
// been reported. Arming (again) forgets everything: the count starts from zero and nothing counts as
// reported yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvel {

class SilenceDetector {
 public:
  enum Mode : int { kReportSilence = 1, kReportAudio = 10, kReportBoth = 11 };
  static constexpr int kStateAudio = 0;
  static constexpr int kStateSilence = 1;

  static constexpr double kDefaultThresholdDb = -36.0;
  // The thresholds accepted, in dBm0, and the longest time that can be armed (one day).
  static constexpr int kMinThresholdDb = -100;
  static constexpr int kMaxThresholdDb = 0;
  static constexpr std::int32_t kMaxTimeMs = 24 * 3600 * 1000;

  static bool IsValidMode(int mode);

  void SetThreshold(double dbm0) { threshold_ = dbm0; }
  double Threshold() const { return threshold_; }

  // timeMs must lie in 1..kMaxTimeMs and mode be valid; the caller checks both.
  void Arm(std::int32_t timeMs, int mode);
  void Disarm() { armed_ = false; }
  bool Armed() const { return armed_; }

  // Takes the level of the next frame of frameMs milliseconds; answers the State to report, if any.
  std::optional<int> Process(double levelDbm0, int frameMs);
  // The same for a frame of `samples` samples whose EnergyOf (Level.h) is `energy`: what Process of its
  // LevelDbm0 answers, without working the level out.
  std::optional<int> ProcessEnergy(std::int64_t energy, std::size_t samples, int frameMs);

 private:
  bool Reports(bool audio) const;
  std::optional<int> Take(bool audio, int frameMs);
  // LevelDbm0(energy, samples) >= threshold_.
  bool IsAudio(std::int64_t energy, std::size_t samples);

  double threshold_ = kDefaultThresholdDb;
  bool armed_ = false;
  int mode_ = kReportSilence;
  std::int64_t timeMs_ = 0;
  bool runIsAudio_ = false;
  std::int64_t runMs_ = 0;
  std::optional<bool> blocked_;  // the condition reported last, not to be reported again yet

  // The least energy of a frame of audio, for frames of boundarySamples_ at boundaryThreshold_ (0 samples:
  // not worked out yet); near it, the level decides.
  std::size_t boundarySamples_ = 0;
  double boundaryThreshold_ = 0.0;
  std::int64_t boundary_ = 0;
};

}  // namespace quorvel
