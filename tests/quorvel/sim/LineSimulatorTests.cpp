// The line simulator: the audio agrees with the ground truth, the calls are laid out as described,
// the same seed renders the same samples, and the demo traffic goes on with every kind of call.
#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>
#include <map>
#include <set>

#include <spandsp.h>

#include "platform/quorvel/sim/LineSimulator.h"
#include "tests/support/LineAudio.h"

namespace quorvel::sim {

// Declared in the namespace of the segment type, outside the unnamed one below, because googletest
// finds PrintTo through argument-dependent lookup. Failed comparisons then print a segment as its
// truth line instead of raw bytes.
void PrintTo(const TruthSegment &segment, std::ostream *out) {
  *out << FormatTruthLine(segment);
}

namespace {

using test::Dbm0;
using test::Dbov;
using test::ShareAt;

// The counts, times and numbers expected by the SimulatedScenario tests follow from this text, so
// an edit here has to be carried into them: nine calls, rings of 3 + 2 + 1, four talks of 35, 30,
// 50 and 8 s. The calls stand far enough apart that none delays the next, which keeps their start
// times exact.
constexpr const char *kScenario = R"(
at 2   incoming  callerid=11987654321 rings=3 talk=35
at 60  outgoing  dial=5551234 ringback=2 talk=30 hangup=near
at 120 unanswered dial=5550000 ringback=3
at 150 busy       dial=5559999 tone=4
at 165 congestion dial=5559998 tone=4
at 180 fax        incoming rings=2 duration=12
at 210 fax        outgoing dial=5553333 ringback=1 duration=10
at 240 outgoing  dial=5551111 talk=50 second=5552222@20
at 310 incoming  callerid=unavailable cid=before rings=1 talk=8
)";

struct Rendered {
  std::vector<Sample> audio;
  std::vector<TruthSegment> truth;
};

// Renders a scenario to its end and keeps the samples together with the truth. The loop stops at
// Ended(), so the text must describe a line that ends. A text that does not parse is reported with
// EXPECT and gives an empty result, since ASSERT cannot be used in a function that returns a
// value.
Rendered Render(std::string_view text, std::uint32_t seed, std::size_t chunk = kFrameSamples) {
  std::string error;
  auto scenario = ParseScenario(text, &error);
  EXPECT_TRUE(scenario) << error;
  if (!scenario) return {};
  LineSimulator line(std::move(*scenario), seed);
  Rendered out;
  std::vector<Sample> buffer(chunk);
  // Whole chunks are appended, so the audio can be longer than the line by up to one chunk less a
  // sample.
  while (!line.Ended()) {
    line.Render(buffer);
    out.audio.insert(out.audio.end(), buffer.begin(), buffer.end());
  }
  out.truth = line.GroundTruth();
  return out;
}

// Turns milliseconds into sample positions at 8 samples to the millisecond: 2000 to 3000 ms is
// samples 16000 to 24000. Both ends are clamped to the audio, so a segment reaching past it gives
// a shorter or empty span. The end must not lie before the start, as the unsigned length would
// wrap. The span borrows from the vector, which has to outlive it.
std::span<const Sample> Slice(const std::vector<Sample> &audio, std::int64_t fromMs, std::int64_t toMs) {
  const auto from = static_cast<std::size_t>(
      std::clamp<std::int64_t>(fromMs * 8, 0, static_cast<std::int64_t>(audio.size())));
  const auto to = static_cast<std::size_t>(
      std::clamp<std::int64_t>(toMs * 8, 0, static_cast<std::int64_t>(audio.size())));
  return std::span(audio).subspan(from, to - from);
}

// Copies the segments whose kind matches exactly, so "dial" does not bring in "dialtone". They
// keep the order of the truth, which the callers rely on when they index the result.
std::vector<TruthSegment> OfKind(const std::vector<TruthSegment> &truth, std::string_view kind) {
  std::vector<TruthSegment> found;
  for (const auto &s : truth)
    if (s.kind == kind) found.push_back(s);
  return found;
}

// The digits spandsp's DTMF receiver, the one the board's detectors are built on, hears in the audio.
std::string HeardDigits(const std::vector<Sample> &audio) {
  std::string heard;
  // With a null state the library allocates one, which is released below. The callback gets the
  // address of the string as its user pointer and may be handed several digits at once, so it
  // appends by length.
  dtmf_rx_state_t *rx = dtmf_rx_init(
      nullptr,
      [](void *user, const char *digits, int len) {
        static_cast<std::string *>(user)->append(digits, static_cast<std::size_t>(len));
      },
      &heard);
  for (std::size_t i = 0; i < audio.size(); i += kFrameSamples)
    dtmf_rx(rx, audio.data() + i, static_cast<int>(std::min<std::size_t>(kFrameSamples, audio.size() - i)));
  dtmf_rx_free(rx);
  return heard;
}

// The scenario is more than five minutes of audio, so it is rendered once with seed 7 and shared
// by the tests of this suite. They reach it through const references, which keeps one test from
// changing what another sees.
class SimulatedScenario : public testing::Test {
 protected:
  static void SetUpTestSuite() { rendered_ = new Rendered(Render(kScenario, 7)); }
  static void TearDownTestSuite() {
    delete rendered_;
    rendered_ = nullptr;
  }
  static const std::vector<Sample> &Audio() { return rendered_->audio; }
  static const std::vector<TruthSegment> &Truth() { return rendered_->truth; }
  static Rendered *rendered_;
};
// Filled by SetUpTestSuite before the first test of the suite and cleared after the last, so
// Audio() and Truth() may be called only between the two.
Rendered *SimulatedScenario::rendered_ = nullptr;

// Every tone the truth names is on the line at its frequency and level; cadenced tones are measured on
// their first burst.
TEST_F(SimulatedScenario, TonesSoundAtTheirFrequencyAndLevel) {
  struct ToneKind {
    const char *kind;
    double hz;
    std::int64_t burstMs;  // 0: the whole segment
    // Exclusive bounds around the expected level: 4 dB to either side for the call progress tones,
    // such as -17 to -9 around -13 for the dial tone, and 3 dB for the two fax tones.
    double minDbm0, maxDbm0;
  };
  const ToneKind kinds[] = {
      {"dialtone", 425, 0, -17, -9},      {"ringback", 425, 0, -21, -13}, {"busy", 425, 250, -19, -11},
      {"congestion", 425, 750, -19, -11}, {"cng", 1100, 0, -15, -9},      {"ced", 2100, 0, -15, -9},
  };
  for (const auto &tone : kinds) {
    const auto segments = OfKind(Truth(), tone.kind);
    // Without this check a kind missing from the truth would pass, as the loop below would have
    // nothing to measure.
    ASSERT_FALSE(segments.empty()) << tone.kind;
    for (const auto &s : segments) {
      // Measuring a whole cadenced segment would average in its silent gaps; for busy, half on and
      // half off, that reads about 3 dB too low. The first 250 or 750 ms hold the tone alone.
      const auto burst = Slice(Audio(), s.startMs, tone.burstMs ? s.startMs + tone.burstMs : s.endMs);
      EXPECT_GT(ShareAt(burst, tone.hz), 0.95) << tone.kind << " at " << s.startMs;
      EXPECT_GT(Dbm0(burst), tone.minDbm0) << tone.kind << " at " << s.startMs;
      EXPECT_LT(Dbm0(burst), tone.maxDbm0) << tone.kind << " at " << s.startMs;
    }
  }
}

TEST_F(SimulatedScenario, BusyAndCongestionFollowTheirCadence) {
  struct Cadence {
    const char *kind;
    std::vector<int> ms;  // on, off, ...
  };
  const Cadence cadences[] = {{"busy", {250, 250}}, {"congestion", {750, 250, 250, 250}}};
  for (const auto &c : cadences) {
    for (const auto &s : OfKind(Truth(), c.kind)) {
      std::int64_t t = s.startMs;
      // Walks the cadence step by step and stops before a step that would run past the segment, so
      // a burst cut short is not measured. For congestion the steps begin at 0, 750, 1000 and 1250
      // ms, and the pattern starts again at 1500.
      for (std::size_t i = 0; t + c.ms[i % c.ms.size()] <= s.endMs; t += c.ms[i % c.ms.size()], ++i) {
        // Measured inside each step, away from its edges.
        const auto part = Slice(Audio(), t + 20, t + c.ms[i % c.ms.size()] - 20);
        // Even steps are sound and odd ones silence. This holds across repeats because both
        // patterns have an even number of steps; an odd number would swap the two on the second
        // round.
        if (i % 2 == 0)
          EXPECT_GT(Dbov(part), -36) << c.kind << " on at " << t;
        else
          EXPECT_LT(Dbov(part), -50) << c.kind << " off at " << t;
      }
    }
  }
}

TEST_F(SimulatedScenario, RingsAreStrongLowTonesWithHarmonics) {
  const auto rings = OfKind(Truth(), "ring");
  // Three rings for the call at 2 s, two for the incoming fax at 180 s and one for the call at 310
  // s.
  ASSERT_EQ(rings.size(), 3u + 2 + 1);
  for (const auto &s : rings) {
    EXPECT_EQ(s.endMs - s.startMs, 1000);
    const auto ring = Slice(Audio(), s.startMs, s.endMs);
    EXPECT_GT(ShareAt(ring, 25), 0.9) << s.startMs;
    // 75 Hz is three times the ring's 25 Hz. A pure sine would have next to nothing there, so a
    // small share is enough to show the clipping.
    EXPECT_GT(ShareAt(ring, 75), 0.001) << "soft clipping leaves a third harmonic, at " << s.startMs;
    EXPECT_NEAR(Dbm0(ring), -10, 1.5) << s.startMs;
  }
}

TEST_F(SimulatedScenario, DtmfDigitsCarryTheirTwoFrequencies) {
  // The standard keypad grid: the first frequency is that of the key's row, the second that of its
  // column.
  static const std::map<char, std::pair<int, int>> kPairs = {
      {'1', {697, 1209}}, {'2', {697, 1336}}, {'3', {697, 1477}}, {'A', {697, 1633}},
      {'4', {770, 1209}}, {'5', {770, 1336}}, {'6', {770, 1477}}, {'B', {770, 1633}},
      {'7', {852, 1209}}, {'8', {852, 1336}}, {'9', {852, 1477}}, {'C', {852, 1633}},
      {'*', {941, 1209}}, {'0', {941, 1336}}, {'#', {941, 1477}}, {'D', {941, 1633}},
  };
  const auto digits = OfKind(Truth(), "dtmf");
  ASSERT_FALSE(digits.empty());
  for (const auto &s : digits) {
    // A dtmf segment stands for one key, so its details are a single character. The lookup below
    // reads that character and throws for one that is not on the keypad.
    ASSERT_EQ(s.details.size(), 1u);
    const auto [low, high] = kPairs.at(s.details[0]);
    const auto tone = Slice(Audio(), s.startMs, s.endMs);
    EXPECT_GT(ShareAt(tone, low) + ShareAt(tone, high), 0.9) << s.details << " at " << s.startMs;
    // Two equal tones together are 3 dB stronger than one, so the pair is expected between -7 and
    // -3 dBm0, and the bounds leave 1 dB on either side.
    EXPECT_GT(Dbm0(tone), -8) << s.details << " at " << s.startMs;  // two tones of -6 to -10 dBm0 each
    EXPECT_LT(Dbm0(tone), -2) << s.details << " at " << s.startMs;
  }
}

// A detector of the library the board's detectors are built on hears exactly the digits of the truth,
// and nothing in speech, tones or fax is taken for a digit.
TEST_F(SimulatedScenario, ADtmfReceiverHearsExactlyTheDigitsPlayed) {
  // Joined in the order of the truth and compared with what the receiver reports in order of time,
  // so a missed, extra or swapped digit fails alike. The digits of the caller ids are among them.
  std::string played;
  for (const auto &s : OfKind(Truth(), "dtmf")) played += s.details;
  EXPECT_EQ(HeardDigits(Audio()), played);
}

TEST_F(SimulatedScenario, SpeechIsAboveAndTheIdleLineBelowMinus36Dbov) {
  const auto speech = OfKind(Truth(), "speech");
  ASSERT_GT(speech.size(), 20u);
  for (const auto &s : speech) EXPECT_GT(Dbov(Slice(Audio(), s.startMs, s.endMs)), -36) << s.startMs;
  const auto idle = OfKind(Truth(), "idle");
  // Nine calls leave eight gaps between them, and the quiet stretch after the last makes nine.
  ASSERT_GE(idle.size(), 9u);
  for (const auto &s : idle) {
    const double level = Dbov(Slice(Audio(), s.startMs, s.endMs));
    EXPECT_LT(level, -60) << s.startMs;
    EXPECT_GT(level, -75) << "line noise, not digital silence, at " << s.startMs;
  }
  for (const auto &s : OfKind(Truth(), "modem"))
    EXPECT_GT(Dbov(Slice(Audio(), s.startMs, s.endMs)), -36) << s.startMs;
}

// The gaps of a conversation stay well below the recorder's 8 s of silence, and the talk lasts as long
// as the scenario says.
TEST_F(SimulatedScenario, ConversationsHaveShortPausesAndTheirLength) {
  const auto talks = OfKind(Truth(), "talk");
  // The talk= values of the four conversations in scenario order. The unanswered, busy, congestion
  // and fax calls contribute no talk segment.
  const std::vector<std::int64_t> expectedMs = {35000, 30000, 50000, 8000};
  ASSERT_EQ(talks.size(), expectedMs.size());
  for (std::size_t i = 0; i < talks.size(); ++i) {
    EXPECT_EQ(talks[i].endMs - talks[i].startMs, expectedMs[i]);
    // The stretches of sound within one talk. Dialling counts as sound, or the second number in
    // the 50 s talk would look like a long pause. Requiring a segment to lie inside the talk
    // leaves out numbers dialled before the answer.
    std::vector<std::pair<std::int64_t, std::int64_t>> sound;
    for (const auto &s : Truth())
      if ((s.kind == "speech" || s.kind == "dial") && s.startMs >= talks[i].startMs &&
          s.endMs <= talks[i].endMs)
        sound.emplace_back(s.startMs, s.endMs);
    // Sorted by start so that neighbours in the list are neighbours in time, which the overlap and
    // pause checks below depend on.
    std::sort(sound.begin(), sound.end());
    ASSERT_FALSE(sound.empty());
    EXPECT_LT(sound.front().first - talks[i].startMs, 1000);
    for (std::size_t k = 1; k < sound.size(); ++k) {
      EXPECT_GE(sound[k].first, sound[k - 1].second) << "speech overlaps at " << sound[k].first;
      EXPECT_LT(sound[k].first - sound[k - 1].second, 4000) << "a long pause at " << sound[k - 1].second;
    }
  }
}

TEST_F(SimulatedScenario, CallsAreLaidOutInOrderAsDescribed) {
  const auto calls = OfKind(Truth(), "call");
  ASSERT_EQ(calls.size(), 9u);
  const char *kinds[] = {"incoming",     "outgoing",     "unanswered", "busy",    "congestion",
                         "fax incoming", "fax outgoing", "outgoing",   "incoming"};
  const std::int64_t starts[] = {2000, 60000, 120000, 150000, 165000, 180000, 210000, 240000, 310000};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // rfind from position 0 can match only at the very start, so this asks whether the details
    // begin with the kind; the call's options may follow it.
    EXPECT_EQ(calls[i].details.rfind(kinds[i], 0), 0u) << calls[i].details;
    EXPECT_EQ(calls[i].startMs, starts[i]);
    if (i > 0) {
      EXPECT_GT(calls[i].startMs, calls[i - 1].endMs);
    }
  }
  // Every other segment lies within a call, or is the idle line between them.
  for (const auto &s : Truth()) {
    if (s.kind == "call" || s.kind == "idle") continue;
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const TruthSegment &c) {
      return s.startMs >= c.startMs && s.endMs <= c.endMs;
    })) << FormatTruthLine(s);
  }

  // Finds the first matching segment in truth order that starts at or after from, in milliseconds.
  // Empty details match whatever the segment holds, and from skips earlier calls: ring "1" from
  // 310000 is the last call's ring, not the one at 2 s. When nothing matches, the failure is
  // recorded and an empty segment returned, so the remaining checks still run.
  auto first = [&](std::string_view kind, std::string_view details, std::int64_t from = 0) {
    for (const auto &s : Truth())
      if (s.kind == kind && (details.empty() || s.details == details) && s.startMs >= from) return s;
    ADD_FAILURE() << "no " << kind << " " << details << " after " << from;
    return TruthSegment{};
  };
  // Incoming: the caller id between the first two rings, the answer after the last.
  const auto cid = first("callerid", "A11987654321C");
  // Ring segments carry their number within the call as details. With no start time given, these
  // lookups land on the first call, which has three rings.
  EXPECT_GT(cid.startMs, first("ring", "1").endMs);
  EXPECT_LT(cid.endMs, first("ring", "2").startMs);
  EXPECT_GT(first("answer", "").startMs, first("ring", "3").endMs);
  // A withheld number before the only ring.
  EXPECT_LT(first("callerid", "B00C").endMs, first("ring", "1", 310000).startMs);
  // Outgoing: dial tone, the number, ringback, the answer; the near end hangs up without a busy tone.
  const auto dialtone = first("dialtone", "", 60000);
  const auto dial = first("dial", "5551234");
  EXPECT_EQ(dialtone.startMs, 60000);
  EXPECT_GE(dialtone.endMs - dialtone.startMs, 1000);
  EXPECT_LE(dialtone.endMs - dialtone.startMs, 3000);
  EXPECT_GT(dial.startMs, dialtone.endMs);
  EXPECT_GT(first("ringback", "1", 60000).startMs, dial.endMs);
  const auto hangup = first("hangup", "", 60000);
  EXPECT_EQ(hangup.details, "near");
  // A busy tone for the busy call, and one after each far-end hang-up.
  std::size_t farHangups = 0, busyAfterHangup = 0, busyCalls = 0;
  // Each comparison adds 0 or 1. The details tell the busy tones apart: "hangup" for one that
  // follows a far-end hang-up, empty for the tone of a busy call.
  for (const auto &s : Truth()) {
    farHangups += s.kind == "hangup" && s.details == "far";
    busyAfterHangup += s.kind == "busy" && s.details == "hangup";
    busyCalls += s.kind == "busy" && s.details.empty();
  }
  // Four calls hold a conversation, and the one at 60 s asks for hangup=near, which leaves three.
  EXPECT_EQ(farHangups, 3u);
  EXPECT_EQ(busyAfterHangup, farHangups);
  EXPECT_EQ(busyCalls, 1u);
  // The second number is dialled 20 s into the talk of the call at 240 s.
  const auto talk = first("talk", "", 240000);
  EXPECT_NEAR(static_cast<double>(first("dial", "5552222").startMs - talk.startMs), 20000, 100);
  // Fax: CED after the answer, then the modems; the calling fax sends CNG until the CED.
  const auto ced = first("ced", "", 210000);
  for (const auto &cng : OfKind(Truth(), "cng")) EXPECT_LE(cng.endMs, ced.startMs);
  EXPECT_GE(OfKind(Truth(), "cng").size(), 2u);
  EXPECT_NEAR(static_cast<double>(ced.endMs - ced.startMs), 3300, 150);
}

// Numbers the line's side dials during the conversation, on either kind of call: each one after the
// answer, at its time or in the first pause after it, with the talk going on around it and never cut
// by the hang-up; the caller id keeps its place, and a DTMF receiver hears every digit in order.
struct SecondNumberCase {
  // Becomes part of the test's name, so it must be unique among the cases and made of characters
  // googletest accepts there, such as letters and digits.
  const char *name;
  const char *scenario;  // one call starting at 1 s
  const char *callerId;  // the callerid segment, "" for none
  bool cidBefore;        // before the first ring, else between the first two
  std::vector<std::pair<std::string, std::int64_t>> dialled;  // in the order dialled, ms after the answer
  // Every digit on the line from start to end, including those before the answer: the caller id,
  // or the number the outgoing call dials. The Outgoing case gives 5551234 and then 9.
  const char *heard;
};

// Can stay in the unnamed namespace because the case type is declared there too, so googletest's
// lookup reaches it.
void PrintTo(const SecondNumberCase &c, std::ostream *os) {
  *os << c.name;
}

class SecondNumbers : public testing::TestWithParam<SecondNumberCase> {};

TEST_P(SecondNumbers, AreDialledDuringTheTalk) {
  const auto &c = GetParam();
  // The speech differs with the seed, so a number comes due at different points of the talk,
  // inside a phrase or in a pause.
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto r = Render(c.scenario, seed);
    const auto answers = OfKind(r.truth, "answer");
    const auto talks = OfKind(r.truth, "talk");
    const auto hangups = OfKind(r.truth, "hangup");
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(talks.size(), 1u);
    ASSERT_EQ(hangups.size(), 1u);
    const auto answer = answers[0].startMs;
    const auto &talk = talks[0];
    // The talk begins at the answer, so the times in the scenario and the offsets in the case
    // count from the same moment.
    EXPECT_EQ(talk.startMs, answer);
    EXPECT_GE(hangups[0].startMs, talk.endMs);

    if (*c.callerId) {
      const auto cids = OfKind(r.truth, "callerid");
      const auto rings = OfKind(r.truth, "ring");
      ASSERT_EQ(cids.size(), 1u);
      EXPECT_EQ(cids[0].details, c.callerId);
      // Stops here rather than reading a ring that does not exist: the branch below uses rings[1]
      // when the caller id comes between rings.
      ASSERT_GE(rings.size(), c.cidBefore ? 1u : 2u);
      if (c.cidBefore) {
        EXPECT_LT(cids[0].endMs, rings[0].startMs);
      } else {
        EXPECT_GT(cids[0].startMs, rings[0].endMs);
        EXPECT_LT(cids[0].endMs, rings[1].startMs);
      }
      EXPECT_LT(cids[0].endMs, answer);
    }

    // Starting at the answer leaves out the number an outgoing call dials to set itself up. The
    // digits collected below are filtered the same way, which also drops those of the caller id.
    std::vector<TruthSegment> dials;
    for (const auto &d : OfKind(r.truth, "dial"))
      if (d.startMs >= answer) dials.push_back(d);
    ASSERT_EQ(dials.size(), c.dialled.size());
    std::string digitsAfterAnswer, numbers;
    for (const auto &d : OfKind(r.truth, "dtmf"))
      if (d.startMs >= answer) digitsAfterAnswer += d.details;
    const auto speech = OfKind(r.truth, "speech");
    for (std::size_t i = 0; i < dials.size(); ++i) {
      const auto &[digits, atMs] = c.dialled[i];
      const auto &d = dials[i];
      numbers += digits;
      EXPECT_EQ(d.details, digits);
      EXPECT_GE(d.startMs, answer + atMs) << digits;
      // A number waits for a phrase in progress to finish. For 5552222@15 the dialling may start
      // from 15000 up to, but not including, 17600 ms after the answer.
      EXPECT_LT(d.startMs, answer + atMs + 2600) << digits << ": no later than the next pause";
      // Twenty digits due at 9.9 s do not fit into the 0.1 s left of a 10 s talk, so in that case
      // the talk has to last longer than the scenario says.
      EXPECT_LE(d.endMs, talk.endMs) << digits << " is cut by the end of the talk";
      for (const auto &s : speech)
        EXPECT_TRUE(s.endMs <= d.startMs || s.startMs >= d.endMs) << FormatTruthLine(s) << " over " << digits;
      EXPECT_TRUE(std::any_of(
          speech.begin(), speech.end(),
          [&](const TruthSegment &s) { return s.startMs >= talk.startMs && s.endMs <= d.startMs; }))
          << "no talk before " << digits;
      // Speech is expected to resume only when more than 5 s remain; a number dialled close to the
      // end may be the last thing in the talk.
      if (talk.endMs - d.endMs > 5000) {
        EXPECT_TRUE(
            std::any_of(speech.begin(), speech.end(),
                        [&](const TruthSegment &s) { return s.startMs >= d.endMs && s.endMs <= talk.endMs; }))
            << "no talk after " << digits;
      }
    }
    EXPECT_EQ(digitsAfterAnswer, numbers);

    const auto calls = OfKind(r.truth, "call");
    ASSERT_EQ(calls.size(), 1u);
    std::string error;
    // The details of a call segment are a scenario line without its time, so putting "at 1 " in
    // front must make them parse again, with the second numbers still there.
    const auto again = ParseScenario("at 1 " + calls[0].details, &error);
    ASSERT_TRUE(again) << calls[0].details << ": " << error;
    EXPECT_EQ(again->calls[0].second.size(), c.dialled.size()) << calls[0].details;

    EXPECT_EQ(HeardDigits(r.audio), c.heard);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , SecondNumbers,
    testing::Values(
        SecondNumberCase{"IncomingWithCallerId",
                         "at 1 incoming callerid=11987654321 rings=3 talk=40 second=5552222@15\n",
                         "A11987654321C",
                         false,
                         {{"5552222", 15000}},
                         "A11987654321C5552222"},
        SecondNumberCase{"IncomingSeveralInAnyOrder",
                         "at 1 incoming callerid=4133334444 cid=before rings=1 talk=45 second=1234@30 "
                         "second=*21@5 hangup=near\n",
                         "A4133334444C",
                         true,
                         {{"*21", 5000}, {"1234", 30000}},
                         "A4133334444C*211234"},
        SecondNumberCase{"IncomingJustBeforeTheEnd",
                         "at 1 incoming callerid=private rings=2 talk=10 second=12345678901234567890@9.9 "
                         "hangup=near\n",
                         "B10C",
                         false,
                         {{"12345678901234567890", 9900}},
                         "B10C12345678901234567890"},
        SecondNumberCase{"Outgoing",
                         "at 1 outgoing dial=5551234 ringback=1 talk=30 second=9@10\n",
                         "",
                         false,
                         {{"9", 10000}},
                         "55512349"}),
    [](const testing::TestParamInfo<SecondNumberCase> &test) { return std::string(test.param.name); });

// The line noise has the level asked for, and a quiet line's tilt (neighbouring samples alike: most of
// its power low in the band); lines of different seeds hiss independently.
TEST(LineNoise, HasItsLevelAndTiltAndDiffersBySeed) {
  const auto noise = [](std::uint32_t seed, double level) {
    std::vector<float> out(10 * kSampleRate);
    LineNoise(seed, level).Fill(out);
    return out;
  };
  // Averages the product of samples lag apart. One signal with itself at lag 0 gives its power, at
  // lag 1 how alike neighbours are; two signals at lag 0 show whether they are related. Both must
  // have the same length, greater than the lag.
  const auto mean = [](const std::vector<float> &a, const std::vector<float> &b, std::size_t lag) {
    double sum = 0;
    for (std::size_t i = 0; i + lag < a.size(); ++i) sum += static_cast<double>(a[i]) * b[i + lag];
    return sum / static_cast<double>(a.size() - lag);
  };
  for (const auto &[seed, level] : {std::pair{1u, -62.0}, {77u, -60.0}, {0xFFFFFFFFu, -58.0}}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << level << " dBm0");
    const auto x = noise(seed, level);
    const double power = mean(x, x, 0);
    // The ratio to the wanted power in decibels is 0 when the level is exact; 0.3 dB allows about
    // 7 % in power.
    EXPECT_NEAR(10 * std::log10(power / Dbm0ToMeanSquare(level)), 0.0, 0.3);
    // Divided by the power this is the correlation of neighbouring samples: near 0 for white
    // noise, 1 for a constant. The band in between is the tilt.
    EXPECT_GT(mean(x, x, 1) / power, 0.4);
    EXPECT_LT(mean(x, x, 1) / power, 0.8);
    // For the largest seed the unsigned addition wraps to 0, which is a valid neighbour to compare
    // with.
    const auto other = noise(seed + 1, level);
    EXPECT_LT(std::abs(mean(x, other, 0)) / power, 0.05);
  }
}

TEST(LineSimulator, TheSameSeedRendersTheSameSamples) {
  const auto a = Render(kScenario, 3);
  const auto b = Render(kScenario, 3);
  // A seed that had no effect would still satisfy the first two comparisons; rendering with
  // another one rules that out.
  const auto c = Render(kScenario, 4);
  EXPECT_TRUE(a.audio == b.audio);
  EXPECT_EQ(a.truth, b.truth);
  EXPECT_FALSE(a.audio == c.audio);
}

// Rendering in pieces of any size gives the same line as frame by frame.
TEST(LineSimulator, ChunkSizeDoesNotChangeTheLine) {
  const char *text = "at 1 incoming callerid=123 rings=2 talk=6\nat 20 busy tone=3\n";
  const auto frames = Render(text, 9);
  for (std::size_t chunk : {1u, 37u, 4000u}) {
    auto pieces = Render(text, 9, chunk);
    // Both runs stop at the first chunk boundary at or after the end, so their lengths can differ.
    // Cutting removes trailing silence, and growing adds zero samples, which is what the line
    // gives after its end.
    pieces.audio.resize(frames.audio.size());  // the last piece may run into the silence after the end
    EXPECT_TRUE(pieces.audio == frames.audio) << "chunks of " << chunk;
    EXPECT_EQ(pieces.truth, frames.truth) << "chunks of " << chunk;
  }
}

TEST(LineSimulator, ACallThatRunsLongDelaysTheNextOne) {
  const auto r = Render("at 0 incoming rings=1 talk=30\nat 10 busy tone=3\n", 1);
  const auto calls = OfKind(r.truth, "call");
  ASSERT_EQ(calls.size(), 2u);
  // The first call is still talking at 10 s, so the second starts 3 s after it ends instead of at
  // its own time.
  EXPECT_EQ(calls[1].startMs, calls[0].endMs + 3000);
  const auto idle = OfKind(r.truth, "idle");
  ASSERT_EQ(idle.size(), 2u);  // between the calls, and the 10 s after the last
  EXPECT_EQ(idle[0].startMs, calls[0].endMs);
  EXPECT_EQ(idle[1].endMs - idle[1].startMs, 10000);
}

TEST(LineSimulator, TheEndCutsTheLineAndSilenceFollows) {
  std::string error;
  auto scenario = ParseScenario("at 1 outgoing dial=123 ringback=1 talk=60\nend 20\n", &error);
  ASSERT_TRUE(scenario) << error;
  LineSimulator line(std::move(*scenario), 2);
  std::vector<Sample> frame(kFrameSamples);
  std::int64_t frames = 0;
  // The cap keeps a line that fails to end from hanging the test. A frame is 10 ms, so an end at
  // 20 s means 2000 frames.
  for (; !line.Ended() && frames < 10000; ++frames) line.Render(frame);
  EXPECT_EQ(frames, 2000);
  EXPECT_EQ(line.LengthMs(), 20000);
  line.Render(frame);
  EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](Sample s) { return s == 0; }));
  for (const auto &s : line.GroundTruth()) EXPECT_LE(s.endMs, 20000) << FormatTruthLine(s);
  const auto calls = OfKind(line.GroundTruth(), "call");
  ASSERT_EQ(calls.size(), 1u);
  // The 60 s talk would run far beyond the end. The open call and its talk are closed at 20 s, so
  // the truth does not describe sound that was not rendered.
  EXPECT_EQ(calls[0].endMs, 20000);
  ASSERT_EQ(OfKind(line.GroundTruth(), "talk").size(), 1u);
  EXPECT_EQ(OfKind(line.GroundTruth(), "talk")[0].endMs, 20000);
}

TEST(LineSimulator, GroundTruthLinesReadBack) {
  const auto r = Render("at 1 incoming callerid=4133334444 rings=2 talk=5\n", 5);
  std::string text = "# a comment\n";
  for (const auto &s : r.truth) text += FormatTruthLine(s) + "\n";
  std::string error;
  const auto back = ParseGroundTruth(text, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, r.truth);
  EXPECT_FALSE(ParseGroundTruth("10 5 ring\n", &error));
  EXPECT_EQ(error, "line 1: a segment that ends before it starts");
  EXPECT_FALSE(ParseGroundTruth("1 2 ring\nabc\n", &error));
  // Pins down the line number and leaves the wording after it open.
  EXPECT_EQ(error.rfind("line 2: ", 0), 0u);
}

// An hour of the demo traffic: it never ends, every kind of call comes up, the idle gaps are 10-60 s,
// and another seed makes other traffic.
TEST(DemoTraffic, AnHourHasEveryKindOfCall) {
  // Renders 3600 s at 100 frames a second. Demo traffic has no planned end, so the loop counts
  // frames instead of waiting for Ended(), and the length is expected to be empty.
  auto hour = [](std::uint32_t seed) {
    LineSimulator line = LineSimulator::Demo(seed);
    std::vector<Sample> frame(kFrameSamples);
    for (int i = 0; i < 3600 * 100; ++i) {
      line.Render(frame);
      EXPECT_FALSE(line.Ended());
    }
    EXPECT_EQ(line.LengthMs(), std::nullopt);
    return line.GroundTruth();
  };
  const auto truth = hour(1);
  std::set<std::string> kinds;
  std::set<std::string> signals;
  for (const auto &s : truth) {
    signals.insert(s.kind);
    if (s.kind == "call") {
      std::string kind = s.details.substr(0, s.details.find(' '));
      // A fax call needs its direction as well. The search starts at index 4, past "fax ", so the
      // cut falls at the second blank and yields "fax incoming" or "fax outgoing".
      if (kind == "fax") kind = s.details.substr(0, s.details.find(' ', 4));
      kinds.insert(kind);
      if (s.details.find("second=") != std::string::npos) kinds.insert("second number");
      if (s.details.find("answer=no") != std::string::npos) kinds.insert("missed");
      if (s.details.find("callerid=") != std::string::npos) kinds.insert("caller id");
    }
    if (s.kind == "talk" && s.endMs - s.startMs < 12000) kinds.insert("short");
    // A gap at the very start of the line is left out of the 10 to 60 s rule.
    if (s.kind == "idle" && s.startMs > 0) {
      EXPECT_GE(s.endMs - s.startMs, 10000) << s.startMs;
      EXPECT_LE(s.endMs - s.startMs, 60000) << s.startMs;
    }
  }
  for (const char *kind : {"incoming", "outgoing", "unanswered", "busy", "congestion", "fax incoming",
                           "fax outgoing", "second number", "missed", "caller id", "short"})
    EXPECT_TRUE(kinds.count(kind)) << kind;
  for (const char *signal : {"ring", "dialtone", "dtmf", "callerid", "ringback", "busy", "congestion", "cng",
                             "ced", "modem", "speech", "talk", "answer", "hangup"})
    EXPECT_TRUE(signals.count(signal)) << signal;
  // More than 25 calls in 3600 s means one starts at least every 144 s on average.
  EXPECT_GT(OfKind(truth, "call").size(), 25u);

  const auto other = hour(2);
  ASSERT_FALSE(other.empty());
  EXPECT_NE(OfKind(truth, "call")[0], OfKind(other, "call")[0]);
}

}  // namespace
}  // namespace quorvel::sim
