// The simulator as a port's source: the same line as LineSimulator, its ground truth in a file that is
// written as the line plays, and clear errors for what cannot be opened.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/quorvel/sim/LineSimulator.h"
#include "platform/quorvel/sources/Sources.h"
#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

// Opens the simulator through the same interface as other line sources and plays it in memory,
// frame by frame, with its files in a temporary folder. A test sets the options, opens the source,
// reads 10 ms frames and then looks at the samples, the ground truth file or the reported fault. A
// LineSimulator given the same scenario and seed serves as the reference for the audio and the
// truth. Several tests destroy the source before they read the truth file, because that is when
// the last segment is closed at the point the line has reached.
class SimulatorSourceTest : public testsupport::TempFolderTest {
 protected:
  static std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void WriteFile(const std::filesystem::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
  }
};

// Two calls with a long gap: the first ring runs from 2000 to 3000 ms, and the second call starts
// at 30 s. The tests' frame counts are chosen against these times.
constexpr const char *kScenario =
    "at 2 incoming callerid=2133335555 rings=2 talk=6\nat 30 busy dial=5559999 tone=3\n";

TEST_F(SimulatorSourceTest, PlaysTheSimulatedLineAndWritesItsGroundTruthAsItGoes) {
  SimulatorOptions options;
  options.scenario = kScenario;
  options.seed = 11;
  options.groundTruth = dir_ / "truth.txt";
  std::string error;
  auto source = OpenSimulatorSource(options, &error);
  ASSERT_TRUE(source) << error;
  ASSERT_TRUE(source->Start(&error)) << error;

  // The seed must equal options.seed, or the samples would not match.
  sim::LineSimulator reference(*sim::ParseScenario(kScenario, nullptr), 11);
  std::vector<Sample> frame(kFrameSamples), expected(kFrameSamples);
  int frames = 0;
  for (; frames < 400; ++frames) {  // four seconds: past the first ring
    source->Read(frame);
    reference.Render(expected);
    ASSERT_EQ(frame, expected) << "frame " << frames;
  }
  // The source is still open here, so a segment found in the file was written while the line
  // played, not at the close.
  const std::string soFar = ReadFile(options.groundTruth);
  // The newlines on both sides pin a whole line, so a longer number that ends in the same digits
  // can't match.
  EXPECT_NE(soFar.find("\n0 2000 idle\n"), std::string::npos) << soFar;
  EXPECT_NE(soFar.find("\n2000 3000 ring 1\n"), std::string::npos) << soFar;
  EXPECT_EQ(soFar.find("ring 2"), std::string::npos) << soFar;

  // The frame count carries on from 400, so a failure names the frame counted from the start of
  // the line.
  for (; !source->Ended(); ++frames) {
    source->Read(frame);
    reference.Render(expected);
    ASSERT_EQ(frame, expected) << "frame " << frames;
  }
  // The source decided when the loop stopped; this shows that the reference ended on the same
  // frame.
  EXPECT_TRUE(reference.Ended());
  source.reset();
  std::string fileError;
  const auto written = sim::ParseGroundTruth(ReadFile(options.groundTruth), &fileError);
  ASSERT_TRUE(written) << fileError;
  EXPECT_EQ(*written, reference.GroundTruth());
}

TEST_F(SimulatorSourceTest, StoppedMidCallTheGroundTruthEndsWhereTheLineStopped) {
  SimulatorOptions options;
  options.scenario = kScenario;
  options.groundTruth = dir_ / "truth.txt";
  std::string error;
  auto source = OpenSimulatorSource(options, &error);
  ASSERT_TRUE(source) << error;
  std::vector<Sample> frame(kFrameSamples);
  // Reads without calling Start: the simulator delivers its line from the open on.
  for (int i = 0; i < 250; ++i) source->Read(frame);  // 2.5 s: inside the first ring
  source.reset();
  const auto written = sim::ParseGroundTruth(ReadFile(options.groundTruth), &error);
  ASSERT_TRUE(written) << error;
  // The ring would last until 3000 ms, but 250 frames of 10 ms stop the line at 2500, so its
  // segment is cut there.
  const std::vector<sim::TruthSegment> expected = {{0, 2000, "idle", ""}, {2000, 2500, "ring", "1"}};
  ASSERT_GE(written->size(), 2u);
  EXPECT_EQ(written->at(0), expected[0]);
  // Searched for, not taken by position, because other segments may stand between the idle one and
  // the ring.
  EXPECT_NE(std::find(written->begin(), written->end(), expected[1]), written->end());
  for (const auto &s : *written) EXPECT_LE(s.endMs, 2500) << sim::FormatTruthLine(s);
}

TEST_F(SimulatorSourceTest, TheDemoRunsOnAndTheSeedChoosesItsTraffic) {
  // Neither sets a scenario, so both play the demo, and the seed is the one option that differs.
  SimulatorOptions a, b;
  b.seed = 2;
  std::string error;
  auto one = OpenSimulatorSource(a, &error);
  auto two = OpenSimulatorSource(b, &error);
  ASSERT_TRUE(one && two) << error;
  EXPECT_EQ(one->Describe(), "simulator demo");
  std::vector<Sample> x(kFrameSamples), y(kFrameSamples);
  bool differ = false;
  // 100 frames a second for 120 seconds: two minutes of each line.
  for (int i = 0; i < 100 * 120; ++i) {
    one->Read(x);
    two->Read(y);
    // Once true it stays true: single frames may well be equal, for instance where both lines are
    // silent.
    differ = differ || x != y;
  }
  EXPECT_TRUE(differ);
  EXPECT_FALSE(one->Ended());
}

TEST_F(SimulatorSourceTest, RefusesWhatItCannotOpenWithAClearError) {
  WriteFile(dir_ / "bad.txt", "# calls\nat 2 incoming\nat 9 outgoing dial=12x\n");
  struct Case {
    std::string scenario;
    std::filesystem::path file, truth;
    std::string says;
  };
  // Where a file is given along with "demo", the error is expected to come from the file: a
  // scenario file takes precedence over the scenario text. An empty path leaves that option unset.
  const Case cases[] = {
      {"at 2 incoming\nat 5 ring\n", {}, {}, "simulator: line 2: unknown call kind 'ring'"},
      {"demo", dir_ / "bad.txt", {}, "simulator " + (dir_ / "bad.txt").string() + ": line 3: dial must be"},
      {"demo",
       dir_ / "missing.txt",
       {},
       "simulator " + (dir_ / "missing.txt").string() + ": cannot read the scenario"},
      {"demo",
       {},
       dir_ / "no" / "such" / "truth.txt",
       "simulator: cannot write the ground truth " + (dir_ / "no" / "such" / "truth.txt").string()},
  };
  for (const auto &c : cases) {
    SimulatorOptions options;
    options.scenario = c.scenario;
    options.scenarioFile = c.file;
    options.groundTruth = c.truth;
    std::string error;
    EXPECT_FALSE(OpenSimulatorSource(options, &error));
    // Matches the start of the message, so the details after it are free to vary.
    EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
  }
}

TEST_F(SimulatorSourceTest, ReadsTheScenarioFromAFile) {
  WriteFile(dir_ / "line.txt", kScenario);
  SimulatorOptions options;
  options.scenarioFile = dir_ / "line.txt";
  std::string error;
  auto source = OpenSimulatorSource(options, &error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(source->Describe(), "simulator " + (dir_ / "line.txt").string());
  std::vector<Sample> frame(kFrameSamples);
  int frames = 0;
  while (!source->Ended() && frames < 100000) source->Read(frame), ++frames;
  // 3000 frames are 30 seconds, the moment the second call starts, so more than that shows that
  // the playback got into it.
  EXPECT_GT(frames, 3000);
  EXPECT_LT(frames, 100000);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A ground truth that cannot be written (a full disk) is a fault the source reports once; the line goes on.
TEST(SimulatorSourceFaults, AGroundTruthThatCannotBeWrittenIsReportedOnceAndTheLinePlaysOn) {
  SimulatorOptions options;
  options.scenario = kScenario;
  // On Linux this device can be opened, but each write to it fails with "no space left", so the
  // fault appears while the line plays and not at the open.
  options.groundTruth = "/dev/full";
  std::string error;
  auto source = OpenSimulatorSource(options, &error);
  ASSERT_TRUE(source) << error;
  std::vector<Sample> frame(kFrameSamples);
  std::vector<std::string> faults;
  // 1000 frames are 10 seconds, long enough for several segments to fall due, and the fault is
  // polled after each frame so that a repeated report would be collected.
  for (int i = 0; i < 1000; ++i) {
    source->Read(frame);
    if (std::string f = source->TakeFault(); !f.empty()) faults.push_back(f);
  }
  // Comparing the whole list checks the wording and that there is exactly one report.
  EXPECT_EQ(faults, std::vector<std::string>{"simulator scenario: cannot write the ground truth /dev/full; "
                                             "the line goes on without it"});
  EXPECT_FALSE(source->Ended());
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// The ground truth replaces only a ground truth: an existing file of anything else is refused, untouched.
TEST_F(SimulatorSourceTest, TheGroundTruthNeverTruncatesAnotherFile) {
  WriteFile(dir_ / "quorvel.conf", "[board]\nports = 1\n");
  SimulatorOptions options;
  options.scenario = kScenario;
  options.groundTruth = dir_ / "quorvel.conf";
  std::string error;
  EXPECT_FALSE(OpenSimulatorSource(options, &error));
  EXPECT_EQ(error, "simulator: the ground truth file " + (dir_ / "quorvel.conf").string() +
                       " exists and is not a ground truth: it is not overwritten");
  // Checked after the refused open, since opening a file for writing would already have emptied
  // it.
  EXPECT_EQ(ReadFile(dir_ / "quorvel.conf"), "[board]\nports = 1\n");

  options.groundTruth = dir_ / "truth.txt";  // new, then again: a truth of an earlier run is replaced
  // The first pass creates the file and the second finds it there. No frame is read in between, so
  // even the truth of a line that never played must be recognised as one.
  for (int run = 0; run < 2; ++run) {
    auto source = OpenSimulatorSource(options, &error);
    ASSERT_TRUE(source) << error;
  }
}

}  // namespace
}  // namespace quorvel
