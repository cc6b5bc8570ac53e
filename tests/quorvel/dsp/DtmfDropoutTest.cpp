// DTMF on real lines: a key press whose tone drops out for a moment (a noisy line, a cordless handset, a
// lost packet) is still one digit, while a real pause between two presses of the same key still makes two.
#include <gtest/gtest.h>

#include "platform/quorvel/dsp/Recognition.h"
#include "tests/support/ListenerSignals.h"

namespace quorvel::test {
namespace {

constexpr double kToneDbm0 = -10.0;

std::string Decode(const Signal &signal) {
  Harness h(0);
  return DigitsOf(h.Run(signal));
}

void Press(Signal &s, char key, int ms, double dbm0 = kToneDbm0) {
  const auto f = DtmfFrequencies(key);
  s.DualTone(f.low, dbm0, f.high, dbm0, ms);
}

// Where in the tone the drop-out falls.
enum class Where { kEarly, kMiddle, kLate };

struct Dropout {
  int gapMs;
  int toneMs;
  Where where;
};

void PrintTo(const Dropout &d, std::ostream *os) {
  *os << d.gapMs << " ms gap in " << d.toneMs << " ms tone, "
      << (d.where == Where::kEarly    ? "early"
          : d.where == Where::kMiddle ? "middle"
                                      : "late");
}

int GapStart(const Dropout &d) {
  constexpr int kFromEdgeMs = 20;
  switch (d.where) {
    case Where::kEarly:
      return kFromEdgeMs;
    case Where::kMiddle:
      return (d.toneMs - d.gapMs) / 2;
    case Where::kLate:
      return d.toneMs - d.gapMs - kFromEdgeMs;
  }
  return 0;
}

// Every key, each press with one drop-out, 60 ms between presses. The presses fall at ever other places
// of the receiver's analysis blocks, so that every way a drop-out can straddle them is met.
Signal KeysWithDropouts(const Dropout &d, double gapNoiseDbm0 = 0.0) {
  Signal s;
  s.Silence(30);
  for (const char key : kAllKeys) {
    const int at = s.Ms();
    Press(s, key, d.toneMs);
    s.Gap(at + GapStart(d), d.gapMs);
    if (gapNoiseDbm0 < 0.0) s.AddNoise(gapNoiseDbm0, static_cast<unsigned>(key), at + GapStart(d), d.gapMs);
    s.Silence(60);
  }
  s.Silence(100).AddNoise(-60, 5);
  return s;
}

std::vector<Dropout> AllDropouts() {
  std::vector<Dropout> out;
  for (const int gap : {2, 5, 8, 10})
    for (const int tone : {60, 100, 130, 200})
      for (const Where where : {Where::kEarly, Where::kMiddle, Where::kLate})
        out.push_back({gap, tone, where});
  return out;
}

class DtmfDropout : public ::testing::TestWithParam<Dropout> {};

TEST_P(DtmfDropout, EveryKeyIsOneDigit) {
  EXPECT_EQ(Decode(KeysWithDropouts(GetParam())), kAllKeys);
}

INSTANTIATE_TEST_SUITE_P(UpTo10ms, DtmfDropout, ::testing::ValuesIn(AllDropouts()), [](const auto &test) {
  const auto &d = test.param;
  return "gap" + std::to_string(d.gapMs) + "_tone" + std::to_string(d.toneMs) + "_" +
         (d.where == Where::kEarly    ? "early"
          : d.where == Where::kMiddle ? "middle"
                                      : "late");
});

// A drop-out need not be silent: a codec's comfort noise or a handset's hiss fills it.
TEST(DtmfDropout, AGapFilledWithLineNoiseIsStillOneDigit) {
  for (const int gap : {5, 10}) {
    for (const double noise : {-40.0, -30.0}) {
      SCOPED_TRACE(testing::Message() << gap << " ms of noise at " << noise << " dBm0");
      EXPECT_EQ(Decode(KeysWithDropouts({gap, 130, Where::kMiddle}, noise)), kAllKeys);
    }
  }
}

// A press that drops out is reported once, when it is first recognised, and not again when its tone comes
// back; the digit after it comes at its own recognition delay.
TEST(DtmfDropout, ReportsThePressAtItsStartAndTheNextPressAtItsOwn) {
  Signal s;
  s.Silence(200);
  Press(s, '7', 130);
  s.Gap(200 + 60, 10).Silence(80);
  const int nextAt = s.Ms();
  Press(s, '0', 80);
  s.Silence(200);
  Harness h(0);
  const auto digits = OnlyKind(h.Run(s), LineEventKind::kDigit);
  ASSERT_EQ(digits.size(), 2u) << Describe(digits);
  EXPECT_EQ(digits[0].arg, '7');
  EXPECT_NEAR(static_cast<double>(digits[0].atMs - 200), kDigitRecognitionMs, 20.0);
  EXPECT_EQ(digits[1].arg, '0');
  EXPECT_NEAR(static_cast<double>(digits[1].atMs - nextAt), kDigitRecognitionMs, 20.0);
}

// Another key straight after a drop-out is another press, reported at once.
TEST(DtmfDropout, AnotherKeyAfterAShortGapIsANewDigitAtOnce) {
  for (const int gap : {0, 2, 5, 10}) {
    SCOPED_TRACE(testing::Message() << gap << " ms between");
    Signal s;
    s.Silence(100);
    std::vector<int> starts;
    for (const char key : std::string_view("159D")) {
      starts.push_back(s.Ms());
      Press(s, key, 70);
      s.Silence(gap);
    }
    s.Silence(100);
    Harness h(0);
    const auto digits = OnlyKind(h.Run(s), LineEventKind::kDigit);
    ASSERT_EQ(DigitsOf(digits), "159D") << Describe(digits);
    for (std::size_t i = 0; i < digits.size(); ++i)
      EXPECT_NEAR(static_cast<double>(digits[i].atMs - starts[i]), kDigitRecognitionMs, 20.0) << i;
  }
}

// A pause of 40 ms or more between two presses of the same key makes two digits, for short and long
// presses, in silence and under line noise.
struct Repeat {
  int pauseMs;
  int toneMs;
  double noiseDbm0;
};

void PrintTo(const Repeat &r, std::ostream *os) {
  *os << r.toneMs << " ms tones, " << r.pauseMs << " ms apart, noise " << r.noiseDbm0;
}

class DtmfRepeatedKey : public ::testing::TestWithParam<Repeat> {};

TEST_P(DtmfRepeatedKey, IsTwoDigits) {
  const auto r = GetParam();
  Signal s;
  s.Silence(30);
  std::string expected;
  for (const char key : kAllKeys) {
    Press(s, key, r.toneMs);
    s.Silence(r.pauseMs);
    Press(s, key, r.toneMs);
    s.Silence(100);
    expected += std::string(2, key);
  }
  s.AddNoise(r.noiseDbm0, 8);
  EXPECT_EQ(Decode(s), expected);
}

INSTANTIATE_TEST_SUITE_P(Pauses, DtmfRepeatedKey,
                         ::testing::Values(Repeat{40, 40, -60}, Repeat{50, 40, -60}, Repeat{80, 40, -60},
                                           Repeat{40, 100, -60}, Repeat{50, 100, -60}, Repeat{80, 100, -60},
                                           Repeat{40, 200, -60}, Repeat{40, 60, -25}, Repeat{50, 60, -25}),
                         [](const auto &test) {
                           const auto &r = test.param;
                           return "pause" + std::to_string(r.pauseMs) + "_tone" + std::to_string(r.toneMs) +
                                  (r.noiseDbm0 > -40 ? "_noisy" : "");
                         });

// The other end of the timing table: tones shorter than about 23 ms are not key presses.
TEST(DtmfDropout, TonesOf20msRegisterNothing) {
  Signal s;
  s.Silence(30).Digits({.keys = std::string(kAllKeys), .onMs = 20, .offMs = 60}).AddNoise(-60, 2);
  EXPECT_EQ(Decode(s), "");
}

}  // namespace
}  // namespace quorvel::test
