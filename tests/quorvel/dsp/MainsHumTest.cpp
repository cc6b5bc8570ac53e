// Mains hum on the line (a ground loop between the line and the sound card that taps it): 50 or 60 Hz,
// with or without its harmonics, steady or coming and going, is never a ring, and the rings of a call
// under it are still reported, once per burst, at their usual delay.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/quorvel/dsp/Recognition.h"
#include "tests/support/ListenerSignals.h"

namespace quorvel::test {
namespace {

constexpr int kHumFirstMs = 1000;  // the first onset
constexpr int kHumOnMs = 3000;     // intermittent hum: 3 s on, 3 s off

struct Hum {
  double hz;
  double dbm0;  // of the fundamental
  bool harmonics;
  bool intermittent;
};

void PrintTo(const Hum &h, std::ostream *os) {
  *os << h.hz << " Hz at " << h.dbm0 << " dBm0" << (h.harmonics ? " with harmonics" : "")
      << (h.intermittent ? ", 3 s on / 3 s off" : ", steady");
}

std::string NameOf(const Hum &h) {
  return std::to_string(static_cast<int>(h.hz)) + "Hz_" + std::to_string(static_cast<int>(-h.dbm0)) + "dB" +
         (h.harmonics ? "_harmonics" : "") + (h.intermittent ? "_3s_on_3s_off" : "_steady");
}

// Hum from kHumFirstMs to `endMs`: the fundamental and, when asked, what a rectifier's ground loop adds
// (the second harmonic 6 dB down, the third 10 dB down, the fifth 16 dB down).
void AddHum(Signal &s, const Hum &h, int endMs) {
  const int period = h.intermittent ? 2 * kHumOnMs : endMs;
  for (int at = kHumFirstMs; at < endMs; at += period) {
    const int ms = std::min(h.intermittent ? kHumOnMs : endMs, endMs - at);
    s.AddTone(h.hz, h.dbm0, at, ms);
    if (!h.harmonics) continue;
    s.AddTone(2 * h.hz, h.dbm0 - 6, at, ms);
    s.AddTone(3 * h.hz, h.dbm0 - 10, at, ms);
    s.AddTone(5 * h.hz, h.dbm0 - 16, at, ms);
  }
}

std::vector<Hum> AllHums() {
  std::vector<Hum> out;
  for (const double hz : {50.0, 60.0})
    for (const double dbm0 : {-30.0, -20.0, -10.0})
      for (const bool harmonics : {false, true})
        for (const bool intermittent : {false, true}) out.push_back({hz, dbm0, harmonics, intermittent});
  return out;
}

class MainsHum : public ::testing::TestWithParam<Hum> {};

// Alone on an idle line it is nothing at all: no ring, no tone, no answer.
TEST_P(MainsHum, AloneIsNoEvent) {
  Signal s;
  s.Silence(20000);
  AddHum(s, GetParam(), s.Ms());
  s.AddNoise(-60, 3);
  Harness h(kCallProgressIdle, true);
  const auto events = h.Run(s);
  EXPECT_TRUE(events.empty()) << Describe(events);
}

// Under it, every burst of a ring is reported once, at the ring's delay: clean, clipped, faint and slow
// rings.
TEST_P(MainsHum, LeavesEveryRingBurstReportedOnce) {
  struct Ring {
    double hz;
    double dbm0;
    double clip;
    std::int64_t delayMs;
  };
  constexpr int kFirstRingMs = 1500;
  for (const auto r : {Ring{25, -10, 0, kRingRecognitionMs}, Ring{25, 3.14, 20000, kRingRecognitionMs},
                       Ring{25, -30, 0, kRingRecognitionMs}, Ring{16, -10, 0, 200}}) {
    SCOPED_TRACE(testing::Message() << r.hz << " Hz ring at " << r.dbm0 << " dBm0 clipped at " << r.clip);
    Signal s;
    s.Silence(kFirstRingMs).Ring(r.hz, r.dbm0, 1000, 4000, 4, r.clip);
    AddHum(s, GetParam(), s.Ms());
    s.AddNoise(-60, 4);
    Harness h(kCallProgressIdle);
    const auto events = h.Run(s);
    const auto rings = OnlyKind(events, LineEventKind::kRing);
    ASSERT_EQ(rings.size(), 4u) << Describe(events);
    EXPECT_EQ(events.size(), rings.size()) << "nothing but rings: " << Describe(events);
    for (std::size_t i = 0; i < rings.size(); ++i) {
      const auto burstAt = kFirstRingMs + 5000 * static_cast<std::int64_t>(i);
      EXPECT_NEAR(static_cast<double>(rings[i].atMs - burstAt), static_cast<double>(r.delayMs), 40.0) << i;
    }
  }
}

// Talk over it is answered, and its pauses make no ring (they leave the hum alone on the line for a moment).
TEST_P(MainsHum, UnderTalkGivesTheAnswerAndNoRing) {
  constexpr int kTalkAtMs = 2000;  // while intermittent hum is on
  Signal talk;
  talk.Speech(8000, -20, 21);
  Signal s;
  s.Silence(kTalkAtMs).Mix(talk, kTalkAtMs).Silence(500);
  AddHum(s, GetParam(), s.Ms());
  s.AddNoise(-60, 5);
  Harness h(kCallProgressIdle, true);
  const auto events = h.Run(s);
  ASSERT_EQ(events.size(), 1u) << Describe(events);
  EXPECT_EQ(events[0].kind, LineEventKind::kAnswer);
  EXPECT_LE(events[0].atMs - kTalkAtMs, 300);
}

INSTANTIATE_TEST_SUITE_P(Hums, MainsHum, ::testing::ValuesIn(AllHums()),
                         [](const auto &test) { return NameOf(test.param); });

// A low tone at a mains frequency is a ring when it stops as soon as a ring burst does, and is reported
// then; longer, it is hum.
static_assert(kMaxMainsToneBurstMs > 2000 && kMaxMainsToneBurstMs < 3000);
TEST(MainsFrequencyRing, IsReportedWhenAShortBurstStops) {
  struct Case {
    double hz;
    double clip;
    int onMs;
    bool ring;
  };
  for (const auto c : {Case{50, 0, 1000, true}, Case{60, 8000, 1000, true}, Case{50, 20000, 2000, true},
                       Case{60, 0, 2000, true}, Case{50, 0, 3000, false}, Case{60, 20000, 3000, false}}) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz clipped at " << c.clip << ", " << c.onMs << " ms on");
    Signal s;
    s.Silence(500).Ring(c.hz, c.clip > 0 ? 3.14 : -10, c.onMs, 4000, 2, c.clip).AddNoise(-60, 6);
    Harness h(kCallProgressIdle, true);
    const auto events = h.Run(s);
    if (!c.ring) {
      EXPECT_TRUE(events.empty()) << Describe(events);
      continue;
    }
    const auto rings = OnlyKind(events, LineEventKind::kRing);
    ASSERT_EQ(rings.size(), 2u) << Describe(events);
    EXPECT_EQ(events.size(), 2u) << Describe(events);
    for (std::size_t i = 0; i < rings.size(); ++i) {
      const auto endsAt = 500 + static_cast<std::int64_t>(i) * (c.onMs + 4000) + c.onMs;
      EXPECT_NEAR(static_cast<double>(rings[i].atMs - endsAt), static_cast<double>(kRingAfterMainsToneMs),
                  40.0)
          << i;
    }
  }
}

}  // namespace
}  // namespace quorvel::test
