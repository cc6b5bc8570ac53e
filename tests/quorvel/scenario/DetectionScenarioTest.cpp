// Everything the board detects over a mix of whole calls, armed as the recorder arms it, stands for
// something the line played, and everything the line played that a board must report is reported: each
// event within the time a board may take to recognise its signal, judged from the simulator's ground truth
// alone (what was played and when), not from the detectors' own rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/quorvel/dsp/Recognition.h"
#include "platform/quorvel/interface/QuorvelInterface.h"
#include "tests/quorvel/scenario/RecorderSupervision.h"
#include "tests/quorvel/scenario/ScenarioFixture.h"

namespace quorvel::test {
namespace {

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
  int arg;            // the digit's character code, the answer type; 0 for the others
  std::int64_t atMs;  // line time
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

// Where an event may come from what the line played: its kind and argument, and the span of line time in
// which a board may report it (from the signal's start to the most a board may take to recognise it).
struct Window {
  int id;
  int arg;
  std::int64_t fromMs;
  std::int64_t toMs;
  bool required;        // a board must report it; otherwise it may
  std::string because;  // the ground-truth line it comes from
  bool used = false;
};

// What a board may take at most, from the signal's start: a tone before its cadence could be taken for
// another's or before it would repeat, a digit within its press and pause, an answer within half a second
// of talk or while the answering fax's tone lasts.
constexpr std::int64_t kRingMaxMs = 1000;
constexpr std::int64_t kDigitMaxMs = 80;
constexpr std::int64_t kDialToneMaxMs = 2000;
constexpr std::int64_t kRingbackMaxMs = 5000;
constexpr std::int64_t kBusyMaxMs = 1000;
constexpr std::int64_t kCongestionMaxMs = 2250;
constexpr std::int64_t kCngMaxMs = 3500;
constexpr std::int64_t kCedMaxMs = 3300;
constexpr std::int64_t kPreambleMaxMs = 1000;
constexpr std::int64_t kVoiceAnswerMaxMs = 500;

// The windows of a port's line. An answer is due only where the recorder had answer detection armed.
std::vector<Window> WindowsOf(const std::vector<sim::TruthSegment> &truth, const RecorderSupervision &supervision,
                              int port) {
  std::vector<Window> windows;
  const auto add = [&](int id, int arg, const sim::TruthSegment &s, std::int64_t maxMs, bool required) {
    windows.push_back({id, arg, s.startMs, s.startMs + maxMs, required, sim::FormatTruthLine(s)});
  };
  for (const auto &s : truth) {
    const std::int64_t length = s.endMs - s.startMs;
    if (s.kind == "ring") add(events::kRingDetected, 0, s, kRingMaxMs, true);
    if (s.kind == "dtmf" && s.details.size() == 1)
      add(events::kDigitDetected, static_cast<unsigned char>(s.details[0]), s, kDigitMaxMs, true);
    // A dial tone long enough to be told from a ringback burst must be heard; a shorter one may be.
    if (s.kind == "dialtone") add(events::kDialToneDetected, 0, s, kDialToneMaxMs, length >= kDialToneMaxMs);
    if (s.kind == "busy") add(events::kBusyDetected, 0, s, kBusyMaxMs, length >= kBusyMaxMs);
    if (s.kind == "congestion") add(events::kBusyDetected, 0, s, kCongestionMaxMs, length >= kCongestionMaxMs);
  }
  // Per call: its ringback heard once, its fax tones once, and its answer once, of the kind the call was.
  for (const auto &call : truth) {
    if (call.kind != "call") continue;
    const bool outgoing = call.details.rfind("outgoing", 0) == 0 || call.details.rfind("unanswered", 0) == 0 ||
                          call.details.find("fax outgoing") == 0;
    const sim::TruthSegment *ringback = nullptr, *fax = nullptr, *answer = nullptr, *faxAnswer = nullptr,
                            *preamble = nullptr, *voice = nullptr;
    for (const auto &s : truth) {
      if (&s == &call || s.startMs < call.startMs || s.startMs >= call.endMs) continue;
      if (s.kind == "ringback" && !ringback) ringback = &s;
      if (s.kind == "answer" && !answer) answer = &s;
      const bool faxTone = s.kind == "cng" || s.kind == "ced" || (s.kind == "modem" && s.details == "v21");
      if (faxTone && !fax) fax = &s;
      if ((s.kind == "ced" || (s.kind == "modem" && s.details == "v21")) && !faxAnswer) faxAnswer = &s;
      if (s.kind == "modem" && s.details == "v21" && !preamble) preamble = &s;
      if (s.kind == "speech" && answer && !voice && s.startMs >= answer->startMs) voice = &s;
    }
    if (ringback) add(events::kCalling, 0, *ringback, kRingbackMaxMs, true);
    if (fax) {
      add(events::kFaxDetected, 0, *fax,
          fax->kind == "cng" ? kCngMaxMs : fax->kind == "ced" ? kCedMaxMs : kPreambleMaxMs, true);
    }
    const auto armed = [&](std::int64_t fromMs, std::int64_t toMs) {
      return supervision.ArmedAt(port, fromMs).answerArmed || supervision.ArmedAt(port, toMs).answerArmed;
    };
    if (answer && faxAnswer) {
      // The answering fax's tone, or the preamble that follows it when detection was armed after the tone.
      const std::int64_t toMs =
          preamble ? preamble->startMs + kPreambleMaxMs : faxAnswer->startMs + kCedMaxMs;
      add(events::kAnswerDetected, kAnswerFaxTone, *faxAnswer, toMs - faxAnswer->startMs,
          armed(faxAnswer->startMs, toMs));
    } else if (answer && voice) {
      add(events::kAnswerDetected, outgoing ? kAnswerAfterRingback : kAnswerAfterRing, *voice, kVoiceAnswerMaxMs,
          armed(voice->startMs, voice->startMs + kVoiceAnswerMaxMs));
    }
  }
  return windows;
}

// The detections of a port against the windows of its line: each event takes the first unused window of
// its kind that holds it. What is left over on either side is a difference, one line each.
std::vector<std::string> Differences(const std::vector<Detected> &got, std::vector<Window> windows) {
  std::vector<std::string> differences;
  for (const auto &d : got) {
    const auto w = std::find_if(windows.begin(), windows.end(), [&](const Window &window) {
      return !window.used && window.id == d.id && window.arg == d.arg && d.atMs >= window.fromMs &&
             d.atMs <= window.toMs;
    });
    if (w == windows.end()) {
      differences.push_back("reported " + Name(d) + " at " + std::to_string(d.atMs) +
                            ", which nothing the line played explains");
    } else {
      w->used = true;
    }
  }
  for (const auto &w : windows) {
    if (w.required && !w.used) {
      differences.push_back("missed " + Name({w.id, w.arg, 0}) + " due from " + std::to_string(w.fromMs) +
                            " to " + std::to_string(w.toMs) + " (" + w.because + ")");
    }
  }
  return differences;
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

  for (int port = 1; port <= 2; ++port) {
    SCOPED_TRACE("port " + std::to_string(port));
    const auto truth = Truth(port);
    std::vector<Detected> got;
    for (const Fired &f : sink_->fired) {
      if (f.Port() == port && IsDetection(f.id)) got.push_back({f.id, static_cast<int>(f.Value()), LineTime(f)});
    }
    ASSERT_FALSE(got.empty());
    const auto differences = Differences(got, WindowsOf(truth, supervision, port));
    EXPECT_TRUE(differences.empty()) << "the events differ from what the line played:\n"
                                     << ::testing::PrintToString(differences) << "\nground truth:\n"
                                     << Describe(truth);
  }
}

}  // namespace
}  // namespace quorvel::test
