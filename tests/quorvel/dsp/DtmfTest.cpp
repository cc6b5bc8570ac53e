// DTMF reception judged by the usual receiver figures: decoding of all keys, frequency tolerance, twist,
// tone duration, level range, noise and dial tone underneath.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "platform/quorvel/dsp/Recognition.h"
#include "tests/support/ListenerSignals.h"

namespace quorvel::test {
namespace {

std::string Decode(const Signal &signal) {
  Harness h(0);
  return DigitsOf(h.Run(signal));
}

Signal AllKeys(Signal::Keys keys) {
  keys.keys = std::string(kAllKeys);
  Signal s;
  s.Silence(20).Digits(keys).Silence(100);
  return s;
}

TEST(Dtmf, DecodesEveryKeyOncePerPressAt50msOn50msOff) {
  EXPECT_EQ(Decode(AllKeys({})), kAllKeys);
}

TEST(Dtmf, ReportsALongPressOnceWithTheCharacterInTheLowByte) {
  Harness h(0);
  Signal s;
  s.Silence(100).Digits({.keys = "5#", .onMs = 1500, .offMs = 200});
  const auto events = OnlyKind(h.Run(s), LineEventKind::kDigit);
  ASSERT_EQ(events.size(), 2u) << Describe(events);
  EXPECT_EQ(events[0].arg, '5');
  EXPECT_EQ(events[1].arg, '#');
}

TEST(Dtmf, ReportsADigitItsRecognitionDelayAfterTheToneStarts) {
  Harness h(0);
  Signal s;
  s.Silence(500).Digits({.keys = "1", .onMs = 70, .offMs = 70});
  const auto events = OnlyKind(h.Run(s, 10000), LineEventKind::kDigit);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NEAR(static_cast<double>(events[0].atMs - 10500), kDigitRecognitionMs, 20.0);
  // What a board must not exceed: the shortest press it takes (40 ms) and the pause after it.
  EXPECT_LE(events[0].atMs - 10500, 80);
}

// Frequency tolerance. Each tone is moved on its own (the way receivers are measured), and both together in
// every combination of directions: within +/-1.5 % every key is taken, and with either tone 3.5 % off none
// is, whether the other tone is on its frequency or off too.
struct Deviation {
  double row;
  double col;
  bool accepted;
};

void PrintTo(const Deviation &c, std::ostream *os) {
  *os << "row " << c.row << " col " << c.col << (c.accepted ? " accepted" : " refused");
}
class DtmfFrequency : public ::testing::TestWithParam<Deviation> {};

// Every key, or none.
std::string AllOrNone(bool accepted) {
  return accepted ? std::string(kAllKeys) : std::string();
}

TEST_P(DtmfFrequency, AcceptsOrRejectsEveryKey) {
  const auto d = GetParam();
  EXPECT_EQ(Decode(AllKeys({.rowError = d.row, .colError = d.col})), AllOrNone(d.accepted));
}

INSTANTIATE_TEST_SUITE_P(Tolerance, DtmfFrequency,
                         ::testing::Values(Deviation{+0.015, 0, true}, Deviation{-0.015, 0, true},
                                           Deviation{0, +0.015, true}, Deviation{0, -0.015, true},
                                           Deviation{+0.015, +0.015, true}, Deviation{-0.015, -0.015, true},
                                           Deviation{+0.015, -0.015, true}, Deviation{-0.015, +0.015, true},
                                           Deviation{+0.035, 0, false}, Deviation{-0.035, 0, false},
                                           Deviation{0, +0.035, false}, Deviation{0, -0.035, false},
                                           Deviation{+0.035, -0.015, false}, Deviation{-0.035, +0.015, false},
                                           Deviation{+0.015, +0.035, false}, Deviation{-0.015, -0.035, false},
                                           Deviation{+0.050, 0, false}, Deviation{0, -0.050, false}));

// Tones off by 1.5 % sit at the edge of the receiver's fixed bins, where a press can come and go from one
// analysis block to the next: still one report per press, for short and long presses alike.
TEST(Dtmf, ReportsOffFrequencyPressesOncePerPress) {
  for (const double error : {+0.015, -0.015}) {
    SCOPED_TRACE(error);
    for (const int onMs : {40, 1500}) {
      SCOPED_TRACE(onMs);
      Signal s;
      s.Silence(30).Digits({.keys = "1D5#", .onMs = onMs, .offMs = 40, .rowError = error, .colError = error});
      EXPECT_EQ(Decode(s), "1D5#");
    }
  }
}

// Twist: normal twist is the high-group tone weaker than the low-group tone (lines lose the highs),
// reverse twist the high-group tone stronger.
struct Twist {
  double lowDbm0;
  double highDbm0;
  bool accepted;
};

void PrintTo(const Twist &c, std::ostream *os) {
  *os << "low " << c.lowDbm0 << " dBm0, high " << c.highDbm0 << " dBm0"
      << (c.accepted ? " accepted" : " refused");
}
class DtmfTwist : public ::testing::TestWithParam<Twist> {};

TEST_P(DtmfTwist, AcceptsWithinTheLimits) {
  const auto t = GetParam();
  EXPECT_EQ(Decode(AllKeys({.lowDbm0 = t.lowDbm0, .highDbm0 = t.highDbm0})), AllOrNone(t.accepted));
}

INSTANTIATE_TEST_SUITE_P(Limits, DtmfTwist,
                         ::testing::Values(Twist{-10, -18, true},     // normal twist 8 dB
                                           Twist{-14, -10, true},     // reverse twist 4 dB
                                           Twist{-20, -28, true},     // normal twist 8 dB, weak
                                           Twist{-10, -24, false},    // normal twist 14 dB
                                           Twist{-18, -10, false}));  // reverse twist 8 dB

// Duration and level.
TEST(Dtmf, Detects40msTonesWith40msPauses) {
  EXPECT_EQ(Decode(AllKeys({.onMs = 40, .offMs = 40})), kAllKeys);
}

class DtmfLevel : public ::testing::TestWithParam<double> {};

TEST_P(DtmfLevel, DecodesEveryKeyAtThisLevelPerTone) {
  const double level = GetParam();
  EXPECT_EQ(Decode(AllKeys({.lowDbm0 = level, .highDbm0 = level})), kAllKeys);
}

INSTANTIATE_TEST_SUITE_P(Range, DtmfLevel, ::testing::Values(-3.0, -10.0, -20.0, -29.0, -35.0));

// Impairments: white noise 15 dB below each tone, a 425 Hz dial tone 10 dB above each tone (also 2 % off).
TEST(Dtmf, FindsEveryDigitInWhiteNoiseAt15dBSignalToNoise) {
  for (const double tone : {-10.0, -20.0}) {
    SCOPED_TRACE(tone);
    auto s = AllKeys({.lowDbm0 = tone, .highDbm0 = tone});
    s.AddNoise(tone - 15.0, 4321);
    EXPECT_EQ(Decode(s), kAllKeys);
  }
}

TEST(Dtmf, FindsDigitsUnderADialTone10dBStronger) {
  for (const double dialHz : {425.0, 425.0 * 0.98, 425.0 * 1.02}) {
    SCOPED_TRACE(dialHz);
    auto s = AllKeys({.lowDbm0 = -20, .highDbm0 = -20});
    s.AddTone(dialHz, -10.0, 0, s.Ms());
    EXPECT_EQ(Decode(s), kAllKeys);
  }
}

TEST(Dtmf, ReportsNothingForOneToneOfAPairOrForSilence) {
  Signal s;
  s.Silence(500).Tone(697, -10, 200).Silence(100).Tone(1336, -10, 200).Silence(100).AddNoise(-60, 7);
  EXPECT_EQ(Decode(s), "");
}

}  // namespace
}  // namespace quorvel::test
