// What each call-progress mode reports, answer detection with its answer types, the call-progress timeout,
// and the listener's life cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <ostream>
#include <set>

#include "platform/quorvel/dsp/Recognition.h"
#include "platform/quorvel/dsp/Signatures.h"
#include "platform/quorvel/dsp/VoiceDetector.h"
#include "tests/support/ListenerSignals.h"

namespace quorvel::test {
namespace {

// A line that carries, 10 s apart, every signal the listener knows.
Signal EverySignal() {
  Signal s;
  s.Silence(300).Tone(425, -15, 3000).Silence(10000);              // dial tone
  s.Cadence(425, -15, {1000, 4000}, 10000).Silence(10000);         // ringback
  s.Cadence(425, -15, {250, 250}, 3000).Silence(10000);            // busy
  s.Cadence(1100, -15, {500, 3000}, 4000).Silence(10000);          // fax
  s.Ring(25, -10, 1000, 4000, 1).Silence(10000);                   // one ring
  s.Digits({.keys = "7", .onMs = 70, .offMs = 70}).Silence(1000);  // a digit
  return s.AddNoise(-60, 8);
}

std::set<LineEventKind> KindsOf(const std::vector<LineEvent> &events) {
  std::set<LineEventKind> ids;
  for (const auto &e : events) ids.insert(e.kind);
  return ids;
}

struct ModeCase {
  int mode;
  std::set<LineEventKind> reported;
};

void PrintTo(const ModeCase &c, std::ostream *os) {
  *os << "mode " << c.mode;
}

class CallProgressMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CallProgressMode, ReportsItsEventsAndNothingElse) {
  Harness h(0);
  const bool accepted = h.listener.EnableCallProgress(GetParam().mode);
  EXPECT_EQ(accepted, LineListener::IsSupportedMode(GetParam().mode));
  EXPECT_EQ(KindsOf(h.Run(EverySignal())), GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CallProgressMode,
    ::testing::Values(ModeCase{kCallProgressIdle,
                               {LineEventKind::kDialTone, LineEventKind::kRingback, LineEventKind::kBusy,
                                LineEventKind::kFax, LineEventKind::kRing, LineEventKind::kDigit}},
                      ModeCase{kCallProgressInCall,
                               {LineEventKind::kDialTone, LineEventKind::kBusy, LineEventKind::kFax,
                                LineEventKind::kRing, LineEventKind::kDigit}},
                      // Refused modes leave call progress disabled: digits only.
                      ModeCase{0, {LineEventKind::kDigit}}, ModeCase{2, {LineEventKind::kDigit}},
                      ModeCase{3, {LineEventKind::kDigit}}, ModeCase{5, {LineEventKind::kDigit}},
                      ModeCase{-1, {LineEventKind::kDigit}}));

TEST(CallProgressLifecycle, NeedsCreationAndStopsWhenDisabledOrDestroyed) {
  std::vector<LineEvent> events;
  LineListener listener([&](const LineEvent &e) { events.push_back(e); });
  EXPECT_FALSE(listener.HasCallProgress());
  EXPECT_FALSE(listener.EnableCallProgress(kCallProgressIdle));
  EXPECT_EQ(listener.CallProgressMode(), 0);

  listener.CreateCallProgress(SignatureSet::BuiltIn());
  EXPECT_TRUE(listener.HasCallProgress());
  EXPECT_EQ(listener.CallProgressMode(), 0) << "created disabled";
  EXPECT_TRUE(listener.EnableCallProgress(kCallProgressIdle));
  EXPECT_EQ(listener.CallProgressMode(), kCallProgressIdle);
  listener.DisableCallProgress();
  Listen(listener, EverySignal().Samples());
  EXPECT_EQ(KindsOf(events), std::set<LineEventKind>{LineEventKind::kDigit});

  events.clear();
  listener.EnableCallProgress(kCallProgressIdle);
  listener.DestroyCallProgress();
  EXPECT_FALSE(listener.HasCallProgress());
  EXPECT_EQ(listener.CallProgressMode(), 0);
  Listen(listener, EverySignal().Samples());
  EXPECT_EQ(KindsOf(events), std::set<LineEventKind>{LineEventKind::kDigit});
}

TEST(CallProgressLifecycle, ReportsAnOccurrenceOnlyIfRecognisedWhileItsModeIsOn) {
  // A dial tone recognised while call progress is off is not reported when mode 1 comes on during it; a
  // fresh one is.
  Harness h(0);
  Signal first;
  first.Silence(300).Tone(425, -15, 2000);
  EXPECT_TRUE(h.Run(first).empty());
  h.listener.DisableCallProgress();
  h.listener.EnableCallProgress(kCallProgressIdle);
  Signal rest;
  rest.Tone(425, -15, 3000).Silence(10000).Tone(425, -15, 2000);
  const auto events = h.Run(rest, first.Ms());
  ASSERT_EQ(events.size(), 1u) << Describe(events);
  EXPECT_EQ(events[0].kind, LineEventKind::kDialTone);
  EXPECT_NEAR(static_cast<double>(events[0].atMs), first.Ms() + 13000.0 + kDialToneRecognitionMs, 30.0);
}

TEST(CallProgressLifecycle, ReArmingInTheSameModeDoesNotRepeatAnOngoingOccurrence) {
  // The recorder disables and enables call progress on each busy report; the busy goes on.
  Harness h(kCallProgressIdle);
  Signal busy;
  busy.Silence(300).Cadence(425, -15, {250, 250}, 1000);
  ASSERT_EQ(OnlyKind(h.Run(busy), LineEventKind::kBusy).size(), 1u);
  h.listener.DisableCallProgress();
  h.listener.EnableCallProgress(kCallProgressIdle);
  Signal more;
  more.Cadence(425, -15, {250, 250}, 6000);
  EXPECT_TRUE(h.Run(more, busy.Ms()).empty());
}

TEST(CallProgressLifecycle, ResetForgetsWhatWasHeard) {
  Harness h(kCallProgressIdle);
  Signal tone;
  tone.Silence(300).Tone(425, -15, 2000);
  ASSERT_EQ(h.Run(tone).size(), 1u);
  h.listener.Reset();
  EXPECT_EQ(h.listener.CallProgressMode(), kCallProgressIdle) << "the configuration stays";
  const auto events = h.Run(tone, 10000);
  ASSERT_EQ(events.size(), 1u) << "the same dial tone is heard anew";
  EXPECT_EQ(events[0].kind, LineEventKind::kDialTone);
}

TEST(LineListenerInput, TakesFramesOfAnyLengthAndTimesEventsByTheirSamples) {
  // The same line cut into odd pieces gives the same events at the same times as 10 ms frames.
  Signal s;
  s.Silence(300).Digits({.keys = "A123C", .onMs = 70, .offMs = 70}).Silence(500).Tone(425, -15, 2000);
  const auto audio = s.Samples();
  Harness regular(kCallProgressIdle);
  const auto expected = regular.Run(s);
  ASSERT_EQ(expected.size(), 6u) << Describe(expected);

  Harness odd(kCallProgressIdle);
  std::size_t at = 0;
  for (std::size_t piece = 0; at < audio.size(); ++piece) {
    const std::size_t n = std::min<std::size_t>(audio.size() - at, (piece * 37) % 250);  // 0 to 249 samples
    odd.listener.Process(FrameView(audio.data() + at, n), static_cast<std::int64_t>(at / 8));
    at += n;
  }
  ASSERT_EQ(odd.events.size(), expected.size()) << Describe(odd.events);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(odd.events[i].kind, expected[i].kind);
    EXPECT_EQ(odd.events[i].arg, expected[i].arg);
    EXPECT_NEAR(static_cast<double>(odd.events[i].atMs), static_cast<double>(expected[i].atMs), 10.0);
  }
}

// Answer detection.
struct AnswerCase {
  const char *name;
  std::function<void(Signal &)> before;  // what the line carries before the far end answers
  std::int16_t type;
};

void PrintTo(const AnswerCase &c, std::ostream *os) {
  *os << c.name;
}

class Answer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answer, IsReportedOnceWithItsTypeWhenVoiceFollows) {
  Harness h(kCallProgressIdle, true);
  Signal s;
  s.Silence(300);
  GetParam().before(s);
  const int voiceAt = s.Ms();
  s.Speech(4000, -20, 21, false).Silence(300).Speech(6000, -20, 22).AddNoise(-60, 4);
  const auto answers = OnlyKind(h.Run(s), LineEventKind::kAnswer);
  ASSERT_EQ(answers.size(), 1u) << Describe(answers);
  EXPECT_EQ(answers[0].arg, GetParam().type);
  EXPECT_NEAR(static_cast<double>(answers[0].atMs - voiceAt), kAnswerRecognitionMs, 60.0);
  // What a board must not exceed: half a second of talk, about the first word of a greeting.
  EXPECT_LE(answers[0].atMs - voiceAt, 500);
}

INSTANTIATE_TEST_SUITE_P(
    Types, Answer,
    ::testing::Values(
        AnswerCase{"after_ringback",
                   [](Signal &s) {
                     s.Cadence(425, -15, {1000, 4000}, 10000).Cadence(425, -15, {1000, 4000}, 1800);
                   },
                   kAnswerAfterRingback},
        AnswerCase{"after_ringback_mid_burst",
                   [](Signal &s) {
                     s.Cadence(425, -15, {1000, 4000}, 10000).Tone(425, -15, 400);
                   },
                   kAnswerAfterRingback},
        AnswerCase{"after_ring", [](Signal &s) { s.Ring(25, -10, 1000, 4000, 2).Silence(500); },
                   kAnswerAfterRing},
        AnswerCase{"voice_alone", [](Signal &s) { s.Silence(1000); }, kAnswerVoice},
        AnswerCase{"after_dialling",
                   [](Signal &s) {
                     s.Tone(425, -15, 2000).Digits({.keys = "34567", .onMs = 70, .offMs = 70}).Silence(2000);
                   },
                   kAnswerVoice}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(AnswerDetection, ReportsAFaxAnswerToneAsAnAnswer) {
  Harness h(kCallProgressInCall, true);
  Signal s;
  s.Silence(300).Cadence(425, -15, {1000, 4000}, 6000).Tone(2100, -15, 3300).Silence(500);
  const auto events = h.Run(s);
  const auto answers = OnlyKind(events, LineEventKind::kAnswer);
  ASSERT_EQ(answers.size(), 1u) << Describe(events);
  EXPECT_EQ(answers[0].arg, kAnswerFaxTone);
  EXPECT_EQ(OnlyKind(events, LineEventKind::kFax).size(), 1u) << Describe(events);
}

TEST(AnswerDetection, ReportsAFaxPreambleAsAnAnswer) {
  // Armed after the far end's CED (or with no CED at all), the V.21 preamble that follows answers.
  for (const bool cedFirst : {true, false}) {
    SCOPED_TRACE(cedFirst ? "armed after the CED" : "preamble alone");
    Harness h(kCallProgressInCall, !cedFirst);
    Signal ced;
    ced.Silence(300);
    if (cedFirst) ced.Tone(2100, -12, 3300).Silence(75);
    EXPECT_TRUE(OnlyKind(h.Run(ced), LineEventKind::kAnswer).empty());
    h.listener.EnableAnswerDetection();
    Signal preamble;
    preamble.Append(ModemAudio(true, 1500, -12)).Silence(500).AddNoise(-60, 2);
    const auto answers = OnlyKind(h.Run(preamble, ced.Ms()), LineEventKind::kAnswer);
    ASSERT_EQ(answers.size(), 1u) << Describe(h.events);
    EXPECT_EQ(answers[0].arg, kAnswerFaxTone);
    EXPECT_NEAR(static_cast<double>(answers[0].atMs - ced.Ms()), kFaxPreambleRecognitionMs, 20.0);
    // What a board must not exceed: the one second of flags a fax sends as its preamble.
    EXPECT_LE(answers[0].atMs - ced.Ms(), 1000);
  }
}

TEST(AnswerDetection, TakesNoToneNoiseRingOrDigitForVoice) {
  Harness h(kCallProgressIdle, true);
  Signal s;
  s.Silence(300).Tone(425, -15, 3000).Digits({.keys = "0123456789*#", .onMs = 70, .offMs = 70});
  s.Cadence(425, -15, {1000, 4000}, 15000).Cadence(425, -15, {250, 250}, 5000);
  s.Cadence(425, -15, {750, 250, 250, 250}, 5000).Cadence(1100, -15, {500, 3000}, 7000);
  s.Tone(1000, -10, 3000).DualTone(350, -15, 440, -15, 3000).Ring(25, 3.14, 1000, 4000, 2, 20000);
  s.Ring(25, -10, 1000, 4000, 2).AddNoise(-45, 6);
  EXPECT_TRUE(OnlyKind(h.Run(s), LineEventKind::kAnswer).empty());
}

TEST(AnswerDetection, IsSilentUnlessArmedAndStartsAfreshWhenArmedAgain) {
  Harness h(kCallProgressIdle, false);
  Signal talk;
  talk.Speech(3000, -20, 5, false);
  EXPECT_TRUE(OnlyKind(h.Run(talk), LineEventKind::kAnswer).empty());
  EXPECT_FALSE(h.listener.AnswerDetectionEnabled());

  h.listener.EnableAnswerDetection();
  EXPECT_TRUE(h.listener.AnswerDetectionEnabled());
  const auto first = OnlyKind(h.Run(talk, 3000), LineEventKind::kAnswer);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NEAR(static_cast<double>(first[0].atMs - 3000), kAnswerRecognitionMs, 60.0)
      << "voice already going on when armed counts from the arming";
  EXPECT_TRUE(OnlyKind(h.Run(talk, 6000), LineEventKind::kAnswer).empty()) << "once per arming";

  h.listener.EnableAnswerDetection();
  EXPECT_EQ(OnlyKind(h.Run(talk, 9000), LineEventKind::kAnswer).size(), 1u);

  h.listener.DisableAnswerDetection();
  EXPECT_TRUE(OnlyKind(h.Run(talk, 12000), LineEventKind::kAnswer).empty());
}

TEST(AnswerDetection, NeedsVoiceAboveItsLevel) {
  for (const double level : {-30.0, -45.0}) {
    SCOPED_TRACE(level);
    Harness h(0, true);
    Signal s;
    s.Speech(3000, level, 9, false).AddNoise(-65, 1);
    EXPECT_EQ(OnlyKind(h.Run(s), LineEventKind::kAnswer).size(), level >= kVoiceMinDbm0 ? 1u : 0u);
  }
}

// Frame by frame: which audio the voice detector takes for voice.
struct VoiceTally {
  int frames = 0;
  int voiceFrames = 0;
  int mostInWindow = 0;
  int firstPresentMs = -1;  // from the start of the audio
};

VoiceTally JudgeFrames(const std::vector<Sample> &audio) {
  dsp::VoiceDetector detector;
  VoiceTally t;
  for (std::size_t at = 0; at + kFrameSamples <= audio.size(); at += kFrameSamples) {
    detector.Process(FrameView(audio.data() + at, kFrameSamples), false);
    ++t.frames;
    if (detector.FrameIsVoice()) ++t.voiceFrames;
    t.mostInWindow = std::max(t.mostInWindow, detector.VoiceFramesInWindow());
    if (detector.VoicePresent() && t.firstPresentMs < 0) t.firstPresentMs = (t.frames) * kFrameMs;
  }
  return t;
}

// A sustained vowel: glottal pulses at `pitchHz` (gliding by `glide` over the vowel) through fixed
// formants, with smooth 20 ms edges: the spectrum holds still from one frame to the next.
std::vector<double> SustainedVowel(int ms, double pitchHz, double glide, std::array<double, 3> formants,
                                   double dbm0) {
  const auto n = static_cast<std::size_t>(ms) * kSampleRate / 1000;
  struct Resonator {
    double b1, b2, y1 = 0, y2 = 0;
    Resonator(double hz, double bw)
        : b1(2 * std::exp(-std::numbers::pi * bw / kSampleRate) *
             std::cos(2 * std::numbers::pi * hz / kSampleRate)),
          b2(-std::exp(-2 * std::numbers::pi * bw / kSampleRate)) {}
    double Step(double x) {
      const double y = x + b1 * y1 + b2 * y2;
      y2 = y1;
      y1 = y;
      return y;
    }
  };
  Resonator f1(formants[0], 80), f2(formants[1], 100), f3(formants[2], 150);
  std::vector<double> out(n);
  double phase = 0.0, energy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    phase += pitchHz * (1.0 + glide * static_cast<double>(i) / static_cast<double>(n)) / kSampleRate;
    double pulse = 0.0;
    if (phase >= 1.0) phase -= 1.0, pulse = 1.0;
    out[i] = f3.Step(f2.Step(f1.Step(pulse)));
    energy += out[i] * out[i];
  }
  const double gain = std::sqrt(Dbm0ToMeanSquare(dbm0) / (energy / static_cast<double>(n)));
  const std::size_t edge = 160;
  for (std::size_t i = 0; i < n; ++i) {
    const double k = std::min({1.0, static_cast<double>(i) / edge, static_cast<double>(n - i) / edge});
    out[i] *= gain * (0.5 - 0.5 * std::cos(std::numbers::pi * k));
  }
  return out;
}

struct VowelCase {
  const char *name;
  double pitchHz;
  double glide;
  std::array<double, 3> formants;
  double dbm0;
};

void PrintTo(const VowelCase &c, std::ostream *os) {
  *os << c.name;
}

class SteadyVowel : public ::testing::TestWithParam<VowelCase> {};

TEST_P(SteadyVowel, CountsAsVoiceThroughout) {
  // Without spectral movement only the pitch tells a vowel from a tone: most of its frames are voice,
  // and a single 150 ms syllable is enough for an answer.
  const auto &c = GetParam();
  Signal s;
  s.Silence(100).Append(SustainedVowel(150, c.pitchHz, c.glide, c.formants, c.dbm0)).Silence(400);
  s.AddNoise(-60, 3);
  const auto t = JudgeFrames(s.Samples());
  EXPECT_GE(t.voiceFrames, 11) << "of 15 frames of vowel";
  ASSERT_GE(t.firstPresentMs, 0);
  EXPECT_LE(t.firstPresentMs - 100, kAnswerRecognitionMs + 20);
}

INSTANTIATE_TEST_SUITE_P(Vowels, SteadyVowel,
                         ::testing::Values(VowelCase{"a_low_male", 85, -0.08, {730, 1090, 2440}, -20},
                                           VowelCase{"i_male", 120, 0.1, {270, 2290, 3010}, -20},
                                           VowelCase{"u_female", 220, -0.1, {300, 870, 2240}, -30},
                                           VowelCase{"e_child", 340, 0.0, {530, 1840, 2480}, -15},
                                           VowelCase{"o_soft", 140, 0.05, {570, 840, 2410}, -38},
                                           VowelCase{"o_loud", 140, 0.05, {570, 840, 2410}, -20},
                                           VowelCase{"a_soft", 120, 0.05, {730, 1090, 2440}, -36}),
                         [](const auto &test) { return std::string(test.param.name); });

struct LineSound {
  const char *name;
  std::function<void(Signal &)> make;
};

void PrintTo(const LineSound &c, std::ostream *os) {
  *os << c.name;
}

class NotVoice : public ::testing::TestWithParam<LineSound> {};

TEST_P(NotVoice, NeverAddsUpToVoice) {
  // Tones may leave a stray voice frame where they start or stop, never enough to be voice.
  Signal s;
  s.Silence(300);
  GetParam().make(s);
  s.Silence(300).AddNoise(-60, 5);
  const auto t = JudgeFrames(s.Samples());
  std::cout << "[ voice    ] " << GetParam().name << ": " << t.voiceFrames << " voice frames of " << t.frames
            << ", at most " << t.mostInWindow << " in 500 ms\n";
  EXPECT_LT(t.firstPresentMs, 0);
}

INSTANTIATE_TEST_SUITE_P(
    LineSounds, NotVoice,
    ::testing::Values(
        LineSound{"dial_tone", [](Signal &s) { s.Tone(425, -10, 3000); }},
        LineSound{"ringback", [](Signal &s) { s.Cadence(425, -10, {1000, 4000}, 10000); }},
        LineSound{"busy", [](Signal &s) { s.Cadence(425, -10, {250, 250}, 5000); }},
        LineSound{"congestion", [](Signal &s) { s.Cadence(425, -10, {750, 250, 250, 250}, 6000); }},
        LineSound{"cng", [](Signal &s) { s.Cadence(1100, -10, {500, 3000}, 7000); }},
        LineSound{"ced", [](Signal &s) { s.Tone(2100, -10, 3300); }},
        LineSound{"test_tone_1000", [](Signal &s) { s.Tone(1000, 0, 3000); }},
        LineSound{"dial_tone_350_440", [](Signal &s) { s.DualTone(350, -13, 440, -13, 3000); }},
        LineSound{"dial_tone_350_440_in_noise",
                  [](Signal &s) { s.DualTone(350, -15, 440, -15, 3000).AddNoise(-42, 9); }},
        LineSound{"dial_tone_in_noise", [](Signal &s) { s.Tone(425, -20, 3000).AddNoise(-42, 10); }},
        LineSound{"dtmf", [](Signal &s) { s.Digits({.keys = "0123456789*#ABCD", .onMs = 70, .offMs = 70}); }},
        LineSound{"dtmf_long", [](Signal &s) { s.Digits({.keys = "5D", .onMs = 1500, .offMs = 200}); }},
        LineSound{"dtmf_under_dial_tone",
                  [](Signal &s) {
                    Signal digits;
                    digits.Digits({.keys = "147*2580369#", .lowDbm0 = -20, .highDbm0 = -20, .onMs = 120,
                                   .offMs = 60});
                    s.Tone(425, -10, digits.Ms()).Mix(digits, 300);
                  }},
        LineSound{"v21_preamble", [](Signal &s) { s.Append(ModemAudio(true, 3000, -10)); }},
        LineSound{"v21_preamble_loud", [](Signal &s) { s.Append(ModemAudio(true, 3000, 0)); }},
        LineSound{"v29_data", [](Signal &s) { s.Append(ModemAudio(false, 5000, -12)); }},
        LineSound{"ced_then_v21", [](Signal &s) { s.Tone(2100, -10, 3300).Silence(75).Append(ModemAudio(true, 1500, -10)); }},
        LineSound{"loud_line_noise", [](Signal &s) { s.Silence(5000).AddNoise(-25, 77); }},
        // Mains hum and its harmonics (odd ones the strongest), as a badly earthed line carries it.
        LineSound{"hum_60_hz",
                  [](Signal &s) {
                    s.Silence(3000);
                    for (int k = 1; k <= 9; ++k) s.AddTone(60.0 * k, k % 2 ? -20 - 2 * k : -35, 300, 3000);
                  }},
        LineSound{"hum_50_hz", [](Signal &s) {
                    s.Silence(3000);
                    for (int k = 1; k <= 9; ++k) s.AddTone(50.0 * k, k % 2 ? -20 - 2 * k : -35, 300, 3000);
                  }}),
    [](const auto &test) { return std::string(test.param.name); });

// The call-progress timeout.
Signal DialThen(const std::function<void(Signal &)> &after) {
  Signal s;
  s.Silence(300).Tone(425, -15, 2000).Digits({.keys = "33334444", .onMs = 70, .offMs = 70});
  after(s);
  return s.AddNoise(-60, 12);
}

TEST(CallProgressTimeout, FollowsDiallingThatNothingAnswers) {
  Harness h(kCallProgressIdle);
  const auto s = DialThen([](Signal &signal) { signal.Silence(25000); });
  const auto events = h.Run(s);
  const auto timeouts = OnlyKind(events, LineEventKind::kCallProgressTimeout);
  ASSERT_EQ(timeouts.size(), 1u) << Describe(events);
  const auto digits = OnlyKind(events, LineEventKind::kDigit);
  ASSERT_EQ(digits.size(), 8u);
  EXPECT_NEAR(static_cast<double>(timeouts[0].atMs - digits.back().atMs), kCallProgressTimeoutMs, 20.0);
}

TEST(CallProgressTimeout, DoesNotFollowWhenProgressOrVoiceComes) {
  const std::function<void(Signal &)> answers[] = {
      [](Signal &s) {
        s.Silence(5000).Cadence(425, -15, {1000, 4000}, 25000);
      },
      [](Signal &s) {
        s.Silence(5000).Cadence(425, -15, {250, 250}, 25000);
      },
      [](Signal &s) { s.Silence(8000).Speech(20000, -20, 3); },
      [](Signal &s) {
        s.Silence(8000).Cadence(2100, -15, {3300, 1000}, 20000);
      },
  };
  for (const auto &after : answers) {
    Harness h(kCallProgressIdle);
    EXPECT_TRUE(OnlyKind(h.Run(DialThen(after)), LineEventKind::kCallProgressTimeout).empty());
  }
}

TEST(CallProgressTimeout, BelongsToTheIdleModeAndNeedsADialTone) {
  {
    Harness h(kCallProgressInCall);
    EXPECT_TRUE(
        OnlyKind(h.Run(DialThen([](Signal &s) { s.Silence(25000); })), LineEventKind::kCallProgressTimeout)
            .empty());
  }
  {
    Harness h(kCallProgressIdle);
    Signal s;
    s.Silence(300).Digits({.keys = "A123C", .onMs = 70, .offMs = 70}).Silence(25000);
    EXPECT_TRUE(OnlyKind(h.Run(s), LineEventKind::kCallProgressTimeout).empty())
        << "caller id on an idle line";
  }
}

}  // namespace
}  // namespace quorvel::test
