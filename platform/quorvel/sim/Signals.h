// The sounds a simulated line carries, each a generator that adds its next samples into the line.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace quorvel::sim {

enum class SignalType {
  None,    // a mark in the ground truth, no sound of its own
  Tone,    // one or two frequencies with an on/off cadence (dial tone, ringback, busy, CNG, CED)
  Ring,    // the ring signal as it shows in the line audio: a soft-clipped low-frequency tone
  Dtmf,    // one DTMF digit
  Speech,  // a phrase of speech-like syllables
  Modem,   // fax modem signal
};

enum class Voice { Near, Far };
enum class Modem { V21Flags, V29Data };

struct Signal {
  SignalType type = SignalType::None;
  int frequency1 = 0, level1 = 0;  // Hz, dBm0
  int frequency2 = 0, level2 = 0;  // 0 Hz: a single frequency
  int cadence[4] = {0, 0, 0, 0};   // ms on, off, on, off; a zero "on" is continuous
  bool repeat = false;
  char digit = 0;  // Dtmf
  int level = 0;   // dBm0: Ring, Dtmf (per tone), Speech (average over the voiced parts), Modem
  int twist = 0;   // Dtmf: dB the high group is above the low one
  Voice voice = Voice::Near;
  Modem modem = Modem::V29Data;
  std::uint64_t seed = 0;  // Speech, Modem
};

class Generator {
 public:
  virtual ~Generator() = default;
  // Adds the signal's next out.size() samples to out.
  virtual void AddTo(std::span<float> out) = 0;
};

// A generator for a signal that lasts lengthSamples; nullptr for SignalType::None.
std::unique_ptr<Generator> MakeGenerator(const Signal &sound, std::int64_t lengthSamples);

// Line noise (Hoth, like a quiet line's hiss) at the given level; the seed chooses the line's own noise.
class LineNoise {
 public:
  LineNoise(std::uint32_t seed, double levelDbm0);
  // Writes the noise's next out.size() samples into out (replacing what was there).
  void Fill(std::span<float> out);

 private:
  const float *a_, *b_;
  std::size_t atA_, atB_;
  float gain_;
};

// RMS of a 0 dBm0 sine, in sample units.
double ZeroDbm0Rms();

}  // namespace quorvel::sim
