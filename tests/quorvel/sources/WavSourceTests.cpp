// WAV line captures: 8 kHz mono passes through bit-exact, other rates and channel layouts are converted
// (length, frequency and level kept), the end and the loop behave, and what is not a capture is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <ostream>
#include <vector>

#include <sndfile.h>

#include "platform/quorvel/sources/Sources.h"
#include "platform/quorvel/sources/WavSource.h"
#include "tests/support/LineAudio.h"
#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

using test::Dbm0;
using test::ShareAt;

// Writes a capture whose sample (frame, channel) is value(frame, channel) in -1..1.
void WriteCapture(const std::filesystem::path &path, int rate, int channels, int format, sf_count_t frames,
                  const std::function<double(sf_count_t, int)> &value) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<double> frame(static_cast<std::size_t>(channels));
  for (sf_count_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) frame[static_cast<std::size_t>(c)] = value(i, c);
    sf_writef_double(file, frame.data(), 1);
  }
  sf_close(file);
}

void WriteShorts(const std::filesystem::path &path, const std::vector<Sample> &samples) {
  testsupport::WriteWav(path, samples, kSampleRate);
}

// Reads until Ended() (at most `limit` frames); the samples and the number of frames read.
std::vector<Sample> ReadAll(LineSource &source, int limit = 100000) {
  std::vector<Sample> all;
  std::vector<Sample> frame(kFrameSamples);
  for (int i = 0; i < limit && !source.Ended(); ++i) {
    source.Read(frame);
    all.insert(all.end(), frame.begin(), frame.end());
  }
  return all;
}

double Sine(double hz, int rate, sf_count_t i, double dbm0) {
  return kZeroDbm0Peak / 32768.0 * std::pow(10.0, dbm0 / 20) *
         std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
}

class WavSourceTest : public testsupport::TempFolderTest {};

TEST_F(WavSourceTest, EightKilohertzMonoPassesThroughBitExactThenEnds) {
  std::vector<Sample> samples(1234);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<Sample>((i * 7919) % 65536 - 32768);
  samples[0] = -32768;
  samples[1] = 32767;
  WriteShorts(dir_ / "line.wav", samples);
  std::string error;
  auto source = OpenWavSource({dir_ / "line.wav"}, &error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(source->Describe(), "wav " + (dir_ / "line.wav").string());
  std::vector<Sample> frame(kFrameSamples), all;
  // 1234 samples are 15 frames and 34 samples: the sixteenth frame carries the last one.
  for (int i = 0; i < 16; ++i) {
    EXPECT_FALSE(source->Ended()) << "before frame " << i;
    source->Read(frame);
    all.insert(all.end(), frame.begin(), frame.end());
  }
  EXPECT_TRUE(source->Ended());
  ASSERT_EQ(all.size(), 16u * kFrameSamples);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), all.begin()));
  EXPECT_TRUE(std::all_of(all.begin() + 1234, all.end(), [](Sample s) { return s == 0; }));
  source->Read(frame);
  EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](Sample s) { return s == 0; }))
      << "silence after the end";
}

// A loop starts again without a gap, whatever its length against the blocks the capture is read in
// (2048 samples: a loop shorter than a block is read round once and repeated from memory), for 16-bit
// and float samples and for a channel picked out of a stereo capture.
struct Loop {
  const char *name;
  int frames;  // of the capture
  int format, channels;
};

void PrintTo(const Loop &l, std::ostream *os) {
  *os << l.name;
}

class WavLoop : public WavSourceTest, public testing::WithParamInterface<Loop> {};

TEST_P(WavLoop, StartsAgainWithoutAGap) {
  const Loop &l = GetParam();
  // The channel taken has a different sample at every frame of the capture; the other has other audio.
  const auto value = [](sf_count_t i) { return static_cast<Sample>((i * 37) % 20000 - 10000 + 1); };
  std::vector<Sample> interleaved;
  for (sf_count_t i = 0; i < l.frames; ++i) {
    if (l.channels == 2) interleaved.push_back(static_cast<Sample>(12345 - i % 777));
    interleaved.push_back(value(i));
  }
  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = l.channels;
  info.format = SF_FORMAT_WAV | l.format;
  SNDFILE *file = sf_open((dir_ / "loop.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_command(file, SFC_SET_SCALE_INT_FLOAT_WRITE, nullptr, SF_TRUE);  // as floats: exactly sample / 32768
  ASSERT_EQ(sf_writef_short(file, interleaved.data(), l.frames), l.frames);
  sf_close(file);
  WavSourceOptions options{dir_ / "loop.wav"};
  options.loop = true;
  options.channel = l.channels - 1;
  std::string error;
  auto source = OpenWavSource(options, &error);
  ASSERT_TRUE(source) << error;
  std::vector<Sample> frame(kFrameSamples);
  for (int f = 0; f < 160; ++f) {  // over several blocks, and several rounds of the longer loops
    source->Read(frame);
    ASSERT_FALSE(source->Ended());
    for (int i = 0; i < kFrameSamples; ++i)
      ASSERT_EQ(frame[static_cast<std::size_t>(i)], value((f * kFrameSamples + i) % l.frames))
          << "frame " << f << " sample " << i;
  }
  EXPECT_EQ(source->TakeFault(), "");
}

INSTANTIATE_TEST_SUITE_P(, WavLoop,
                         testing::Values(Loop{"OneSample", 1, SF_FORMAT_PCM_16, 1},
                                         Loop{"ThreeSamples", 3, SF_FORMAT_PCM_16, 1},
                                         Loop{"HundredSamples", 100, SF_FORMAT_PCM_16, 1},
                                         Loop{"JustUnderHalfABlock", 1023, SF_FORMAT_PCM_16, 1},
                                         Loop{"JustUnderABlock", 2047, SF_FORMAT_PCM_16, 1},
                                         Loop{"ABlock", 2048, SF_FORMAT_PCM_16, 1},
                                         Loop{"JustOverABlock", 2049, SF_FORMAT_PCM_16, 1},
                                         Loop{"SeveralBlocks", 5000, SF_FORMAT_PCM_16, 1},
                                         Loop{"FloatThreeSamples", 3, SF_FORMAT_FLOAT, 1},
                                         Loop{"FloatJustOverABlock", 2049, SF_FORMAT_FLOAT, 1},
                                         Loop{"StereoSevenFrames", 7, SF_FORMAT_PCM_16, 2},
                                         Loop{"StereoHalfABlockAndOne", 1025, SF_FORMAT_PCM_16, 2}),
                         [](const auto &test) { return std::string(test.param.name); });

// Captures at other rates, widths and channel counts: the line keeps the capture's length, the tone of
// the channel taken keeps its frequency and level, and the other channel stays out.
struct Conversion {
  const char *name;
  int rate, channels, format;
  int channel;        // -1: mix
  double hz[2];       // the tone on each channel (0: silent)
  double expectDbm0;  // of the frequency that must come through
  double heardHz, absentHz;
};

void PrintTo(const Conversion &c, std::ostream *os) {
  *os << c.name;
}

class WavConversion : public WavSourceTest, public testing::WithParamInterface<Conversion> {};

TEST_P(WavConversion, KeepsLengthFrequencyAndLevel) {
  const auto &c = GetParam();
  const sf_count_t frames = 2 * c.rate;  // two seconds
  WriteCapture(dir_ / "capture.wav", c.rate, c.channels, c.format, frames,
               [&](sf_count_t i, int ch) { return c.hz[ch] > 0 ? Sine(c.hz[ch], c.rate, i, -10) : 0.0; });
  WavSourceOptions options{dir_ / "capture.wav"};
  options.channel = c.channel;
  std::string error;
  auto source = OpenWavSource(options, &error);
  ASSERT_TRUE(source) << error;
  const auto all = ReadAll(*source);
  EXPECT_TRUE(source->Ended());
  EXPECT_NEAR(static_cast<double>(all.size()), 16000, kFrameSamples);
  const auto middle = std::span(all).subspan(2000, 12000);  // clear of the converter's edges
  EXPECT_GT(ShareAt(middle, c.heardHz), c.absentHz > 0 ? 0.98 : 0.45);
  EXPECT_NEAR(10 * std::log10(test::PowerAt(middle, c.heardHz) / (kZeroDbm0Peak * kZeroDbm0Peak / 2)),
              c.expectDbm0, 0.3);
  if (c.absentHz > 0) {
    EXPECT_LT(ShareAt(middle, c.absentHz), 0.001);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , WavConversion,
    testing::Values(
        Conversion{
            "Stereo16kLeft", 16000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, {1000, 440}, -10, 1000, 440},
        Conversion{
            "Stereo16kRight", 16000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, {1000, 440}, -10, 440, 1000},
        // Mixed down, each channel's tone comes through at half its amplitude.
        Conversion{
            "Stereo16kMixed", 16000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, -1, {1000, 440}, -16.02, 1000, 0},
        Conversion{"Mono44kFloat", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, -1, {1700, 0}, -10, 1700, 0},
        Conversion{"Mono48k24Bit", 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24, -1, {3000, 0}, -10, 3000, 0},
        Conversion{"Stereo8kAlawRight", 8000, 2, SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, {0, 697}, -10, 697, 0},
        Conversion{"Mono11kFlac", 11025, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, -1, {425, 0}, -10, 425, 0}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(WavSourceTest, AConvertedLoopKeepsGoing) {
  WriteCapture(dir_ / "tone.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1600,
               [](sf_count_t i, int) { return Sine(500, 16000, i, -10); });
  WavSourceOptions options{dir_ / "tone.wav"};
  options.loop = true;
  std::string error;
  auto source = OpenWavSource(options, &error);
  ASSERT_TRUE(source) << error;
  std::vector<Sample> frame(kFrameSamples);
  for (int i = 0; i < 300; ++i) {  // 3 s of a 0.1 s capture
    source->Read(frame);
    ASSERT_FALSE(source->Ended());
  }
  // The seam at each rewind falls on a whole period of 500 Hz: the tone runs on unbroken.
  EXPECT_NEAR(Dbm0(frame), -10, 0.5);
}

// A capture cut short (its header promising more than is there) plays what is there and ends.
TEST_F(WavSourceTest, ATruncatedCapturePlaysWhatIsThereAndEnds) {
  std::vector<Sample> samples(8000, 1000);
  WriteShorts(dir_ / "cut.wav", samples);
  std::filesystem::resize_file(dir_ / "cut.wav", 44 + 2 * 3000);
  std::string error;
  auto source = OpenWavSource({dir_ / "cut.wav"}, &error);
  ASSERT_TRUE(source) << error;
  const auto all = ReadAll(*source);
  EXPECT_TRUE(source->Ended());
  ASSERT_GE(all.size(), 3000u);
  EXPECT_LT(all.size(), 3000u + kFrameSamples);
  EXPECT_TRUE(std::all_of(all.begin(), all.begin() + 3000, [](Sample s) { return s == 1000; }));
}

TEST_F(WavSourceTest, RefusesWhatIsNotALineCaptureNamingTheFile) {
  std::ofstream(dir_ / "notes.wav") << "these are not the samples you are looking for\n";
  WriteShorts(dir_ / "empty.wav", {});
  WriteCapture(dir_ / "stereo.wav", 8000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 800,
               [](sf_count_t, int) { return 0.1; });
  WriteCapture(dir_ / "slow.wav", 1000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 800,
               [](sf_count_t, int) { return 0.1; });
  std::filesystem::create_directory(dir_ / "folder.wav");
  struct Refused {
    const char *file;
    int channel;
    const char *says;
  };
  const Refused cases[] = {
      {"notes.wav", -1, "cannot be read as audio"},
      {"empty.wav", -1, "holds no audio"},
      {"stereo.wav", 2, "channel 2 asked for, the capture has 2 channels (0 to 1)"},
      {"stereo.wav", -2, "channel -2 asked for"},
      {"slow.wav", -1, "a sample rate of 1000 Hz is not a line capture's"},
      {"missing.wav", -1, "no such capture file"},
      {"folder.wav", -1, "not a regular file"},
  };
  for (const auto &c : cases) {
    WavSourceOptions options{dir_ / c.file};
    options.channel = c.channel;
    std::string error;
    EXPECT_FALSE(OpenWavSource(options, &error)) << c.file;
    EXPECT_EQ(error.rfind("wav " + (dir_ / c.file).string() + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST_F(WavSourceTest, ReadsACaptureFromMemoryAsFromAFile) {
  std::vector<Sample> samples(500);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<Sample>(i * 13 - 3000);
  WriteShorts(dir_ / "line.wav", samples);
  std::ifstream in(dir_ / "line.wav", std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  std::string error;
  auto fromMemory = OpenWavSourceFromMemory(bytes, {"memory.wav"}, &error);
  ASSERT_TRUE(fromMemory) << error;
  auto fromFile = OpenWavSource({dir_ / "line.wav"}, &error);
  ASSERT_TRUE(fromFile) << error;
  EXPECT_EQ(ReadAll(*fromMemory), ReadAll(*fromFile));
  EXPECT_FALSE(OpenWavSourceFromMemory(std::span(bytes).first(30), {"memory.wav"}, &error));
  EXPECT_EQ(error.rfind("wav memory.wav: ", 0), 0u) << error;
}

}  // namespace
}  // namespace quorvel
