// A recording survives its process: killed mid-call, or with the disk full, the file left behind is a
// valid WAV with the audio up to the end. The recording runs in a child process (RecordChild.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/quorvel/recording/FileRecorder.h"
#include "platform/quorvel/recording/RecordFormat.h"
#include "tests/support/TempFolder.h"
#include "tests/quorvel/board/TestAudio.h"
#include "tests/quorvel/control/ControlHarness.h"

// POSIX leaves this declaration to the program. Handing it to posix_spawn lets the child inherit
// QUORVEL_CONFIG as the fixture has set it.
extern char **environ;

namespace quorvel {
namespace {

using test::ReadWav;
using test::Samples;
using testsupport::TempFolder;
using test::Tone;

// The child, its standard output read line by line.
class Child {
 public:
  // Starts the recorder program with its standard output tied to a pipe. Failure to create the
  // pipe or the process throws, so a constructed Child has a process and a readable stream.
  explicit Child(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char *> argv;
    args.insert(args.begin(), QUORVEL_RECORD_CHILD);
    // argv holds pointers into the strings of args, which is complete by now; inserting into it
    // later would leave them dangling. The list has to end in a null pointer.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, QUORVEL_RECORD_CHILD, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own writing end, or reading would never reach the end of the
    // output after the child has died.
    close(fds[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    out_ = fdopen(fds[0], "r");
  }
  // Ends and reaps a child that is still running, for instance after a failed assertion. Wait sets
  // pid_ to -1, so a child already reaped is not signalled again.
  ~Child() {
    if (pid_ > 0) Kill();
    if (out_) fclose(out_);
  }

  // The next line, without its end; false at the end of the output.
  bool Line(std::string &line) {
    char buffer[512];
    if (!fgets(buffer, sizeof buffer, out_)) return false;
    line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
  }

  // Needs a child not yet waited for: with pid_ at -1, kill would address every process the user
  // may signal.
  int Kill() {
    kill(pid_, SIGKILL);
    return Wait();
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  FILE *out_ = nullptr;
};

// Takes the number after the nine characters of the prefix, so "recorded 3200" gives 3200; a line
// of another kind gives -1.
int Recorded(const std::string &line) {
  return line.rfind("recorded ", 0) == 0 ? std::stoi(line.substr(9)) : -1;
}

class CrashTest : public testing::TestWithParam<int> {
 protected:
  CrashTest() : env_("QUORVEL_CONFIG", (dir_ / "quorvel.conf").string()) {
    // Twenty seconds of tone, looped by the configuration below, so the line does not run out
    // while the child records.
    test::WriteWav(dir_ / "line.wav", Tone(700, -20, 20000));
    std::ofstream(dir_ / "quorvel.conf")
        << "[board]\nports = 1\n[port 1]\nsource = wav\nloop = yes\nfile = " << (dir_ / "line.wav").string()
        << "\n";
  }
  // Declared before env_, whose value is made from this folder's path.
  TempFolder dir_;
  test::ScopedEnv env_;
};

TEST_P(CrashTest, AKilledRecorderLeavesAPlayableFileUpToTheKill) {
  const auto file = dir_ / "call.wav";
  Child child({file.string(), std::to_string(GetParam())});
  std::string line;
  int last = -1;
  // Stops at the first report of 3200 ms or more, or at the end of the output if the child quits
  // early; the assertion after the loop tells the two apart.
  while (last < 3200 && child.Line(line)) {  // between two writes of the file
    ASSERT_NE(Recorded(line), -1) << line;
    last = Recorded(line);
  }
  ASSERT_GE(last, 3200) << "the child did not record";
  const int status = child.Kill();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  while (child.Line(line)) last = std::max(last, Recorded(line));  // what it printed before it died

  SF_INFO info{};
  const Samples audio = ReadWav(file, &info);
  ASSERT_GE(info.frames, 0) << "libsndfile cannot open the file left behind";
  EXPECT_EQ(info.samplerate, kSampleRate);
  const double seconds = static_cast<double>(info.frames) / kSampleRate;
  std::printf("killed after %d ms of line audio; the file holds %.0f ms\n", last, seconds * 1000);
  // With 3200 as the last report, the file must hold between 2.2 and 3.3 seconds.
  EXPECT_GE(seconds, last / 1000.0 - 1.0) << "more than a second lost";
  EXPECT_LE(seconds, last / 1000.0 + 0.1);
  // The level is taken over samples 1000 to 3999, leaving out the first 125 ms at 8 kHz, so at
  // least 4000 samples are needed.
  ASSERT_GT(audio.size(), 4000u);
  EXPECT_NEAR(FrameLevelDbm0(FrameView(audio.data() + 1000, 3000)), -20, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, CrashTest,
                         testing::Values(kRecordWavALaw, kRecordWavPcm16, kRecordWavMuLaw, kRecordWavGsm610),
                         [](const auto &test) { return "format" + std::to_string(test.param); });

// Not parameterised although the fixture is, so GetParam must not be called here. The child gets a
// size limit as its third argument, which stands in for the full disk.
TEST_F(CrashTest, AFullDiskEndsTheRecordingWithAFailureAndAPlayableFile) {
  const auto file = dir_ / "full.wav";
  constexpr int kLimit = 60000;  // bytes: 3.7 s of 16-bit audio
  Child child({file.string(), std::to_string(kRecordWavPcm16), std::to_string(kLimit)});
  std::string line, stop, error;
  // Reads to the end of the output before waiting, so the child cannot block on a full pipe while
  // the parent waits for its exit.
  while (child.Line(line)) {
    if (line.rfind("stop ", 0) == 0) stop = line;
    if (line.rfind("error ", 0) == 0) error = line;
  }
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(stop, "stop 1") << "StopStatus 1: the file could not be written";
  EXPECT_NE(error.find("full.wav"), std::string::npos) << error;
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;

  SF_INFO info{};
  const Samples audio = ReadWav(file, &info);
  ASSERT_GE(info.frames, 0) << "libsndfile cannot open the file left behind";
  // A 16-bit WAV spends 44 bytes on its header and two on each sample: (60000 - 44) / 2 = 29978.
  // The file may fall short of that by the frames of one flush interval.
  const double limitSamples = (kLimit - 44) / 2.0;
  EXPECT_GE(info.frames, limitSamples - FileRecorder::kFlushFrames * kFrameSamples);
  EXPECT_LE(info.frames, limitSamples);
  EXPECT_NEAR(FrameLevelDbm0(audio), -20, 1.0);
}

}  // namespace
}  // namespace quorvel
