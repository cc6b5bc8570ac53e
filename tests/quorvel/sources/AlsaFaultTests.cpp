// A capture device that fails while it runs: the real ALSA source on ALSA's `file` plugin, with faults
// put between it and the library. This program defines snd_pcm_readi and snd_pcm_resume itself (the
// source, linked statically, calls these), and they pass to the library's own unless a fault is armed:
// a device suspended with the system (-ESTRPIPE until it is resumed), one that is gone (-ENODEV), a buffer
// that overflowed (-EPIPE).
#include <ostream>
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include "platform/quorvel/sources/AlsaSource.h"
#include "platform/quorvel/sources/Sources.h"
#include "tests/support/TempFolder.h"

namespace {

struct Injected {
  int readError = 0;     // what the next failingReads reads answer
  int failingReads = 0;  // a suspended device fails every read until it is resumed
  int resumeAgain = 0;   // resumes answered -EAGAIN (the device is not back yet) before the last one
  int resumeResult = 0;  // what the last resume answers: 0, or -ENOSYS for a device that cannot resume
  int reads = 0, resumes = 0;
};
Injected injected;

}  // namespace

extern "C" snd_pcm_sframes_t snd_pcm_readi(snd_pcm_t *pcm, void *buffer, snd_pcm_uframes_t size) {
  using Readi = snd_pcm_sframes_t (*)(snd_pcm_t *, void *, snd_pcm_uframes_t);
  static const auto real = reinterpret_cast<Readi>(dlsym(RTLD_NEXT, "snd_pcm_readi"));
  ++injected.reads;
  if (injected.failingReads > 0) {
    --injected.failingReads;
    return injected.readError;
  }
  return real(pcm, buffer, size);
}

extern "C" int snd_pcm_resume(snd_pcm_t *) {
  ++injected.resumes;
  if (injected.resumeAgain > 0) {
    --injected.resumeAgain;
    return -EAGAIN;
  }
  injected.failingReads = 0;  // resumed, or to be prepared afresh: the suspend is over either way
  return injected.resumeResult;
}

namespace quorvel {
namespace {

constexpr Sample kLevel = 1000;  // every sample of the device's audio

class AlsaFaultTest : public testsupport::TempFolderTest {
 protected:
  void SetUp() override {
    injected = {};
    const std::vector<Sample> raw(8000 * 4, kLevel);  // four seconds
    std::ofstream(dir_ / "line.raw", std::ios::binary)
        .write(reinterpret_cast<const char *>(raw.data()),
               static_cast<std::streamsize>(raw.size() * sizeof(Sample)));
    std::ofstream(dir_ / "asoundrc") << "pcm.line {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n"
                                     << "  infile \"" << (dir_ / "line.raw").string() << "\"\n  format raw\n}\n";
    AlsaSourceOptions options;
    options.device = "line";
    options.config = dir_ / "asoundrc";
    std::string error;
    source_ = OpenAlsaSource(options, &error);
    if (!source_) GTEST_SKIP() << "ALSA's file/null PCM plugins cannot be opened here: " << error;
    ASSERT_TRUE(source_->Start(&error)) << error;
  }

  // Reads one frame: whether it carried the device's audio (or silence).
  bool ReadsAudio() {
    std::vector<Sample> frame(kFrameSamples);
    source_->Read(frame);
    return std::count(frame.begin(), frame.end(), kLevel) == kFrameSamples;
  }

  std::unique_ptr<LineSource> source_;
};

struct Fault {
  const char *name;
  int readError, failingReads, resumeAgain, resumeResult;
  int silentFrames;   // frames of silence while the device is away
  const char *fault;  // what TakeFault says at the first failed read ("" for nothing)
};

void PrintTo(const Fault &f, std::ostream *os) {
  *os << f.name;
}

class AlsaFault : public AlsaFaultTest, public testing::WithParamInterface<Fault> {};

INSTANTIATE_TEST_SUITE_P(
    , AlsaFault,
    testing::Values(
        // After a suspend the device is asked to resume once a frame, never waited for, until it is back.
        Fault{"SuspendedThenResumed", -ESTRPIPE, 1000, 5, 0, 5, ""},
        // A device that cannot resume is prepared and started afresh at the first try.
        Fault{"SuspendedWithoutResume", -ESTRPIPE, 1000, 0, -ENOSYS, 0, ""},
        Fault{"Overrun", -EPIPE, 1, 0, 0, 0,
              "alsa line: capture overrun 1 (the device's buffer overflowed: audio lost)"}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_P(AlsaFault, TheLineIsSilentWhileTheDeviceIsAwayAndGoesOnWhenItIsBack) {
  const Fault &f = GetParam();
  ASSERT_TRUE(ReadsAudio());
  EXPECT_EQ(source_->TakeFault(), "");
  injected.readError = f.readError;
  injected.failingReads = f.failingReads;
  injected.resumeAgain = f.resumeAgain;
  injected.resumeResult = f.resumeResult;
  const int resumesBefore = injected.resumes;
  for (int frame = 0; frame < f.silentFrames; ++frame) {
    EXPECT_FALSE(ReadsAudio()) << "frame " << frame;
    EXPECT_EQ(injected.resumes - resumesBefore, frame + 1) << "one resume a frame, frame " << frame;
  }
  EXPECT_TRUE(ReadsAudio()) << "the frame after the device is back has its audio";
  EXPECT_EQ(injected.resumes - resumesBefore, f.readError == -ESTRPIPE ? f.silentFrames + 1 : 0);
  EXPECT_EQ(source_->TakeFault(), f.fault);
  EXPECT_EQ(source_->TakeFault(), "") << "a fault is told once";
  EXPECT_EQ(CountersOf(*source_).errors, 0);
}

// A device that is gone is given up at once, told once, and left alone (no read each frame) until the
// input is started again.
TEST_F(AlsaFaultTest, ADeviceThatIsGoneIsGivenUpUntilTheNextStart) {
  ASSERT_TRUE(ReadsAudio());
  injected.readError = -ENODEV;
  injected.failingReads = 1000;
  EXPECT_FALSE(ReadsAudio());
  EXPECT_EQ(source_->TakeFault(),
            "alsa line: the capture failed: No such device; given up until the input is enabled again");
  const int reads = injected.reads;
  for (int frame = 0; frame < 10; ++frame) EXPECT_FALSE(ReadsAudio());
  EXPECT_EQ(injected.reads, reads) << "a device given up is not read";
  EXPECT_EQ(source_->TakeFault(), "");
  EXPECT_EQ(CountersOf(*source_).errors, 1);
  EXPECT_EQ(source_->Describe(), "alsa line channel 0 (underruns 11, overruns 0, errors 1) last error: the "
                                 "capture failed: No such device");

  injected.failingReads = 0;  // plugged in again
  source_->Stop();
  std::string error;
  ASSERT_TRUE(source_->Start(&error)) << error;
  EXPECT_TRUE(ReadsAudio());
}

}  // namespace
}  // namespace quorvel
