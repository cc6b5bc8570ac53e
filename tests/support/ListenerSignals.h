// Test signals for the line detectors: tones, cadences, DTMF, ring, noise and speech-like audio, built in
// double precision on a timeline and handed out as 8 kHz 16-bit line audio.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/quorvel/dsp/Audio.h"
#include "platform/quorvel/dsp/LineListener.h"

namespace quorvel::test {

// Frequencies of the DTMF keys.
struct DtmfPair {
  double low;
  double high;
};
DtmfPair DtmfFrequencies(char key);
inline constexpr std::string_view kAllKeys = "123A456B789C*0#D";

class Signal {
 public:
  // Appending at the end.
  Signal &Silence(int ms);
  // A tone (one or two frequencies, each at its own level) for `ms`.
  Signal &Tone(double hz, double dbm0, int ms);
  Signal &DualTone(double hz1, double dbm1, double hz2, double dbm2, int ms);
  // `hz` switched on and off by `steps` (on, off, on, off ... in ms), repeated until `totalMs` is filled.
  Signal &Cadence(double hz, double dbm0, std::vector<int> steps, int totalMs, double hz2 = 0.0);
  // DTMF keys: each pair `onMs` on then `offMs` off; `rowError`/`colError` shift the low/high tone by that
  // fraction (0.015 = +1.5 %).
  struct Keys {
    std::string keys{};
    double lowDbm0 = -10.0;
    double highDbm0 = -10.0;
    int onMs = 50;
    int offMs = 50;
    double rowError = 0.0;
    double colError = 0.0;
  };
  Signal &Digits(const Keys &keys);
  // The ring signal: `hz` at `dbm0` (a sine; with `clipTo` > 0 hard-clipped at that amplitude, which adds
  // the harmonics real captures carry), `onMs` on and `offMs` off, `bursts` times.
  Signal &Ring(double hz, double dbm0, int onMs, int offMs, int bursts, double clipTo = 0.0);
  // Speech-like audio: syllables of formant-filtered glottal pulses with a moving pitch, fricatives and
  // pauses between words, at about `dbm0` while voiced. `pauses` false gives talk without pauses.
  Signal &Speech(int ms, double dbm0, unsigned seed, bool pauses = true);
  // Audio from elsewhere (8 kHz samples).
  Signal &Append(const std::vector<double> &samples);

  // Mixing over what is there (the signal grows when needed).
  Signal &AddTone(double hz, double dbm0, int startMs, int ms);
  Signal &AddNoise(double dbm0, unsigned seed);  // white noise over the whole signal (spandsp's awgn)
  Signal &AddNoise(double dbm0, unsigned seed, int startMs, int ms);  // over `ms` from `startMs` only
  Signal &Mix(const Signal &other, int startMs);                      // `other` added from `startMs` on
  // A drop-out: `ms` from `startMs` on silenced (what is around it keeps its phase).
  Signal &Gap(int startMs, int ms);

  int Ms() const { return static_cast<int>(samples_.size() * 1000 / kSampleRate); }
  std::vector<Sample> Samples() const;  // rounded and clipped to 16 bits

 private:
  void Sines(std::size_t at, std::size_t count, double hz, double peak);
  std::vector<double> samples_;
  double phase_ = 0.0;
};

// spandsp's modems, as an answering fax sends them: V.21 HDLC flags (the preamble) or V.29 data, as 8 kHz
// samples for Signal::Append.
std::vector<double> ModemAudio(bool v21, int ms, double dbm0);

// Feeds line audio to a listener in 10 ms frames from `startMs`.
void Listen(LineListener &listener, const std::vector<Sample> &audio, std::int64_t startMs = 0);

// A listener with the built-in signatures, call progress in `mode` (0: disabled) and, when asked, answer
// detection armed; every event goes into `events`.
struct Harness {
  explicit Harness(int mode, bool answer = false);
  std::vector<LineEvent> Run(const Signal &signal, std::int64_t startMs = 0);
  std::vector<LineEvent> events;
  LineListener listener;
};

std::vector<LineEvent> OnlyKind(const std::vector<LineEvent> &events, LineEventKind kind);
std::string DigitsOf(const std::vector<LineEvent> &events);
std::string Describe(const std::vector<LineEvent> &events);

}  // namespace quorvel::test

namespace quorvel {

// How a test's failure names a kind: by its name.
void PrintTo(LineEventKind kind, std::ostream *os);

}  // namespace quorvel
