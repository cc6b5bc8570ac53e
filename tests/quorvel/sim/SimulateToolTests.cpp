// quorvel_simulate writes the capture and the ground truth that the simulator renders in memory, and the
// WAV source replays that capture sample for sample.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/quorvel/sim/LineSimulator.h"
#include "platform/quorvel/sources/Sources.h"
#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

// Runs the simulator executable as a child process in a temporary folder and judges it by its exit
// code, its stderr and the files it leaves. The first test renders the same scenario text with the
// same seed in memory and walks both signals in step, frame against frame, before comparing the
// two ground truths. The other tests measure the length of a timed demo and feed the tool
// arguments that must fail. Each case goes through Run, which blocks until the tool has finished,
// so the output files are read after it.
class SimulateTool : public testsupport::TempFolderTest {
 protected:
  // Runs the tool; its exit code, and what it wrote to stderr in *err.
  int Run(const QStringList &args, std::string *err = nullptr) {
    QProcess tool;
    tool.start(QUORVEL_SIMULATE, args);
    EXPECT_TRUE(tool.waitForFinished(60000));
    if (err) *err = tool.readAllStandardError().toStdString();
    // QProcess's exit code means something after a normal exit alone, so a crash becomes -1 and
    // can't pass for success.
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
  }
  static std::string Read(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static QString Q(const std::filesystem::path &path) { return QString::fromStdString(path.string()); }
};

TEST_F(SimulateTool, WritesTheSimulatedLineAndItsGroundTruth) {
  const std::string text =
      "at 1 incoming callerid=4833332222 rings=2 talk=9\nat 25 outgoing dial=5551234 ringback=1 talk=5\n";
  // The unnamed stream is closed at the end of this statement, so the scenario is on disk before
  // the tool starts.
  std::ofstream(dir_ / "line.txt") << text;
  ASSERT_EQ(Run({"--seed", "5", Q(dir_ / "line.txt"), Q(dir_ / "line.wav"), Q(dir_ / "truth.txt")}), 0);

  sim::LineSimulator line(*sim::ParseScenario(text, nullptr), 5);
  std::string error;
  auto capture = OpenWavSource({dir_ / "line.wav"}, &error);
  ASSERT_TRUE(capture) << error;
  std::vector<Sample> expected(kFrameSamples), got(kFrameSamples);
  int frames = 0;
  // The in-memory line sets the length: the capture must not end before it, and the check after
  // the loop makes sure it doesn't run longer either.
  while (!line.Ended()) {
    line.Render(expected);
    ASSERT_FALSE(capture->Ended()) << "frame " << frames;
    capture->Read(got);
    ASSERT_EQ(got, expected) << "frame " << frames;
    ++frames;
  }
  EXPECT_TRUE(capture->Ended());
  const auto truth = sim::ParseGroundTruth(Read(dir_ / "truth.txt"), &error);
  ASSERT_TRUE(truth) << error;
  EXPECT_EQ(*truth, line.GroundTruth());
}

TEST_F(SimulateTool, RendersTheDemoForTheSecondsAsked) {
  ASSERT_EQ(Run({"--seconds", "90", "demo", Q(dir_ / "demo.wav")}), 0);
  std::string error;
  auto capture = OpenWavSource({dir_ / "demo.wav"}, &error);
  ASSERT_TRUE(capture) << error;
  std::vector<Sample> frame(kFrameSamples);
  int frames = 0;
  while (!capture->Ended() && frames < 100000) capture->Read(frame), ++frames;
  // A frame is 10 ms, so 90 seconds are 90 * 100 = 9000 frames; the bound of 100000 stops the loop
  // if the capture never ends.
  EXPECT_EQ(frames, 9000);
}

TEST_F(SimulateTool, FailsWithAMessageNamingTheFault) {
  std::ofstream(dir_ / "bad.txt") << "at 1 incoming\nat 2 outgoing dial=9x\n";
  struct Case {
    QStringList args;
    std::string says;
  };
  const Case cases[] = {
      {{Q(dir_ / "bad.txt"), Q(dir_ / "out.wav")}, (dir_ / "bad.txt").string() + ": line 2: dial must be"},
      {{Q(dir_ / "missing.txt"), Q(dir_ / "out.wav")},
       "cannot read the scenario " + (dir_ / "missing.txt").string()},
      {{"demo", Q(dir_ / "no" / "out.wav")}, "cannot write " + (dir_ / "no" / "out.wav").string()},
      {{"--seed", "x", "demo", Q(dir_ / "out.wav")}, "bad value for --seed: x"},
      {{"demo"}, "usage: quorvel_simulate"},
  };
  for (const auto &c : cases) {
    std::string err;
    EXPECT_NE(Run(c.args, &err), 0) << c.says;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    // A fault is one line of the program and the board; the usage is the usage.
    if (c.says.rfind("usage:", 0) != 0) {
      EXPECT_EQ(err.rfind("quorvel_simulate: quorvel: ", 0), 0u) << err;
    }
  }
}

}  // namespace
}  // namespace quorvel
