// Silence detection over whole calls, armed as the recorder arms it: audio is reported right where the line
// starts to sound, silence 8 s after the last sound of a call, once per call, and never in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/quorvel/interface/QuorvelInterface.h"
#include "tests/quorvel/scenario/ScenarioFixture.h"

namespace quorvel::test {
namespace {

constexpr std::int64_t kEndOfCallSilenceMs = 8000;
constexpr std::int64_t kToleranceMs = 100;

// Port 1: an incoming call with caller id, an outgoing call hung up by the line's side, an unanswered
// one, a short incoming call, an outgoing call that ends in the exchange's busy tone.
constexpr const char *kCallsOfPort1 = R"(
at 3   incoming   callerid=11987654321 rings=3 talk=40
at 75  outgoing   dial=5551234 ringback=2 talk=30 hangup=near
at 135 unanswered dial=5550000 ringback=4
at 180 incoming   rings=2 talk=3 hangup=near
at 210 outgoing   dial=33334444 ringback=1 talk=12
end 250
)";

// Port 2: other calls at other times, so that a port that heard its neighbour's line would show.
constexpr const char *kCallsOfPort2 = R"(
at 20  outgoing   dial=5559876 ringback=3 talk=25
at 80  incoming   callerid=private cid=before rings=2 talk=20 hangup=near
at 130 busy       dial=5559999 tone=4
at 160 incoming   rings=4 answer=no
at 200 incoming   rings=1 talk=2
end 250
)";

struct Report {
  std::int64_t atMs;  // on the line's time scale
  int state;          // 0 audio, 1 silence
};

std::string Describe(const std::vector<Report> &reports) {
  std::string out;
  for (const auto &r : reports) out += "  " + std::to_string(r.atMs) + (r.state ? " silence\n" : " audio\n");
  return out;
}

TEST_F(ScenarioTest, SilenceReportsAgreeWithWhatTheLinePlayed) {
  UseScenarios({{kCallsOfPort1, 11, ScenarioLine::Via::kSimulatorPort},
                {kCallsOfPort2, 12, ScenarioLine::Via::kWavCapture}});
  ASSERT_NO_FATAL_FAILURE(StartLikeTheRecorder());

  // The recorder's two settings: monitoring (10, 10) on the idle line, end of call (8000, 1) once audio
  // came, and monitoring again after the silence.
  std::map<int, std::vector<Report>> reports;
  sink_->onEvent = [&](const Fired &f) {
    if (f.id != events::kSilenceDetected) return;
    const int state = static_cast<int>(f.Value());
    reports[f.Port()].push_back({LineTime(f), state});
    Code(dispid::kDisableSilenceDetection, {I2(f.Port())});
    if (state == 1) {
      Code(dispid::kEnableSilenceDetection, {I2(f.Port()), I4(10), I2(10)});
    } else {
      Code(dispid::kEnableSilenceDetection, {I2(f.Port()), I4(kEndOfCallSilenceMs), I2(1)});
    }
  };
  ASSERT_NO_FATAL_FAILURE(PlayToTheEnd());

  std::int64_t worstAudioMs = 0, worstSilenceMs = 0;
  for (int port = 1; port <= 2; ++port) {
    SCOPED_TRACE("port " + std::to_string(port));
    const auto truth = Truth(port);
    const auto &got = reports[port];
    const std::string context = "reports:\n" + Describe(got) + "ground truth:\n" + test::Describe(truth);

    std::vector<sim::TruthSegment> sounds, calls;
    for (const auto &s : truth) {
      if (CarriesSound(s)) sounds.push_back(s);
      if (s.kind == "call") calls.push_back(s);
    }
    ASSERT_FALSE(calls.empty());

    for (std::size_t i = 0; i < got.size(); ++i) {
      const Report &r = got[i];
      // After a report of one kind the detector is armed for the other only.
      EXPECT_EQ(r.state, i % 2 == 0 ? 0 : 1) << "report " << i << " at " << r.atMs << "\n" << context;
      if (r.state == 0) {
        // Audio: a sound began at most 100 ms before.
        std::int64_t lag = -1;
        for (const auto &s : sounds) {
          const std::int64_t d = r.atMs - s.startMs;
          if (d >= 0 && d <= kToleranceMs && (lag < 0 || d < lag)) lag = d;
        }
        EXPECT_GE(lag, 0) << "audio at " << r.atMs << " where no sound began\n" << context;
        worstAudioMs = std::max(worstAudioMs, lag);
      } else {
        // Silence: 8 s after the end of the last sound that began before it, which must have ended.
        std::int64_t lastEnd = -1;
        for (const auto &s : sounds) {
          if (s.startMs < r.atMs) lastEnd = std::max(lastEnd, LastSoundingMs(s));
        }
        const std::int64_t error = r.atMs - (lastEnd + kEndOfCallSilenceMs);
        EXPECT_LE(std::abs(error), kFrameMs + kToleranceMs)
            << "silence at " << r.atMs << ", the last sound ended at " << lastEnd << "\n"
            << context;
        worstSilenceMs = std::max(worstSilenceMs, std::abs(error));
      }
    }

    // Every call is caught: audio at its first sound, no silence until it is over (a silence inside a
    // call would split its recording), and silence before the next call begins.
    for (std::size_t c = 0; c < calls.size(); ++c) {
      const auto &call = calls[c];
      const std::int64_t nextStart = c + 1 < calls.size() ? calls[c + 1].startMs : INT64_MAX;
      int audio = 0, silenceInside = 0, silenceAfter = 0;
      for (const Report &r : got) {
        if (r.atMs >= call.startMs && r.atMs <= call.endMs) {
          if (r.state == 0) {
            ++audio;
            EXPECT_LE(r.atMs - call.startMs, kToleranceMs) << sim::FormatTruthLine(call);
          } else {
            ++silenceInside;
          }
        } else if (r.atMs > call.endMs && r.atMs < nextStart) {
          silenceAfter += r.state == 1 ? 1 : 0;
        }
      }
      EXPECT_EQ(audio, 1) << "audio reports during " << sim::FormatTruthLine(call) << "\n" << context;
      EXPECT_EQ(silenceInside, 0) << "silence reports during " << sim::FormatTruthLine(call) << "\n"
                                  << context;
      EXPECT_EQ(silenceAfter, 1) << "silence reports after " << sim::FormatTruthLine(call) << "\n" << context;
    }
  }
  std::cout << "[ figures  ] audio reports at most " << worstAudioMs << " ms after a sound began; silence "
            << "reports at most " << worstSilenceMs << " ms off 8 s after the last sound\n";
}

}  // namespace
}  // namespace quorvel::test
