// A WAV line capture whose file fails to read in the middle of a call: the board reports it once, on the
// process's standard error, in GetErrorText and in its count of source faults, the line goes silent, and
// the recording under way goes on and ends as a valid file. This program defines read() itself, so that
// libsndfile's reads of the capture file (and of no other) fail as a disk that has gone bad would.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/quorvel/board/Board.h"
#include "platform/quorvel/board/PortSources.h"
#include "platform/quorvel/interface/ResultCodes.h"
#include "platform/timing/Clock.h"
#include "tests/support/LineAudio.h"
#include "tests/support/TempFolder.h"

namespace {

struct Injected {
  bool armed = false;  // reads of the file below fail with EIO
  int failing = -1;    // how many of them (-1: all)
  dev_t device = 0;
  ino_t inode = 0;
  int failed = 0;
};
Injected injected;

}  // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t size) {
  using Read = ssize_t (*)(int, void *, size_t);
  static const auto real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
  struct stat status {};
  if (injected.armed && injected.failed != injected.failing && fstat(fd, &status) == 0 &&
      status.st_dev == injected.device && status.st_ino == injected.inode) {
    ++injected.failed;
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, size);
}

namespace quorvel {
namespace {

constexpr Sample kLevel = 1000;  // every sample of the capture

// A capture played once or looped, its file failing for good or for one read only (a bad spot on the
// disk: a loop must not start again over it as if the capture had ended).
struct Fault {
  const char *name;
  bool loop;
  int failingReads;  // -1: every read from the fault on
};

void PrintTo(const Fault &f, std::ostream *os) {
  *os << f.name;
}

class WavReadFaultTest : public testsupport::TempFolderTest, public testing::WithParamInterface<Fault> {
 protected:
  void SetUp() override { injected = {}; }
  void TearDown() override { injected = {}; }

  // The next `count` reads of `file` fail (-1: all of them).
  static void FailReadsOf(const std::filesystem::path &file, int count) {
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    injected.device = status.st_dev;
    injected.inode = status.st_ino;
    injected.failing = count;
    injected.armed = true;
  }

  timing::ScopedManualClock clock_;
};

INSTANTIATE_TEST_SUITE_P(, WavReadFaultTest,
                         testing::Values(Fault{"PlayedOnce", false, -1}, Fault{"Looped", true, -1},
                                         Fault{"LoopedOneBadRead", true, 1}),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_P(WavReadFaultTest, IsReportedOnceTheLineGoesSilentAndTheRecordingStaysValid) {
  const Fault &f = GetParam();
  const auto capture = dir_ / "line1.wav";
  test::WriteWav(capture, test::Samples(10 * kSampleRate, kLevel));  // ten seconds
  WavSourceOptions source{capture};
  source.loop = f.loop;
  BoardConfig config;
  config.ports.push_back({source});
  std::vector<BoardEvent> events;
  Board board([&](const BoardEvent &e) { events.push_back(e); });
  ASSERT_EQ(board.Start(config, OpenPortSource), kOk);
  ASSERT_EQ(board.EnableInputBuffer(1, 0), kOk);
  ASSERT_EQ(board.RecordFile(1, dir_ / "call.wav"), kOk);
  clock_->Advance(1000);

  FailReadsOf(capture, f.failingReads);
  testing::internal::CaptureStderr();
  clock_->Advance(2000);
  const std::string detail = "port 1: wav " + capture.string() +
                             ": cannot read the audio: System error : Input/output error; the line is "
                             "silent from here";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quorvel: " + detail + "\n");
  EXPECT_GT(injected.failed, 0);
  EXPECT_EQ(board.ErrorText(kSourceError), "line source error: " + detail);
  EXPECT_EQ(board.SourceFaults(), 1);
  EXPECT_TRUE(board.IsRecording(1)) << "the call's recording goes on";

  injected.armed = false;
  ASSERT_EQ(board.StopRecordFile(1), kOk);
  EXPECT_EQ(board.Shutdown(), kOk);
  SF_INFO info{};
  const test::Samples recorded = test::ReadWav(dir_ / "call.wav", &info);
  ASSERT_EQ(info.frames, 3 * kSampleRate) << "a valid file of the three seconds recorded";
  EXPECT_EQ(info.samplerate, kSampleRate);
  // The capture's audio up to the fault (read ahead by a block at most: a second of 16-bit mono), silence
  // after it.
  const auto firstSilent = std::find(recorded.begin(), recorded.end(), Sample{0}) - recorded.begin();
  EXPECT_GE(firstSilent, kSampleRate);
  EXPECT_LE(firstSilent, 2 * kSampleRate);
  EXPECT_TRUE(std::all_of(recorded.begin() + firstSilent, recorded.end(), [](Sample s) { return s == 0; }));
  EXPECT_TRUE(
      std::all_of(recorded.begin(), recorded.begin() + firstSilent, [](Sample s) { return s == kLevel; }));
}

}  // namespace
}  // namespace quorvel
