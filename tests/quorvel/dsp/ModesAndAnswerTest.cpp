// What each call-progress mode reports, answer detection with its answer types, the call-progress timeout,
// and the listener's life cycle.
#include <gtest/gtest.h>

#include <set>

#include "platform/quorvel/board/EventIds.h"
#include "platform/quorvel/dsp/Recognition.h"
#include "platform/quorvel/dsp/Signatures.h"
#include "tests/quorvel/dsp/Signals.h"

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

std::set<int> IdsOf(const std::vector<LineEvent> &events) {
  std::set<int> ids;
  for (const auto &e : events) ids.insert(e.id);
  return ids;
}

struct ModeCase {
  int mode;
  std::set<int> reported;
};

class CallProgressMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CallProgressMode, ReportsItsEventsAndNothingElse) {
  Harness h(0);
  const bool accepted = h.listener.EnableCallProgress(GetParam().mode);
  EXPECT_EQ(accepted, LineListener::IsSupportedMode(GetParam().mode));
  EXPECT_EQ(IdsOf(h.Run(EverySignal())), GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CallProgressMode,
    ::testing::Values(ModeCase{kCallProgressIdle,
                               {events::kDialToneDetected, events::kCalling, events::kBusyDetected,
                                events::kFaxDetected, events::kRingDetected, events::kDigitDetected}},
                      ModeCase{kCallProgressInCall,
                               {events::kBusyDetected, events::kFaxDetected, events::kRingDetected,
                                events::kDigitDetected}},
                      // Refused modes leave call progress disabled: digits only.
                      ModeCase{0, {events::kDigitDetected}}, ModeCase{2, {events::kDigitDetected}},
                      ModeCase{3, {events::kDigitDetected}}, ModeCase{5, {events::kDigitDetected}},
                      ModeCase{-1, {events::kDigitDetected}}));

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
  EXPECT_EQ(IdsOf(events), std::set<int>{events::kDigitDetected});

  events.clear();
  listener.EnableCallProgress(kCallProgressIdle);
  listener.DestroyCallProgress();
  EXPECT_FALSE(listener.HasCallProgress());
  EXPECT_EQ(listener.CallProgressMode(), 0);
  Listen(listener, EverySignal().Samples());
  EXPECT_EQ(IdsOf(events), std::set<int>{events::kDigitDetected});
}

TEST(CallProgressLifecycle, ReportsAnOccurrenceOnlyIfRecognisedWhileItsModeIsOn) {
  // A dial tone recognised in mode 4 is not reported when mode 1 comes on during it; a fresh one is.
  Harness h(kCallProgressInCall);
  Signal first;
  first.Silence(300).Tone(425, -15, 2000);
  EXPECT_TRUE(h.Run(first).empty());
  h.listener.DisableCallProgress();
  h.listener.EnableCallProgress(kCallProgressIdle);
  Signal rest;
  rest.Tone(425, -15, 3000).Silence(10000).Tone(425, -15, 2000);
  const auto events = h.Run(rest, first.Ms());
  ASSERT_EQ(events.size(), 1u) << Describe(events);
  EXPECT_EQ(events[0].id, events::kDialToneDetected);
  EXPECT_NEAR(static_cast<double>(events[0].atMs), first.Ms() + 13000.0 + kDialToneRecognitionMs, 30.0);
}

TEST(CallProgressLifecycle, ReArmingInTheSameModeDoesNotRepeatAnOngoingOccurrence) {
  // The recorder disables and enables call progress on each busy report; the busy goes on.
  Harness h(kCallProgressIdle);
  Signal busy;
  busy.Silence(300).Cadence(425, -15, {250, 250}, 1000);
  ASSERT_EQ(OnlyId(h.Run(busy), events::kBusyDetected).size(), 1u);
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
  EXPECT_EQ(events[0].id, events::kDialToneDetected);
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
    EXPECT_EQ(odd.events[i].id, expected[i].id);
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
  const auto answers = OnlyId(h.Run(s), events::kAnswerDetected);
  ASSERT_EQ(answers.size(), 1u) << Describe(answers);
  EXPECT_EQ(answers[0].arg, GetParam().type);
  EXPECT_NEAR(static_cast<double>(answers[0].atMs - voiceAt), kAnswerRecognitionMs, 60.0);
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
    [](const auto &info) { return std::string(info.param.name); });

TEST(AnswerDetection, ReportsAFaxAnswerToneAsAnAnswer) {
  Harness h(kCallProgressInCall, true);
  Signal s;
  s.Silence(300).Cadence(425, -15, {1000, 4000}, 6000).Tone(2100, -15, 3300).Silence(500);
  const auto events = h.Run(s);
  const auto answers = OnlyId(events, events::kAnswerDetected);
  ASSERT_EQ(answers.size(), 1u) << Describe(events);
  EXPECT_EQ(answers[0].arg, kAnswerFaxTone);
  EXPECT_EQ(OnlyId(events, events::kFaxDetected).size(), 1u) << Describe(events);
}

TEST(AnswerDetection, TakesNoToneNoiseRingOrDigitForVoice) {
  Harness h(kCallProgressIdle, true);
  Signal s;
  s.Silence(300).Tone(425, -15, 3000).Digits({.keys = "0123456789*#", .onMs = 70, .offMs = 70});
  s.Cadence(425, -15, {1000, 4000}, 15000).Cadence(425, -15, {250, 250}, 5000);
  s.Cadence(425, -15, {750, 250, 250, 250}, 5000).Cadence(1100, -15, {500, 3000}, 7000);
  s.Tone(1000, -10, 3000).DualTone(350, -15, 440, -15, 3000).Ring(25, 3.14, 1000, 4000, 2, 20000);
  s.Ring(25, -10, 1000, 4000, 2).AddNoise(-45, 6);
  EXPECT_TRUE(OnlyId(h.Run(s), events::kAnswerDetected).empty());
}

TEST(AnswerDetection, IsSilentUnlessArmedAndStartsAfreshWhenArmedAgain) {
  Harness h(kCallProgressIdle, false);
  Signal talk;
  talk.Speech(3000, -20, 5, false);
  EXPECT_TRUE(OnlyId(h.Run(talk), events::kAnswerDetected).empty());
  EXPECT_FALSE(h.listener.AnswerDetectionEnabled());

  h.listener.EnableAnswerDetection();
  EXPECT_TRUE(h.listener.AnswerDetectionEnabled());
  const auto first = OnlyId(h.Run(talk, 3000), events::kAnswerDetected);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NEAR(static_cast<double>(first[0].atMs - 3000), kAnswerRecognitionMs, 60.0)
      << "voice already going on when armed counts from the arming";
  EXPECT_TRUE(OnlyId(h.Run(talk, 6000), events::kAnswerDetected).empty()) << "once per arming";

  h.listener.EnableAnswerDetection();
  EXPECT_EQ(OnlyId(h.Run(talk, 9000), events::kAnswerDetected).size(), 1u);

  h.listener.DisableAnswerDetection();
  EXPECT_TRUE(OnlyId(h.Run(talk, 12000), events::kAnswerDetected).empty());
}

TEST(AnswerDetection, NeedsVoiceAboveItsLevel) {
  for (const double level : {-30.0, -45.0}) {
    SCOPED_TRACE(level);
    Harness h(0, true);
    Signal s;
    s.Speech(3000, level, 9, false).AddNoise(-65, 1);
    EXPECT_EQ(OnlyId(h.Run(s), events::kAnswerDetected).size(), level >= kVoiceMinDbm0 ? 1u : 0u);
  }
}

// The call-progress timeout.
Signal DialThen(const std::function<void(Signal &)> &after) {
  Signal s;
  s.Silence(300).Tone(425, -15, 2000).Digits({.keys = "33334444", .onMs = 70, .offMs = 70});
  after(s);
  return s.AddNoise(-60, 12);
}

TEST(CallProgressTimeout, FollowsDiallingThatNothingAnswers) {
  Harness h(kCallProgressIdle);
  const auto s = DialThen([](Signal &s) { s.Silence(25000); });
  const auto events = h.Run(s);
  const auto timeouts = OnlyId(events, events::kCallProgressTimeout);
  ASSERT_EQ(timeouts.size(), 1u) << Describe(events);
  const auto digits = OnlyId(events, events::kDigitDetected);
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
    EXPECT_TRUE(OnlyId(h.Run(DialThen(after)), events::kCallProgressTimeout).empty());
  }
}

TEST(CallProgressTimeout, BelongsToTheIdleModeAndNeedsADialTone) {
  {
    Harness h(kCallProgressInCall);
    EXPECT_TRUE(
        OnlyId(h.Run(DialThen([](Signal &s) { s.Silence(25000); })), events::kCallProgressTimeout).empty());
  }
  {
    Harness h(kCallProgressIdle);
    Signal s;
    s.Silence(300).Digits({.keys = "A123C", .onMs = 70, .offMs = 70}).Silence(25000);
    EXPECT_TRUE(OnlyId(h.Run(s), events::kCallProgressTimeout).empty()) << "caller id on an idle line";
  }
}

}  // namespace
}  // namespace quorvel::test
