#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "platform/quorvel/interface/ResultCodes.h"
#include "platform/quorvel/recording/FileRecorder.h"
#include "platform/quorvel/recording/RecordFormat.h"
#include "tests/quorvel/board/TestAudio.h"
#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

using test::ReadWav;
using test::Samples;
using test::Tone;
using testsupport::TempFolder;

void WriteAll(FileRecorder &r, const Samples &s) {
  std::string error;
  for (std::size_t i = 0; i + kFrameSamples <= s.size(); i += kFrameSamples) {
    ASSERT_TRUE(r.Write(FrameView(s.data() + i, kFrameSamples), &error)) << error;
  }
}

// The largest difference between two signals, relative to the reference's peak.
double RelativeError(const Samples &got, const Samples &want) {
  double worst = 0, peak = 1;
  for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) {
    worst = std::max(worst, std::abs(double(got[i]) - want[i]));
    peak = std::max(peak, std::abs(double(want[i])));
  }
  return worst / peak;
}

struct FormatCase {
  const char *name;
  int format;
  int subtype;
  double maxError;  // relative to the peak: exact for PCM, companding for G.711
  int blockSlack;   // samples a block codec may add at the end (GSM: its 320-sample blocks)
};

void PrintTo(const FormatCase &c, std::ostream *os) {
  *os << c.name;
}

class RecordFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(RecordFormats, WriteAPlayableWavOfTheAudioGiven) {
  const FormatCase &c = GetParam();
  TempFolder dir;
  const auto path = dir / "rec.wav";
  const Samples audio = Tone(1000, -10, 2500);
  int code = -99;
  std::string error;
  auto rec = FileRecorder::Create(path, c.format, &code, &error);
  ASSERT_TRUE(rec) << error;
  EXPECT_EQ(code, kOk);
  WriteAll(*rec, audio);
  EXPECT_EQ(rec->SamplesRecorded(), static_cast<std::int64_t>(audio.size()));
  ASSERT_TRUE(rec->Close(&error)) << error;

  SF_INFO info{};
  const Samples back = ReadWav(path, &info);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype);
  EXPECT_EQ(info.samplerate, kSampleRate);
  EXPECT_EQ(info.channels, 1);
  if (c.format == kRecordWavGsm610) {
    // GSM works in blocks of 320 samples; the end is padded.
    EXPECT_GE(back.size(), audio.size());
    EXPECT_LE(back.size(), audio.size() + static_cast<std::size_t>(c.blockSlack));
    const double level = FrameLevelDbm0(FrameView(back.data() + 4000, 8000));
    EXPECT_NEAR(level, -10, 2.0);
  } else {
    ASSERT_EQ(back.size(), audio.size());
    EXPECT_LE(RelativeError(back, audio), c.maxError);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RecordFormats,
                         testing::Values(FormatCase{"ALaw", kRecordWavALaw, SF_FORMAT_ALAW, 0.04, 0},
                                         FormatCase{"Pcm16", kRecordWavPcm16, SF_FORMAT_PCM_16, 0.0, 0},
                                         FormatCase{"MuLaw", kRecordWavMuLaw, SF_FORMAT_ULAW, 0.04, 0},
                                         FormatCase{"Gsm610", kRecordWavGsm610, SF_FORMAT_GSM610, 0.0, 640}),
                         [](const auto &test) { return std::string(test.param.name); });

// While the recording runs, the file on disk is a valid WAV holding all but the last flush's audio.
TEST_P(RecordFormats, IsValidWhileBeingWritten) {
  const FormatCase &c = GetParam();
  TempFolder dir;
  const auto path = dir / "live.wav";
  int code = 0;
  std::string error;
  auto rec = FileRecorder::Create(path, c.format, &code, &error);
  ASSERT_TRUE(rec) << error;

  SF_INFO info{};
  ReadWav(path, &info);
  EXPECT_EQ(info.frames, 0) << "a new file opens as empty";

  const Samples audio = Tone(440, -15, 3000);
  WriteAll(*rec, audio);
  ReadWav(path, &info);
  const std::int64_t flush = FileRecorder::kFlushFrames * kFrameSamples;
  EXPECT_GE(info.frames, static_cast<sf_count_t>(audio.size()) - flush - c.blockSlack);
  EXPECT_LE(info.frames, static_cast<sf_count_t>(audio.size()) + c.blockSlack);
}

std::string BytesOf(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The recorder's files hold the bytes libsndfile writes through its own file access, given the same audio
// in the same blocks with the header brought up to date after each: while the recording runs, and once it
// is closed with a note of lost audio (the INFO list after the audio).
TEST_P(RecordFormats, HoldTheBytesLibsndfileWritesToAFile) {
  const FormatCase &c = GetParam();
  TempFolder dir;
  const auto path = dir / "rec.wav", reference = dir / "reference.wav";
  int code = 0;
  std::string error;
  auto rec = FileRecorder::Create(path, c.format, &code, &error);
  ASSERT_TRUE(rec) << error;
  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = 1;
  info.format = SndfileFormatOf(c.format);
  SNDFILE *ref = sf_open(reference.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(ref) << sf_strerror(nullptr);
  sf_command(ref, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  EXPECT_EQ(BytesOf(path), BytesOf(reference)) << "the new file";

  const Samples audio = Tone(700, -12, 2530);  // ten blocks, and three frames left at the close
  const auto block = static_cast<std::size_t>(FileRecorder::kFlushFrames) * kFrameSamples;
  for (std::size_t at = 0; at < audio.size(); at += block) {
    const std::size_t n = std::min(block, audio.size() - at);
    ASSERT_EQ(sf_write_short(ref, audio.data() + at, static_cast<sf_count_t>(n)), static_cast<sf_count_t>(n));
    if (n == block) sf_command(ref, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    WriteAll(*rec, Samples(audio.begin() + static_cast<std::ptrdiff_t>(at),
                           audio.begin() + static_cast<std::ptrdiff_t>(at + n)));
    if (n == block && at == 4 * block) {
      EXPECT_EQ(BytesOf(path), BytesOf(reference)) << "while it records";
    }
  }
  rec->NoteLostAudio(2400);
  ASSERT_TRUE(rec->Close(&error)) << error;
  sf_set_string(ref, SF_STR_COMMENT, "quorvel: audio perdido 2400 ms");
  ASSERT_EQ(sf_close(ref), 0);
  EXPECT_EQ(BytesOf(path), BytesOf(reference)) << "the closed file";
}

TEST(FileRecorder, NeverOverwritesAFile) {
  TempFolder dir;
  const auto path = dir / "taken.wav";
  { std::ofstream(path) << "someone's recording"; }
  int code = 0;
  std::string error;
  EXPECT_FALSE(FileRecorder::Create(path, kRecordWavPcm16, &code, &error));
  EXPECT_EQ(code, kFileExists);
  EXPECT_NE(error.find(path.string()), std::string::npos) << error;
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "someone's recording");
}

// Another process tells a file being written from one left behind by its lock: a shared lock is refused
// while the recorder writes, and granted once it has closed the file.
TEST(FileRecorder, HoldsAnExclusiveLockWhileItWrites) {
  TempFolder dir;
  const auto path = dir / "locked.wav";
  int code = 0;
  std::string error;
  auto rec = FileRecorder::Create(path, kRecordWavPcm16, &code, &error);
  ASSERT_TRUE(rec) << error;
  EXPECT_TRUE(rec->Locked());
  WriteAll(*rec, Tone(1000, -10, 500));

  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(flock(reader, LOCK_SH | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ASSERT_TRUE(rec->Close(&error)) << error;
  EXPECT_EQ(flock(reader, LOCK_SH | LOCK_NB), 0) << std::strerror(errno);
  ::close(reader);
}

// Recordings are created 0664 and the umask decides: a group's folder (umask 002) stays the group's.
TEST(FileRecorder, TheUmaskDecidesTheFilesMode) {
  TempFolder dir;
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{002, 0664}, {022, 0644}, {077, 0600}};
  for (const auto &c : cases) {
    const mode_t saved = ::umask(c.umask);
    const auto path = dir / ("mode" + std::to_string(c.umask) + ".wav");
    int code = 0;
    std::string error;
    auto rec = FileRecorder::Create(path, kRecordWavPcm16, &code, &error);
    ::umask(saved);
    ASSERT_TRUE(rec) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << "umask " << std::oct << c.umask;
  }
}

TEST(FileRecorder, RefusesWhatCannotBeCreated) {
  TempFolder dir;
  struct Case {
    std::string what;
    std::filesystem::path path;
    int format;
    int code;
  } cases[] = {
      {"missing folder", dir / "no-such-folder" / "x.wav", kRecordWavPcm16, kFileError},
      {"empty name", "", kRecordWavPcm16, kFileError},
      {"a folder's name", dir.Path(), kRecordWavPcm16, kFileExists},
      {"unknown format", dir / "f.wav", 7, kBadArgument},
  };
  for (const auto &c : cases) {
    int code = 0;
    std::string error;
    EXPECT_FALSE(FileRecorder::Create(c.path, c.format, &code, &error)) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "f.wav")) << "nothing is left behind";
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// When the folder is at fault, the reason names it and says what is wrong with it.
TEST(FileRecorder, ARefusalForTheFolderNamesTheFolder) {
  testsupport::TempFolder dir;
  std::ofstream(dir / "plain") << "a file";
  const struct {
    std::filesystem::path path;
    std::string error;
  } cases[] = {
      {dir / "Gravacoes" / "x.wav", "cannot create " + (dir / "Gravacoes" / "x.wav").string() +
                                        ": the folder " + (dir / "Gravacoes").string() +
                                        " does not exist (No such file or directory)"},
      {dir / "plain" / "x.wav", "cannot create " + (dir / "plain" / "x.wav").string() + ": " +
                                    (dir / "plain").string() + " is not a folder (Not a directory)"},
  };
  for (const auto &c : cases) {
    int code = 0;
    std::string error;
    EXPECT_FALSE(FileRecorder::Create(c.path, kRecordWavPcm16, &code, &error));
    EXPECT_EQ(code, kFileError);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace quorvel
