// Everything the board detects over a mix of whole calls, armed as the recorder arms it, matches what the
// line played: the same events, in the same order, each within 100 ms of the time its documented
// recognition delay puts it at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/quorvel/interface/QuorvelInterface.h"
#include "platform/quorvel/dsp/Recognition.h"
#include "tests/quorvel/scenario/RecorderSupervision.h"
#include "tests/quorvel/scenario/ScenarioFixture.h"

namespace quorvel::test {
namespace {

constexpr std::int64_t kToleranceMs = 100;

// The board's rules of occurrence: a kind heard again within this long of its end is the same occurrence,
// reported once.
constexpr std::int64_t kSameDialToneMs = 3000;
constexpr std::int64_t kSameRingbackMs = 6000;
constexpr std::int64_t kSameBusyMs = 2000;
constexpr std::int64_t kSameFaxMs = 12000;
// An answer is "after ringback" when ringback was heard within the last 6 s, "after a ring" when a ring
// was within the last 10 s.
constexpr std::int64_t kAnswerRingbackMemoryMs = 6000;
constexpr std::int64_t kAnswerRingMemoryMs = 10000;

// Port 1 (a simulator port writing its ground truth): an incoming call with caller id, an outgoing call
// with a further number dialled during the talk, an unanswered call, a busy number, an incoming fax.
constexpr const char *kCallsOfPort1 = R"(
at 3   incoming   callerid=11987654321 rings=3 talk=30
at 70  outgoing   dial=5551234 ringback=2 talk=40 second=5552222@15
at 140 unanswered dial=5550000 ringback=4
at 190 busy       dial=5559999 tone=4
at 220 fax        incoming rings=2 duration=10
end 270
)";

// Port 2 (a capture rendered by the simulator, replayed from a WAV file): congestion, a private caller
// id sent before the ring with an extension dialled after the pick-up, an outgoing fax, an outgoing call
// answered at the first ringback, a missed call.
constexpr const char *kCallsOfPort2 = R"(
at 10  congestion dial=5559998 tone=3
at 40  incoming   callerid=private cid=before rings=2 talk=20 second=21@5 hangup=near
at 90  fax        outgoing dial=33334444 ringback=1 duration=8
at 130 outgoing   dial=4133334444 ringback=1 talk=15 hangup=near
at 175 incoming   rings=3 answer=no
end 220
)";

struct Detected {
  int id;
  int arg;              // the digit's character code, the answer type; 0 for the others
  std::int64_t atMs;    // line time
  std::string because;  // the ground-truth segment it stands for (expected events only)
};

const char *EventName(int id) {
  switch (id) {
    case events::kRingDetected:
      return "ring";
    case events::kDigitDetected:
      return "digit";
    case events::kDialToneDetected:
      return "dialtone";
    case events::kCalling:
      return "calling";
    case events::kBusyDetected:
      return "busy";
    case events::kFaxDetected:
      return "fax";
    case events::kAnswerDetected:
      return "answer";
    case events::kCallProgressTimeout:
      return "timeout";
  }
  return "?";
}

bool IsDetection(int id) {
  return std::string(EventName(id)) != "?";
}

std::string Name(const Detected &d) {
  std::string name = EventName(d.id);
  if (d.id == events::kDigitDetected) name += std::string(" ") + static_cast<char>(d.arg);
  if (d.id == events::kAnswerDetected) name += " " + std::to_string(d.arg);
  return name;
}

bool ModeReports(int mode, int id) {
  switch (id) {
    case events::kRingDetected:
    case events::kBusyDetected:
    case events::kFaxDetected:
      return mode == kCallProgressIdle || mode == kCallProgressInCall;
    case events::kDialToneDetected:
    case events::kCalling:
    case events::kCallProgressTimeout:
      return mode == kCallProgressIdle;
  }
  return true;
}

// The events the board documents for what the line played, given how the port was armed.
std::vector<Detected> ExpectedEvents(const std::vector<sim::TruthSegment> &truth,
                                     const RecorderSupervision &supervision, int port) {
  struct Occurrence {
    std::int64_t sameWithinMs;
    std::int64_t lastEndMs = -1000000;
    bool Fresh(const sim::TruthSegment &s) const { return s.startMs - lastEndMs > sameWithinMs; }
  };
  Occurrence dialTone{kSameDialToneMs}, ringback{kSameRingbackMs}, busy{kSameBusyMs}, fax{kSameFaxMs};
  std::int64_t lastRingbackEnd = -1000000, lastRingEnd = -1000000;

  std::vector<Detected> expected;
  std::int64_t answeredArmingMs = -1;  // the arming the latest expected answer came in
  const auto expect = [&](int id, int arg, std::int64_t atMs, const sim::TruthSegment &s) {
    const auto armed = supervision.ArmedAt(port, atMs);
    if (id == events::kAnswerDetected) {
      if (!armed.answerArmed || armed.answerArmedAtMs == answeredArmingMs) return;
      answeredArmingMs = armed.answerArmedAtMs;
    } else if (!ModeReports(armed.callProgressMode, id)) {
      return;
    }
    expected.push_back({id, arg, atMs, sim::FormatTruthLine(s)});
  };

  for (std::size_t i = 0; i < truth.size(); ++i) {
    const auto &s = truth[i];
    const std::int64_t length = s.endMs - s.startMs;
    if (s.kind == "ring") {
      expect(events::kRingDetected, 0, s.startMs + kRingRecognitionMs, s);
      lastRingEnd = s.endMs;
    } else if (s.kind == "dtmf" && s.details.size() == 1) {
      expect(events::kDigitDetected, static_cast<unsigned char>(s.details[0]),
             s.startMs + kDigitRecognitionMs, s);
    } else if (s.kind == "dialtone") {
      if (dialTone.Fresh(s) && length >= kDialToneRecognitionMs)
        expect(events::kDialToneDetected, 0, s.startMs + kDialToneRecognitionMs, s);
      dialTone.lastEndMs = s.endMs;
    } else if (s.kind == "ringback") {
      if (ringback.Fresh(s)) expect(events::kCalling, 0, s.startMs + kCallingRecognitionMs, s);
      ringback.lastEndMs = lastRingbackEnd = s.endMs;
    } else if (s.kind == "busy" || s.kind == "congestion") {
      const std::int64_t delay = s.kind == "busy" ? kBusyRecognitionMs : kCongestionRecognitionMs;
      if (busy.Fresh(s) && length >= delay) expect(events::kBusyDetected, 0, s.startMs + delay, s);
      busy.lastEndMs = s.endMs;
    } else if (s.kind == "cng" || s.kind == "ced" || (s.kind == "modem" && s.details == "v21")) {
      const std::int64_t at = s.startMs + (s.kind == "cng"   ? kFaxCngRecognitionMs
                                           : s.kind == "ced" ? kFaxCedRecognitionMs
                                                             : kFaxPreambleRecognitionMs);
      if (fax.Fresh(s) && s.kind != "modem") expect(events::kFaxDetected, 0, at, s);
      // The answering fax's tone (its CED, or the V.21 preamble that follows it) answers the call.
      if (s.kind != "cng") expect(events::kAnswerDetected, kAnswerFaxTone, at, s);
      fax.lastEndMs = s.endMs;
    } else if (s.kind == "answer") {
      // Answered by voice: the first phrase after the pick-up. (A fax answers with its tone, above.)
      for (std::size_t j = i + 1; j < truth.size(); ++j) {
        const auto &next = truth[j];
        if (next.kind == "ced") break;
        if (next.kind != "speech") continue;
        const std::int64_t at = next.startMs + kAnswerRecognitionMs;
        const int type = at - lastRingbackEnd <= kAnswerRingbackMemoryMs ? kAnswerAfterRingback
                         : at - lastRingEnd <= kAnswerRingMemoryMs       ? kAnswerAfterRing
                                                                         : kAnswerVoice;
        expect(events::kAnswerDetected, type, at, s);
        break;
      }
    }
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Detected &a, const Detected &b) { return a.atMs < b.atMs; });
  return expected;
}

bool Matches(const Detected &e, const Detected &g) {
  return e.id == g.id && e.arg == g.arg && std::abs(e.atMs - g.atMs) <= kToleranceMs;
}

// The two lists lined up where they agree (the longest common subsequence of agreeing events), so that
// an event missing or extra does not hide the rest: pairs (expected, got), one side null for an event the
// other list lacks.
std::vector<std::pair<const Detected *, const Detected *>> LineUp(const std::vector<Detected> &expected,
                                                                  const std::vector<Detected> &got) {
  const std::size_t n = expected.size(), m = got.size();
  std::vector<std::vector<int>> best(n + 1, std::vector<int>(m + 1, 0));  // agreeing pairs from (i, j) on
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      best[i][j] =
          Matches(expected[i], got[j]) ? best[i + 1][j + 1] + 1 : std::max(best[i + 1][j], best[i][j + 1]);
    }
  }
  std::vector<std::pair<const Detected *, const Detected *>> rows;
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && Matches(expected[i], got[j])) {
      rows.push_back({&expected[i++], &got[j++]});
    } else if (j < m && (i == n || best[i][j + 1] >= best[i + 1][j])) {
      rows.push_back({nullptr, &got[j++]});
    } else {
      rows.push_back({&expected[i++], nullptr});
    }
  }
  // The same event at the wrong time reads best on one row.
  std::vector<std::pair<const Detected *, const Detected *>> merged;
  for (const auto &row : rows) {
    if (!merged.empty()) {
      auto &last = merged.back();
      const Detected *e = last.first ? last.first : row.first;
      const Detected *g = last.second ? last.second : row.second;
      if (!(last.first && last.second) && !(row.first && row.second) && e && g && e->id == g->id &&
          e->arg == g->arg) {
        last = {e, g};
        continue;
      }
    }
    merged.push_back(row);
  }
  return merged;
}

bool Agree(const std::pair<const Detected *, const Detected *> &row) {
  return row.first && row.second && Matches(*row.first, *row.second);
}

// The lists side by side; "!" marks the rows where they differ.
std::string SideBySide(const std::vector<std::pair<const Detected *, const Detected *>> &rows) {
  std::ostringstream out;
  out << "  " << std::left << std::setw(58) << "expected (line ms, event, from the ground truth)"
      << "| got\n";
  for (const auto &row : rows) {
    std::string left, right;
    if (row.first)
      left = std::to_string(row.first->atMs) + " " + Name(*row.first) + "  (" + row.first->because + ")";
    if (row.second) right = std::to_string(row.second->atMs) + " " + Name(*row.second);
    out << (Agree(row) ? "  " : "! ") << std::setw(58) << left << "| " << right << "\n";
  }
  return out.str();
}

std::string DescribeArming(const std::vector<RecorderSupervision::Arming> &timeline) {
  std::string out;
  for (const auto &a : timeline) {
    out += " [" + std::to_string(a.atMs) + " mode " + std::to_string(a.callProgressMode) +
           (a.answerArmed ? " answer]" : "]");
  }
  return out;
}

TEST_F(ScenarioTest, EveryDetectedEventMatchesWhatTheLinePlayed) {
  UseScenarios({{kCallsOfPort1, 21, ScenarioLine::Via::kSimulatorPort},
                {kCallsOfPort2, 22, ScenarioLine::Via::kWavCapture}});
  ASSERT_NO_FATAL_FAILURE(StartLikeTheRecorder());
  RecorderSupervision supervision(
      [this](com::DISPID id, std::vector<com::Variant> args) { return Code(id, std::move(args)); },
      dir_.Path(), lineStartMs_, 2);
  sink_->onEvent = [&](const Fired &f) { supervision.OnEvent(f); };
  ASSERT_NO_FATAL_FAILURE(PlayToTheEnd());
  EXPECT_TRUE(supervision.Errors().empty()) << ::testing::PrintToString(supervision.Errors());

  std::map<std::string, std::int64_t> worst;  // the largest time error per kind of event that agreed
  for (int port = 1; port <= 2; ++port) {
    SCOPED_TRACE("port " + std::to_string(port));
    const auto truth = Truth(port);
    const auto expected = ExpectedEvents(truth, supervision, port);
    std::vector<Detected> got;
    for (const Fired &f : sink_->fired) {
      if (f.Port() == port && IsDetection(f.id))
        got.push_back({f.id, static_cast<int>(f.Value()), LineTime(f), ""});
    }
    ASSERT_FALSE(expected.empty());

    const auto rows = LineUp(expected, got);
    for (const auto &row : rows) {
      if (!Agree(row)) continue;
      auto &w = worst[EventName(row.first->id)];
      w = std::max(w, std::abs(row.first->atMs - row.second->atMs));
    }
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), Agree))
        << "the events differ from the ground truth:\n"
        << SideBySide(rows) << "call progress and answer detection as armed (from line ms):"
        << DescribeArming(supervision.Timeline(port)) << "\nground truth:\n"
        << Describe(truth);
  }
  std::cout << "[ figures  ] largest time error per event:";
  for (const auto &[kind, ms] : worst) std::cout << " " << kind << " " << ms << " ms;";
  std::cout << "\n";
}

}  // namespace
}  // namespace quorvel::test
