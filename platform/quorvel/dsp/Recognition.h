// What the line listener reports, in which call-progress mode, and how long after the start of a signal
// it recognises it. The delays hold for the built-in signatures (resources/cp_default.cfg) on a clean line;
// each is the time from the first sample of the signal to the atMs of the event, within about +/-20 ms
// (the detectors work on blocks of 12.75 to 20 ms, and events are stamped at the end of the 10 ms frame in
// which they were recognised). The conformance tests in tests/quorvel/dsp measure every one of them.
#pragma once

#include <cstdint>

namespace quorvel {

// Call-progress modes accepted by LineListener::EnableCallProgress.
//   1 idle line:  dial tone, calling (ringback), busy (busy or congestion), fax (CNG or CED), ring,
//                 call-progress timeout.
//   4 in a call:  ring, busy, fax.
// Any other mode is refused. Digits are reported in every mode, and also without call progress;
// answers are reported while answer detection is armed, whatever the mode.
inline constexpr int kCallProgressIdle = 1;
inline constexpr int kCallProgressInCall = 4;

// The second argument of kAnswerDetected.
enum AnswerType : std::int16_t {
  kAnswerAfterRingback = 1,  // ringback was heard, stopped, and voice followed: an outgoing call answered
  kAnswerAfterRing = 2,      // voice after a ring: an incoming call answered
  kAnswerVoice = 3,          // voice with neither ringback nor ring heard before it
  kAnswerFaxTone = 4,        // the far end answered as a fax: its answer tone (CED, 2100 Hz) or preamble
};

// DTMF: a digit is reported once per key press, this long after the tone pair starts.
inline constexpr std::int64_t kDigitRecognitionMs = 32;

// DTMF hangover: a key press is held through this long without its tone pair (two of the receiver's
// 12.75 ms analysis blocks), and it begins with two blocks of its pair at most this far apart. Exchange
// receivers must take an interruption of up to 10 ms (a noisy line, a cordless handset, a lost packet) for
// the same key press, and a pause of 40 ms or more for a new one; the blocks make the choice: one block
// would bridge only drop-outs of about 2 ms, three would join presses 40 ms apart. With two, a drop-out of
// up to 17 ms never makes a second digit (up to 15 ms never keeps a press of 60 ms from being recognised),
// and a pause of 31 ms or more always ends the press. Another key is a new digit as soon as it is recognised.
// Tones shorter than 21 ms never register; tones of 34 ms or more always do.
inline constexpr std::int64_t kDigitHangoverMs = 25;

// Dial tone: continuous 425 Hz for 1150 ms, longer than any ringback burst.
inline constexpr std::int64_t kDialToneRecognitionMs = 1170;

// Ringback (kCalling): its first 1000 ms burst and 300 ms of the pause after it (not when digits are
// dialled in that pause: that was a short dial tone).
inline constexpr std::int64_t kCallingRecognitionMs = 1330;

// Busy 250/250: the first burst and 200 ms of the pause after it.
inline constexpr std::int64_t kBusyRecognitionMs = 480;

// Congestion 750/250/250/250 is reported as busy, once its first short burst and 200 ms of the pause
// after it have been heard.
inline constexpr std::int64_t kCongestionRecognitionMs = 1480;

// Fax calling tone (CNG, 1100 Hz 500 ms on / 3000 ms off): at the end of the first burst, once it is known
// to have lasted 410 to 650 ms.
inline constexpr std::int64_t kFaxCngRecognitionMs = 515;

// Fax answer tone (CED, 2100 Hz, about 3.3 s): after 550 ms of it.
inline constexpr std::int64_t kFaxCedRecognitionMs = 555;

// Fax preamble (V.21 HDLC flags at 300 bit/s, as an answering fax sends them after its CED, or instead of
// it): once about five flags have been heard. It is a fax answer (kAnswerFaxTone) when answer detection
// was armed after the CED, or when there was no CED.
inline constexpr std::int64_t kFaxPreambleRecognitionMs = 140;

// Ring: the 25 Hz ring signal of Brazilian lines (at least -30 dBm0), once per burst. Lower ring
// frequencies take longer: about 200 ms at 16 Hz. The ring is heard below mains frequencies (50 and
// 60 Hz notched out, the hum's harmonics filtered off), so mains hum on the line never rings and rings
// under it keep this delay. A low tone at a mains frequency (a ring of 45 Hz or more, or hum) is a ring
// only when it stops within kMaxMainsToneBurstMs, as a ring burst does, and is reported when it stops,
// kRingAfterMainsToneMs after its end; hum, steady or coming and going in longer stretches, never is.
inline constexpr std::int64_t kRingRecognitionMs = 150;
inline constexpr std::int64_t kMaxMainsToneBurstMs = 2500;
inline constexpr std::int64_t kRingAfterMainsToneMs = 400;

// Voice: speech-like audio (voiced with a pitch, or moving in spectrum; not a steady tone, noise, modem
// signal or ring) of at least kVoiceMinDbm0 in at least kAnswerVoiceMs of any kAnswerWindowMs (speech is
// voice for about half its frames: syllables and the gaps between them). An answer is reported once such
// voice has been heard since answer detection was armed: about kAnswerRecognitionMs after the first
// syllable starts (110 ms for talk without gaps; later, up to about 300 ms, when the first syllable is
// short or soft).
inline constexpr double kVoiceMinDbm0 = -40.0;
inline constexpr std::int64_t kAnswerVoiceMs = 100;
inline constexpr std::int64_t kAnswerWindowMs = 500;
inline constexpr std::int64_t kAnswerRecognitionMs = 130;

// Call-progress timeout (mode 1): digits were dialled after a dial tone and, for this long after the last
// digit, neither a progress tone (ringback, busy, fax), a ring, a new dial tone nor voice followed.
inline constexpr std::int64_t kCallProgressTimeoutMs = 20000;

}  // namespace quorvel
