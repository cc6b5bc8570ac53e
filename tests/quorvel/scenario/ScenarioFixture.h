// A whole board on the manual clock, fed by the line simulator, with the ground truth of what each port's
// line played: either a simulator port that writes its ground truth to a file, or a WAV capture rendered
// beforehand by sim::LineSimulator (the ground truth then comes from the simulator object).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/quorvel/interface/ResultCodes.h"
#include "platform/quorvel/sim/GroundTruth.h"
#include "platform/quorvel/sim/LineSimulator.h"
#include "platform/quorvel/sim/Scenario.h"
#include "tests/quorvel/control/ControlHarness.h"
#include "tests/support/ScenarioAudio.h"

namespace quorvel::test {

// What feeds one port.
struct ScenarioLine {
  enum class Via { kSimulatorPort, kWavCapture };
  std::string scenario;  // scenario text; it must have an "end"
  std::uint32_t seed = 1;
  Via via = Via::kSimulatorPort;
};

// The kinds of ground-truth segment during which the line carries a sound of its own. The others (idle,
// talk, call, and the marks answer and hangup) are line noise or spans that contain pauses.
inline bool CarriesSound(const sim::TruthSegment &s) {
  static const char *const kSounding[] = {"ring", "dtmf",       "callerid", "dialtone", "dial",  "ringback",
                                          "busy", "congestion", "cng",      "ced",      "modem", "speech"};
  for (const char *kind : kSounding) {
    if (s.kind == kind) return true;
  }
  return false;
}

// When the sound of a segment last stopped: its end, or for the cadenced tones that one segment spans
// (busy 250/250, congestion 750/250/250/250, both starting with a burst) the end of its last burst.
inline std::int64_t LastSoundingMs(const sim::TruthSegment &s) {
  struct Cadence {
    const char *kind;
    int ms[4];  // on, off, on, off
  };
  static constexpr Cadence kCadences[] = {{"busy", {250, 250, 250, 250}},
                                          {"congestion", {750, 250, 250, 250}}};
  for (const auto &c : kCadences) {
    if (s.kind != c.kind) continue;
    std::int64_t t = s.startMs;
    for (int step = 0;; step += 2) {
      const std::int64_t onEnd = t + c.ms[step % 4];
      if (onEnd >= s.endMs) return s.endMs;
      t = onEnd + c.ms[(step + 1) % 4];
      if (t >= s.endMs) return onEnd;
    }
  }
  return s.endMs;
}

inline std::string Describe(const std::vector<sim::TruthSegment> &truth) {
  std::string out;
  for (const auto &s : truth) out += "  " + sim::FormatTruthLine(s) + "\n";
  return out;
}

class ScenarioTest : public ControlTest {
 protected:
  // Writes the board's configuration: port n is fed by lines[n - 1].
  void UseScenarios(const std::vector<ScenarioLine> &lines) {
    lines_ = lines;
    renderedTruth_.assign(lines.size(), {});
    std::string text = "[board]\nports = " + std::to_string(lines.size()) + "\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      const auto &line = lines[i];
      text += "[port " + n + "]\n";
      if (line.via == ScenarioLine::Via::kSimulatorPort) {
        std::ofstream(dir_ / ("calls" + n + ".txt")) << line.scenario;
        text += "source = simulator\nscenario = calls" + n + ".txt\nseed = " + std::to_string(line.seed) +
                "\ntruth = truth" + n + ".txt\n";
      } else {
        std::string error;
        auto rendered = testsupport::RenderScenario(line.scenario, line.seed, &error);
        EXPECT_TRUE(rendered) << error;
        if (!rendered) continue;
        renderedTruth_[i] = std::move(rendered->truth);
        WriteWav(dir_ / ("line" + n + ".wav"), rendered->audio);
        text += "source = wav\nfile = line" + n + ".wav\n";
      }
    }
    WriteConfig(text);
  }

  // The driver start of the recorder, port by port: format 2, the stock signatures in mode 1, input
  // without automatic gain, the default threshold, and monitoring (10, 10).
  void StartLikeTheRecorder() {
    ASSERT_EQ(Start(), kOk) << ErrorText(-5) << " / " << ErrorText(-12);
    // Every port's input is enabled before the clock moves, so each line's first frame starts now: the
    // ground truth's 0 is this clock time.
    lineStartMs_ = clock_->NowMs();
    const int ports = Code(dispid::kGetPortCount);
    ASSERT_EQ(ports, static_cast<int>(lines_.size()));
    for (int p = 1; p <= ports; ++p) {
      Code(dispid::kConfigurePort, {I2(p), I2(1), I2(1)});
      ASSERT_EQ(Code(dispid::kSetRecordFormat, {I2(p), I2(2)}), kOk);
      ASSERT_EQ(Code(dispid::kCreateCallProgress, {I2(p), Str("cp_default.cfg")}), kOk);
      ASSERT_EQ(Code(dispid::kEnableCallProgress, {I2(p), I2(1)}), kOk);
      ASSERT_EQ(Code(dispid::kEnableInputBuffer, {I2(p), I2(0)}), kOk);
      Code(dispid::kSetSilenceThreshold, {I2(p), I2(-36)});
      ASSERT_EQ(Code(dispid::kEnableSilenceDetection, {I2(p), I4(10), I2(10)}), kOk);
    }
  }

  // Plays every line to its end (and a little more, so that the last segments are closed).
  void PlayToTheEnd() {
    std::int64_t longest = 0;
    for (const auto &line : lines_) {
      std::string error;
      const auto scenario = sim::ParseScenario(line.scenario, &error);
      ASSERT_TRUE(scenario && scenario->endSeconds) << "a scenario of these tests names its end: " << error;
      longest = std::max(longest, static_cast<std::int64_t>(*scenario->endSeconds * 1000));
    }
    clock_->Advance(longest + 500);
  }

  // What port's line played, times in ms from the line's first frame, ordered by start.
  std::vector<sim::TruthSegment> Truth(int port) {
    const auto i = static_cast<std::size_t>(port - 1);
    std::vector<sim::TruthSegment> truth;
    if (lines_.at(i).via == ScenarioLine::Via::kWavCapture) {
      truth = renderedTruth_.at(i);
    } else {
      std::ifstream in(dir_ / ("truth" + std::to_string(port) + ".txt"));
      std::stringstream text;
      text << in.rdbuf();
      std::string error;
      auto parsed = sim::ParseGroundTruth(text.str(), &error);
      EXPECT_TRUE(parsed) << "ground truth of port " << port << ": " << error;
      if (parsed) truth = std::move(*parsed);
    }
    std::stable_sort(truth.begin(), truth.end(),
                     [](const auto &a, const auto &b) { return a.startMs < b.startMs; });
    EXPECT_FALSE(truth.empty()) << "port " << port << " played nothing";
    return truth;
  }

  // An event's time on the line's time scale (the ground truth's).
  std::int64_t LineTime(const Fired &f) const { return f.atMs - lineStartMs_; }

  std::vector<ScenarioLine> lines_;
  std::vector<std::vector<sim::TruthSegment>> renderedTruth_;
  std::int64_t lineStartMs_ = 0;
};

}  // namespace quorvel::test
