// Call-progress tones, fax tones and ring on the built-in (Brazilian) signatures: recognised at their
// documented delays, within +/-10 % of their cadence and +/-2 % of their frequency, once per occurrence,
// and not at other frequencies or cadences.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "platform/quorvel/dsp/Recognition.h"
#include "tests/support/ListenerSignals.h"

namespace quorvel::test {
namespace {

constexpr int kLeadMs = 300;  // silence before every signal
constexpr std::int64_t kStartMs = 50000;

// The Brazilian signals at `dbm0`, with their cadence stretched by `timing` and their frequency by `pitch`.
struct LineSignal {
  const char *name;
  LineEventKind kind;
  std::int64_t recognitionMs;
  // What a board must not exceed, from the signal's cadence and not from the detector: a tone is
  // reported before its cadence could be taken for another's or before it would repeat.
  std::int64_t mustNotExceedMs;
  double typicalDbm0;
  double lowDbm0;  // a weak line, still to be recognised
  std::function<void(Signal &, double timing, double pitch, double dbm0)> make;
};

void PrintTo(const LineSignal &s, std::ostream *os) {
  *os << s.name;
}

int T(int ms, double timing) {
  return static_cast<int>(ms * timing + 0.5);
}

const LineSignal kSignals[] = {
    {"dial tone", LineEventKind::kDialTone, kDialToneRecognitionMs, 2000 /* twice a ringback burst */, -15,
     -35, [](Signal &s, double t, double p, double l) { s.Tone(425 * p, l, T(5000, t)); }},
    {"ringback", LineEventKind::kRingback, kCallingRecognitionMs, 5000 /* before the second burst */, -15,
     -35,
     [](Signal &s, double t, double p, double l) {
       s.Cadence(425 * p, l, {T(1000, t), T(4000, t)}, T(15000, t));
     }},
    {"busy", LineEventKind::kBusy, kBusyRecognitionMs, 1000 /* within two cycles */, -15, -35,
     [](Signal &s, double t, double p, double l) {
       s.Cadence(425 * p, l, {T(250, t), T(250, t)}, T(5000, t));
     }},
    {"congestion", LineEventKind::kBusy, kCongestionRecognitionMs, 2250 /* a cycle and a half */, -15, -35,
     [](Signal &s, double t, double p, double l) {
       s.Cadence(425 * p, l, {T(750, t), T(250, t), T(250, t), T(250, t)}, T(6000, t));
     }},
    {"fax CNG", LineEventKind::kFax, kFaxCngRecognitionMs, 3500 /* before the second burst */, -15, -43,
     [](Signal &s, double t, double p, double l) {
       s.Cadence(1100 * p, l, {T(500, t), T(3000, t)}, T(8000, t));
     }},
    {"fax CED", LineEventKind::kFax, kFaxCedRecognitionMs, 3300 /* while the tone lasts */, -15, -43,
     [](Signal &s, double t, double p, double l) { s.Tone(2100 * p, l, T(3300, t)).Silence(1000); }},
    {"ring", LineEventKind::kRing, kRingRecognitionMs, 1000 /* within the first burst */, -10, -28,
     [](Signal &s, double t, double p, double l) { s.Ring(25 * p, l, T(1000, t), T(4000, t), 1); }},
};

std::vector<LineEvent> Hear(const LineSignal &signal, double timing, double pitch, bool weak = false) {
  Signal s;
  s.Silence(kLeadMs);
  signal.make(s, timing, pitch, weak ? signal.lowDbm0 : signal.typicalDbm0);
  // Line noise 20 dB below a weak signal, and at the usual -60 dBm0 otherwise.
  s.Silence(500).AddNoise(weak ? signal.lowDbm0 - 20 : -60, 99);
  Harness h(kCallProgressIdle);
  return h.Run(s, kStartMs);
}

class CallProgressSignal : public ::testing::TestWithParam<LineSignal> {};

TEST_P(CallProgressSignal, IsRecognisedOnceAtItsDocumentedDelay) {
  const auto &signal = GetParam();
  const auto events = Hear(signal, 1.0, 1.0);
  ASSERT_EQ(events.size(), 1u) << Describe(events);
  EXPECT_EQ(events[0].kind, signal.kind);
  const auto delay = events[0].atMs - kStartMs - kLeadMs;
  EXPECT_NEAR(static_cast<double>(delay), static_cast<double>(signal.recognitionMs), 30.0)
      << "measured " << delay;
  EXPECT_LE(delay, signal.mustNotExceedMs);
}

TEST_P(CallProgressSignal, IsRecognisedWithin10PercentTimingAnd2PercentFrequency) {
  const auto &signal = GetParam();
  for (const double timing : {0.9, 1.1})
    for (const double pitch : {0.98, 1.02}) {
      SCOPED_TRACE(testing::Message() << "timing " << timing << " pitch " << pitch);
      const auto events = Hear(signal, timing, pitch);
      ASSERT_EQ(events.size(), 1u) << Describe(events);
      EXPECT_EQ(events[0].kind, signal.kind);
    }
}

TEST_P(CallProgressSignal, IsRecognisedAtTheLowLevelsOfAWeakLineOverItsNoise) {
  const auto &signal = GetParam();
  const auto events = Hear(signal, 1.0, 1.0, true);
  ASSERT_EQ(events.size(), 1u) << Describe(events);
  EXPECT_EQ(events[0].kind, signal.kind);
}

INSTANTIATE_TEST_SUITE_P(Brazil, CallProgressSignal, ::testing::ValuesIn(kSignals), [](const auto &test) {
  std::string name = test.param.name;
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// Signals that are none of the signatures give no call-progress event at all.
struct Foreign {
  const char *name;
  std::function<void(Signal &)> make;
};

const Foreign kForeign[] = {
    {"dial_350_440", [](Signal &s) { s.DualTone(350, -15, 440, -15, 5000); }},
    {"tone_480", [](Signal &s) { s.Tone(480, -15, 5000); }},
    {"tone_1000", [](Signal &s) { s.Tone(1000, -15, 5000); }},
    {"tone_400_at_6_percent", [](Signal &s) { s.Tone(450, -15, 5000); }},
    {"ringback_440_480",
     [](Signal &s) {
       s.Cadence(440, -15, {2000, 4000}, 14000, 480);
     }},
    {"busy_480_620",
     [](Signal &s) {
       s.Cadence(480, -15, {500, 500}, 5000, 620);
     }},
    {"cadence_500_500",
     [](Signal &s) {
       s.Cadence(425, -15, {500, 500}, 6000);
     }},
    {"cadence_100_100",
     [](Signal &s) {
       s.Cadence(425, -15, {100, 100}, 5000);
     }},
    {"cadence_400_400",
     [](Signal &s) {
       s.Cadence(425, -15, {400, 400}, 4800);
     }},
    {"cadence_600_600",
     [](Signal &s) {
       s.Cadence(425, -15, {600, 600}, 6000);
     }},
    {"tone_1s_then_dialling",
     [](Signal &s) {
       s.Tone(425, -15, 1000).Silence(80).Digits({.keys = "0455693175", .onMs = 90, .offMs = 90});
     }},
    {"tone_1100_continuous", [](Signal &s) { s.Tone(1100, -15, 4000); }},
    {"tone_1100_200ms_bursts",
     [](Signal &s) {
       s.Cadence(1100, -15, {200, 3000}, 8000);
     }},
    {"tone_2000", [](Signal &s) { s.Tone(2000, -15, 3300); }},
    {"tone_2100_short_beeps",
     [](Signal &s) {
       s.Cadence(2100, -15, {300, 700}, 5000);
     }},
    {"hum_100Hz", [](Signal &s) { s.Ring(100, -10, 1000, 4000, 2); }},
    {"ring_too_weak", [](Signal &s) { s.Ring(25, -36, 1000, 4000, 2); }},
    {"ring_too_slow", [](Signal &s) { s.Ring(8, -10, 1000, 4000, 2); }},
    {"speech", [](Signal &s) { s.Speech(20000, -20, 11); }},
    {"dtmf", [](Signal &s) { s.Digits({.keys = "A12345678C", .onMs = 70, .offMs = 70}); }},
};

void PrintTo(const Foreign &s, std::ostream *os) {
  *os << s.name;
}

class ForeignSignal : public ::testing::TestWithParam<Foreign> {};

TEST_P(ForeignSignal, GivesNoCallProgressEvent) {
  Signal s;
  s.Silence(kLeadMs);
  GetParam().make(s);
  s.Silence(500).AddNoise(-60, 3);
  Harness h(kCallProgressIdle);
  auto events = h.Run(s);
  std::erase_if(events, [](const LineEvent &e) { return e.kind == LineEventKind::kDigit; });
  EXPECT_TRUE(events.empty()) << Describe(events);
}

INSTANTIATE_TEST_SUITE_P(Rejected, ForeignSignal, ::testing::ValuesIn(kForeign),
                         [](const auto &test) { return std::string(test.param.name); });

// Once per occurrence.
TEST(CallProgress, ReportsEachRingBurstOnce) {
  Signal s;
  s.Silence(kLeadMs).Ring(25, -10, 1000, 4000, 3);
  Harness h(kCallProgressIdle);
  const auto rings = OnlyKind(h.Run(s), LineEventKind::kRing);
  ASSERT_EQ(rings.size(), 3u) << Describe(rings);
  EXPECT_NEAR(static_cast<double>(rings[1].atMs - rings[0].atMs), 5000.0, 20.0);
  EXPECT_NEAR(static_cast<double>(rings[2].atMs - rings[1].atMs), 5000.0, 20.0);
}

TEST(CallProgress, AcceptsRingFrom16To60HzAndClippedFullScaleWithHarmonics) {
  struct Case {
    double hz;
    double dbm0;
    double clip;
  };
  for (const auto c : {Case{16, -10, 0}, Case{25, -30, 0}, Case{60, -10, 0}, Case{25, 3.14, 20000},
                       Case{50, 3.14, 8000}, Case{20, -25, 0}}) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz " << c.dbm0 << " dBm0 clip " << c.clip);
    Signal s;
    s.Silence(kLeadMs).Ring(c.hz, c.dbm0, 1000, 4000, 2, c.clip);
    Harness h(kCallProgressIdle);
    const auto events = h.Run(s);
    EXPECT_EQ(OnlyKind(events, LineEventKind::kRing).size(), 2u) << Describe(events);
    EXPECT_EQ(events.size(), 2u) << "a ring gives nothing but rings: " << Describe(events);
  }
}

TEST(CallProgress, ReportsALongBusyOrCongestionEpisodeOnce) {
  Signal s;
  s.Silence(kLeadMs).Cadence(425, -15, {250, 250}, 8000).Cadence(425, -15, {750, 250, 250, 250}, 8000);
  s.Cadence(425, -15, {250, 250}, 8000).AddNoise(-60, 1);
  Harness h(kCallProgressIdle);
  const auto events = h.Run(s);
  EXPECT_EQ(events.size(), 1u) << Describe(events);
}

TEST(CallProgress, ReportsAFaxCallOnceThroughItsRepeatedCngAndTheCed) {
  Signal s;
  s.Silence(kLeadMs).Cadence(1100, -15, {500, 3000}, 14000).Tone(2100, -15, 3300).Silence(500);
  Harness h(kCallProgressIdle);
  const auto events = h.Run(s);
  ASSERT_EQ(events.size(), 1u) << Describe(events);
  EXPECT_EQ(events[0].kind, LineEventKind::kFax);
}

TEST(CallProgress, ReportsASecondOccurrenceAfterTheFirstEnded) {
  // Two dial tones 10 s apart, two busy episodes 10 s apart: each reported.
  Signal s;
  s.Silence(kLeadMs).Tone(425, -15, 3000).Silence(10000).Tone(425, -15, 3000).Silence(500);
  s.Cadence(425, -15, {250, 250}, 3000).Silence(10000).Cadence(425, -15, {250, 250}, 3000).Silence(500);
  Harness h(kCallProgressIdle);
  const auto events = h.Run(s);
  ASSERT_EQ(events.size(), 4u) << Describe(events);
  EXPECT_EQ(events[0].kind, LineEventKind::kDialTone);
  EXPECT_EQ(events[1].kind, LineEventKind::kDialTone);
  EXPECT_EQ(events[2].kind, LineEventKind::kBusy);
  EXPECT_EQ(events[3].kind, LineEventKind::kBusy);
}

// Unvoiced talk (hiss, fricatives): white noise differenced twice, so that nearly all of it lies above
// 1.5 kHz and none of it can pass for a 425 Hz tone or for its pause.
Signal Hiss(int ms, double dbm0, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  std::vector<double> out(static_cast<std::size_t>(ms) * 8);
  double x1 = 0, x2 = 0, e = 0;
  for (double &y : out) {
    const double x = n(rng);
    y = x - 2 * x1 + x2;
    x2 = x1;
    x1 = x;
    e += y * y;
  }
  const double scale = std::sqrt(Dbm0ToMeanSquare(dbm0) / (e / static_cast<double>(out.size())));
  for (double &y : out) y *= scale;
  return Signal().Append(out);
}

TEST(CallProgress, ReportsABusyToneThatBeginsWhileSomeoneIsTalking) {
  // The far end hangs up while the near end still talks: for the first cycles the pauses of the busy tone
  // carry unvoiced talk (hiss-like, no tone in it). That first recognition is not trusted (speech can fake
  // one cycle), but the busy going on after the talk must still be reported.
  Signal line;
  line.Silence(kLeadMs).Cadence(425, -15, {250, 250}, 8000);
  for (int cycle = 0; cycle < 3; ++cycle)
    line.Mix(Hiss(250, -30, 40 + static_cast<unsigned>(cycle)), kLeadMs + 250 + 500 * cycle);
  line.AddNoise(-60, 5);
  Harness h(kCallProgressIdle);
  const auto events = h.Run(line);
  ASSERT_EQ(events.size(), 1u) << Describe(events);
  EXPECT_EQ(events[0].kind, LineEventKind::kBusy);
  EXPECT_LE(events[0].atMs, kLeadMs + 1500 + 1500 + kBusyRecognitionMs) << "soon after the talk";
}

TEST(CallProgress, ShowsRingbackOfACallAnsweredAtTheFirstBurst) {
  // Dial tone, dialling, one ringback burst, then the far end talks.
  Signal s;
  s.Silence(kLeadMs).Tone(425, -15, 2000).Silence(80).Digits({.keys = "6401161", .onMs = 80, .offMs = 90});
  const int ringbackAt = s.Ms() + 1500;
  s.Silence(1500).Tone(425, -15, 1000).Silence(1700).Speech(5000, -20, 31).AddNoise(-60, 9);
  Harness h(kCallProgressIdle);
  auto events = h.Run(s);
  std::erase_if(events, [](const LineEvent &e) { return e.kind == LineEventKind::kDigit; });
  ASSERT_EQ(events.size(), 2u) << Describe(events);
  EXPECT_EQ(events[0].kind, LineEventKind::kDialTone);
  EXPECT_EQ(events[1].kind, LineEventKind::kRingback);
  EXPECT_NEAR(static_cast<double>(events[1].atMs - ringbackAt), kCallingRecognitionMs, 30.0);
}

TEST(CallProgress, DetectsCngAtMinus43dBm0) {
  Signal s;
  s.Silence(kLeadMs).Cadence(1100, -43, {500, 3000}, 4000).AddNoise(-70, 2);
  Harness h(kCallProgressIdle);
  const auto events = h.Run(s);
  ASSERT_EQ(events.size(), 1u) << Describe(events);
  EXPECT_EQ(events[0].kind, LineEventKind::kFax);
}

}  // namespace
}  // namespace quorvel::test
