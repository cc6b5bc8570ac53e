#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/quorvel/dsp/Level.h"
#include "platform/quorvel/dsp/SilenceDetector.h"
#include "tests/quorvel/board/TestAudio.h"

namespace quorvel {
namespace {

using test::Join;
using test::Noise;
using test::Samples;
using test::Silence;
using test::Tone;

TEST(FrameLevel, MeasuresDbm0) {
  struct Case {
    std::string what;
    Samples frame;
    double level;
    double tolerance;
  } cases[] = {
      {"1 kHz sine at 0 dBm0", Tone(1000, 0, 10), 0.0, 0.02},
      {"1 kHz sine at -20 dBm0", Tone(1000, -20, 10), -20.0, 0.02},
      {"400 Hz sine at -36 dBm0", Tone(400, -36, 10), -36.0, 0.05},
      {"noise at -60 dBm0", Noise(-60, 10), -60.0, 1.5},
      {"zeros", Silence(10), kLevelFloorDbm0, 0.0},
      {"full-scale square wave (no overflow)", Samples(kFrameSamples, 32767),
       20 * std::log10(32767 / (kZeroDbm0Peak / std::sqrt(2.0))), 0.01},
  };
  for (const auto &c : cases) {
    const FrameView frame(c.frame.data(), kFrameSamples);
    EXPECT_NEAR(FrameLevelDbm0(frame), c.level, c.tolerance) << c.what;
  }
}

// A line as a list of stretches of constant level, fed to a detector frame by frame.
struct Stretch {
  double level;
  int ms;
};

struct Report {
  std::int64_t atMs;  // the end of the frame whose level completed the condition
  int state;
  friend bool operator==(const Report &, const Report &) = default;
};

void PrintTo(const Report &r, std::ostream *os) {
  *os << "{" << r.atMs << " ms, State " << r.state << "}";
}

std::vector<Report> Feed(SilenceDetector &d, const std::vector<Stretch> &line, std::int64_t startMs = 0) {
  std::vector<Report> reports;
  std::int64_t t = startMs;
  for (const auto &s : line) {
    for (int ms = 0; ms < s.ms; ms += kFrameMs) {
      t += kFrameMs;
      if (auto state = d.Process(s.level, kFrameMs)) reports.push_back({t, *state});
    }
  }
  return reports;
}

constexpr double kAudio = -20;  // speech, well above the threshold
constexpr double kQuiet = -60;  // line noise, well below it
constexpr double kThreshold = -36;

struct ModeCase {
  std::string what;
  std::int32_t timeMs;
  int mode;
  std::vector<Stretch> line;
  std::vector<Report> expected;
};

void PrintTo(const ModeCase &c, std::ostream *os) {
  *os << c.what;
}

class SilenceModes : public testing::TestWithParam<ModeCase> {};

TEST_P(SilenceModes, ReportOncePerChangeAtTheArmedTime) {
  const ModeCase &c = GetParam();
  SilenceDetector d;
  d.SetThreshold(kThreshold);
  d.Arm(c.timeMs, c.mode);
  EXPECT_EQ(Feed(d, c.line), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SilenceModes,
    testing::Values(
        ModeCase{"idle monitoring reports the first frame of audio",
                 10,
                 10,
                 {{kQuiet, 100}, {kAudio, 500}},
                 {{110, 0}}},
        ModeCase{"audio reported again after a frame of silence",
                 10,
                 10,
                 {{kAudio, 50}, {kQuiet, 10}, {kAudio, 50}},
                 {{10, 0}, {70, 0}}},
        ModeCase{"audio mode ignores silence", 10, 10, {{kQuiet, 5000}}, {}},
        ModeCase{"an armed time between frames takes the frame that completes it",
                 25,
                 10,
                 {{kQuiet, 40}, {kAudio, 100}},
                 {{70, 0}}},
        ModeCase{"end of call: silence after the armed time",
                 8000,
                 1,
                 {{kAudio, 500}, {kQuiet, 9000}},
                 {{8500, 1}}},
        ModeCase{"a silent line at arming counts from the arming", 8000, 1, {{kQuiet, 8000}}, {{8000, 1}}},
        ModeCase{"one frame of audio restarts the count",
                 8000,
                 1,
                 {{kQuiet, 5000}, {kAudio, 10}, {kQuiet, 8000}},
                 {{13010, 1}}},
        ModeCase{"a long silence is reported once", 8000, 1, {{kQuiet, 30000}}, {{8000, 1}}},
        ModeCase{"silence again after audio is reported again",
                 1000,
                 1,
                 {{kQuiet, 1500}, {kAudio, 200}, {kQuiet, 1500}},
                 {{1000, 1}, {2700, 1}}},
        ModeCase{"silence mode ignores audio", 1000, 1, {{kAudio, 5000}}, {}},
        ModeCase{"both: alternate reports",
                 100,
                 11,
                 {{kAudio, 200}, {kQuiet, 300}, {kAudio, 150}},
                 {{100, 0}, {300, 1}, {600, 0}}},
        ModeCase{"both: a short burst between silences reports nothing",
                 100,
                 11,
                 {{kQuiet, 200}, {kAudio, 50}, {kQuiet, 500}},
                 {{100, 1}}},
        ModeCase{"both: the same condition twice needs the other reported between",
                 100,
                 11,
                 {{kAudio, 150}, {kQuiet, 50}, {kAudio, 300}},
                 {{100, 0}}}),
    [](const auto &test) { return "case" + std::to_string(test.index); });

TEST(SilenceDetector, RearmingRestartsTheCount) {
  SilenceDetector d;
  d.SetThreshold(kThreshold);
  d.Arm(8000, 1);
  EXPECT_TRUE(Feed(d, {{kQuiet, 5000}}).empty());
  d.Arm(8000, 1);  // re-armed 5 s into the silence: 8 s more
  EXPECT_EQ(Feed(d, {{kQuiet, 9000}}, 5000), (std::vector<Report>{{13000, 1}}));

  // After a report, arming again allows the same condition to be reported at once.
  d.Arm(10, 10);
  EXPECT_EQ(Feed(d, {{kAudio, 30}}), (std::vector<Report>{{10, 0}}));
  d.Arm(10, 10);
  EXPECT_EQ(Feed(d, {{kAudio, 30}}), (std::vector<Report>{{10, 0}}));

  d.Disarm();
  EXPECT_TRUE(Feed(d, {{kAudio, 100}, {kQuiet, 100}}).empty());
}

// The threshold against frames measured from real signals: at, just above and just below their level.
TEST(SilenceDetector, ThresholdAgainstMeasuredLevels) {
  struct Case {
    std::string what;
    Samples signal;
    int threshold;
    bool audio;
  } cases[] = {
      {"speech level at the default threshold", Tone(1000, -20, 200), -36, true},
      {"speech level 1 dB above the threshold", Tone(1000, -20, 200), -21, true},
      {"speech level 1 dB below the threshold", Tone(1000, -20, 200), -19, false},
      {"a tone 0.5 dB above", Tone(400, -35.5, 200), -36, true},
      {"a tone 0.5 dB below", Tone(400, -36.5, 200), -36, false},
      {"line noise", Noise(-60, 200), -36, false},
      {"ring signal (25 Hz, -10 dBm0)", Tone(25, -10, 200), -36, true},
  };
  for (const auto &c : cases) {
    SilenceDetector audio, silence;
    for (SilenceDetector *d : {&audio, &silence}) d->SetThreshold(c.threshold);
    audio.Arm(10, SilenceDetector::kReportAudio);
    silence.Arm(10, SilenceDetector::kReportSilence);
    bool heardAudio = false, heardSilence = false;
    for (std::size_t i = 0; i + kFrameSamples <= c.signal.size(); i += kFrameSamples) {
      const double level = FrameLevelDbm0(FrameView(c.signal.data() + i, kFrameSamples));
      heardAudio |= audio.Process(level, kFrameMs).has_value();
      heardSilence |= silence.Process(level, kFrameMs).has_value();
    }
    EXPECT_EQ(heardAudio, c.audio) << c.what;
    EXPECT_EQ(heardSilence, !c.audio) << c.what;
  }
}

// A frame's energy decides as its level would, at every energy near each threshold (where the two
// comparisons could part), across thresholds changed between frames and other frame lengths.
TEST(SilenceDetector, EnergyDecidesAsTheLevel) {
  const auto isAudio = [](SilenceDetector &d, std::int64_t energy, std::size_t samples) {
    d.Arm(10, SilenceDetector::kReportAudio);
    return d.ProcessEnergy(energy, samples, kFrameMs).has_value();
  };
  for (const double threshold : {-100.0, -90.5, -70.0, -55.0, -36.0, -35.9, -20.0, 0.0, 3.0, 3.2}) {
    for (const std::size_t samples : {std::size_t{1}, std::size_t{80}, std::size_t{160}}) {
      SilenceDetector d;
      d.SetThreshold(threshold);
      // The least energy whose level reaches the threshold, and every energy a little either side.
      const double exact = Dbm0ToMeanSquare(threshold) * static_cast<double>(samples);
      const auto at = static_cast<std::int64_t>(std::ceil(exact));
      for (std::int64_t energy = std::max<std::int64_t>(0, at - 40); energy <= at + 40; ++energy)
        ASSERT_EQ(isAudio(d, energy, samples), LevelDbm0(energy, samples) >= threshold)
            << threshold << " dBm0, " << samples << " samples, energy " << energy;
      for (const std::int64_t energy : {std::int64_t{0}, at / 2, at * 2, std::int64_t{32768} * 32768 * 80})
        EXPECT_EQ(isAudio(d, energy, samples), LevelDbm0(energy, samples) >= threshold)
            << threshold << " dBm0, " << samples << " samples, energy " << energy;
    }
  }
}

TEST(SilenceDetector, ModesOutsideTheSetAreRefused) {
  for (int mode : {1, 10, 11}) EXPECT_TRUE(SilenceDetector::IsValidMode(mode)) << mode;
  for (int mode : {-1, 0, 2, 4, 9, 12, 100}) EXPECT_FALSE(SilenceDetector::IsValidMode(mode)) << mode;
}

}  // namespace
}  // namespace quorvel
