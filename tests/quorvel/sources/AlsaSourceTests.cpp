// The ALSA capture path without hardware: ALSA's `file` plugin over the `null` device captures from a
// raw file, so the real open/configure/read code runs and must hand out exactly the file's samples.
#include <ostream>
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

#include "platform/quorvel/sources/AlsaSource.h"
#include "platform/quorvel/sources/Sources.h"
#include "tests/support/LineAudio.h"
#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

// Interleaved samples of `channels` channels, value(frame, channel).
std::vector<Sample> Interleaved(int frames, int channels, Sample (*value)(int, int)) {
  std::vector<Sample> raw;
  // Frames are the outer loop, so channel c of frame i lands at i * channels + c, the index the
  // tests use to look up the expected samples.
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) raw.push_back(value(i, c));
  return raw;
}

class AlsaSourceTest : public testsupport::TempFolderTest {
 protected:
  // A configuration defining the PCM "line" that captures the raw file `raw`.
  std::filesystem::path Configure(const std::vector<Sample> &raw) {
    const auto rawPath = dir_ / "line.raw";
    // Written as raw bytes with no header, as "format raw" in the configuration expects. The
    // unnamed stream closes at the end of the statement, so the data is complete before ALSA opens
    // it.
    std::ofstream(rawPath, std::ios::binary)
        .write(reinterpret_cast<const char *>(raw.data()),
               static_cast<std::streamsize>(raw.size() * sizeof(Sample)));
    const auto config = dir_ / "asoundrc";
    // The null slave has no audio of its own; the file plugin puts the contents of infile in its
    // place. The "file" entry is where the plugin writes its copy of the stream, discarded here.
    std::ofstream(config)
        << "pcm.line {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n  infile \""
        << rawPath.string() << "\"\n  format raw\n}\n";
    return config;
  }

  // Whether this ALSA has the plugins at all (a build of the library without them cannot run these tests).
  static bool PluginsAvailable(const std::filesystem::path &config, std::string *why) {
    // Opens the PCM directly through the library and not through OpenAlsaSource, so a missing
    // plugin skips the test while a failure of the source itself still fails it.
    snd_config_t *top = nullptr;
    snd_config_top(&top);
    snd_input_t *in = nullptr;
    if (snd_input_stdio_open(&in, config.c_str(), "r") < 0)
      return *why = "cannot read the test configuration", false;
    snd_config_load(top, in);
    snd_input_close(in);
    snd_pcm_t *pcm = nullptr;
    // Looks "line" up in the tree loaded above, so the machine's own ALSA configuration plays no
    // part in the result.
    const int rc = snd_pcm_open_lconf(&pcm, "line", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK, top);
    if (rc >= 0) snd_pcm_close(pcm);
    // The tree is freed after the PCM opened from it has been closed.
    snd_config_delete(top);
    if (rc < 0) *why = std::string("ALSA's file/null PCM plugins cannot be opened here: ") + snd_strerror(rc);
    return rc >= 0;
  }

  // Returns frames * kFrameSamples samples whatever the source delivers, as Read fills a whole
  // frame each time; silence therefore shows up as zeros and not as a shorter result.
  std::vector<Sample> ReadFrames(LineSource &source, int frames) {
    std::vector<Sample> all, frame(kFrameSamples);
    for (int i = 0; i < frames; ++i) {
      source.Read(frame);
      all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
  }
};

// The number of channels the device is opened with, and the zero-based index of the one the line
// takes.
struct Layout {
  const char *name;
  int channels, channel;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const Layout &c, std::ostream *os) {
  *os << c.name;
}

class AlsaChannel : public AlsaSourceTest, public testing::WithParamInterface<Layout> {};

TEST_P(AlsaChannel, ReadsTheRawFilesSamplesOfItsChannel) {
  const auto &layout = GetParam();
  const int frames = 4000;  // half a second, 50 frames of the line
  // Makes a wrong channel or a shift in time visible: consecutive frames differ by 37 and channels
  // by 11003 before the wrap. Frame 0 holds -30000, -18997 and -7994 in its first three channels.
  // The modulo keeps values between -30000 and 29999, within 16 bits.
  const auto raw = Interleaved(frames, layout.channels, [](int i, int c) {
    return static_cast<Sample>(((i * 37 + c * 11003) % 60000) - 30000);
  });
  const auto config = Configure(raw);
  std::string why;
  if (!PluginsAvailable(config, &why)) GTEST_SKIP() << why;

  AlsaSourceOptions options;
  options.device = "line";
  options.config = config;
  options.channels = layout.channels;
  options.channel = layout.channel;
  std::string error;
  auto source = OpenAlsaSource(options, &error);
  ASSERT_TRUE(source) << error;
  ASSERT_TRUE(source->Start(&error)) << error;
  // 4000 / 80 = 50 reads, which use up the raw file exactly.
  const auto read = ReadFrames(*source, frames / kFrameSamples);
  ASSERT_EQ(read.size(), static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i)
    ASSERT_EQ(read[static_cast<std::size_t>(i)],
              raw[static_cast<std::size_t>(i * layout.channels + layout.channel)])
        << "sample " << i;
  // A source that padded a frame with silence would count it here, and the description below would
  // carry counters after the channel.
  EXPECT_EQ(CountersOf(*source).underrunFrames, 0);
  EXPECT_EQ(source->Describe(), "alsa line channel " + std::to_string(layout.channel));

  // Stopped, the device is closed and the line is silent; started again, it is opened afresh.
  source->Stop();
  // Read may still be called on a stopped source and must fill the frame with zeros, not leave the
  // old samples in it.
  const auto stopped = ReadFrames(*source, 3);
  EXPECT_TRUE(std::all_of(stopped.begin(), stopped.end(), [](Sample s) { return s == 0; }));
  ASSERT_TRUE(source->Start(&error)) << error;
  // The reopened device reads the raw file from its beginning, so the expected samples are those
  // of frame 0 onwards again and not the ones after the last read.
  const auto again = ReadFrames(*source, 1);
  for (int i = 0; i < kFrameSamples; ++i)
    EXPECT_EQ(again[static_cast<std::size_t>(i)],
              raw[static_cast<std::size_t>(i * layout.channels + layout.channel)]);
}

// The four-channel case takes a channel with others on both sides, so mistaking it for the first
// or the last would show.
INSTANTIATE_TEST_SUITE_P(, AlsaChannel,
                         testing::Values(Layout{"Mono", 1, 0}, Layout{"StereoRight", 2, 1},
                                         Layout{"FourChannelsThird", 4, 2}),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(AlsaSourceTest, ADeviceAtAnotherRateIsConvertedTo8Kilohertz) {
  // At 16000 Hz the one second becomes 8000 samples at the line's rate, or 100 frames.
  const int rate = 16000, frames = 16000;  // one second
  std::vector<Sample> raw(frames);
  for (int i = 0; i < frames; ++i)
    raw[static_cast<std::size_t>(i)] = static_cast<Sample>(
        std::lrint(0.3 * kZeroDbm0Peak * std::sin(2 * std::numbers::pi * 1000.0 * i / rate)));
  const auto config = Configure(raw);
  std::string why;
  if (!PluginsAvailable(config, &why)) GTEST_SKIP() << why;
  AlsaSourceOptions options;
  options.device = "line";
  options.config = config;
  options.rate = rate;
  std::string error;
  auto source = OpenAlsaSource(options, &error);
  ASSERT_TRUE(source) << error;
  ASSERT_TRUE(source->Start(&error)) << error;
  // 90 of the 100 frames, 7200 samples, so the reading stops before the raw file runs out.
  const auto read = ReadFrames(*source, 90);
  // Leaves out the first 1000 samples, where the converter settles, and the last 200. The 6000
  // that remain hold 750 whole periods of the 1000 Hz tone, at 8 samples each.
  const auto middle = std::span(read).subspan(1000, 6000);
  EXPECT_GT(test::ShareAt(middle, 1000), 0.98);
  // The tone's peak is 0.3 of that of a 0 dBm0 sine, so its level should be 20 * log10(0.3), about
  // -10.5 dBm0.
  EXPECT_NEAR(test::Dbm0(middle), 20 * std::log10(0.3), 0.3);
}

TEST_F(AlsaSourceTest, ErrorsNameTheDevice) {
  // A valid configuration, so the cases that use it fail for the one option they get wrong.
  const auto config = Configure(std::vector<Sample>(800, 0));
  // The braces are never closed, which makes this a file that can be read but not parsed, unlike
  // the missing one.
  std::ofstream(dir_ / "broken.conf") << "pcm.line { type file slave.pcm { \n";
  struct Case {
    std::string device;
    int channels, channel, rate;
    std::filesystem::path config;
    std::string says;
  };
  // Channels count from 0, so channel 2 of 2 is the first one out of range.
  const Case cases[] = {
      {"no_such_pcm", 1, 0, 8000, config, "alsa no_such_pcm: cannot open the capture device"},
      {"line", 2, 2, 8000, config, "alsa line: channel 2 asked for, the device is opened with 2 (0 to 1)"},
      {"line", 0, 0, 8000, config, "alsa line: 0 channels is not a capture device's"},
      {"line", 1, 0, 100, config, "alsa line: a rate of 100 Hz is not a line capture's"},
      {"line", 1, 0, 8000, dir_ / "missing.conf",
       "alsa line: cannot read the ALSA configuration " + (dir_ / "missing.conf").string()},
      {"line", 1, 0, 8000, dir_ / "broken.conf",
       "alsa line: the ALSA configuration " + (dir_ / "broken.conf").string() + " is not valid"},
      {"", 1, 0, 8000, {}, "alsa : no device named"},
  };
  for (const auto &c : cases) {
    AlsaSourceOptions options;
    options.device = c.device;
    options.channels = c.channels;
    options.channel = c.channel;
    options.rate = c.rate;
    options.config = c.config;
    std::string error;
    EXPECT_FALSE(OpenAlsaSource(options, &error)) << c.says;
    // Compares the start alone, as a reason from the library may follow.
    EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
    // The message must stay on one line, even when it reports a fault in a configuration file.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quorvel
