// The archive keeps what the line carried: the board's DTMF detector finds in the decoded Opus the digits it
// finds in the WAV, dialled at the shortest and quietest the line gives them, and the board's listener finds
// in the archive of the simulator's calls the caller ids and dialled numbers it finds in their recording.
#include <gtest/gtest.h>
#include <opus/opusfile.h>
#include <sndfile.h>
#include <spandsp.h>

#include <filesystem>
#include <vector>

#include "catalogue/Archive.h"
#include "platform/quorvel/dsp/DtmfDetector.h"
#include "platform/quorvel/dsp/LineListener.h"
#include "platform/quorvel/interface/QuorvelInterface.h"
#include "tests/support/ScenarioAudio.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wav.h"

namespace {

namespace fs = std::filesystem;
using quorvel::Sample;

std::string Detect(const std::vector<Sample> &audio) {
  std::string digits;
  quorvel::dsp::DtmfDetector detector([&digits](char d) { digits += d; });
  for (std::size_t at = 0; at + quorvel::kFrameSamples <= audio.size(); at += quorvel::kFrameSamples)
    detector.Process(quorvel::FrameView(audio.data() + at, quorvel::kFrameSamples));
  return digits;
}

// The 48 kHz Opus decodes to, brought back to the line's 8 kHz (an average of six: the tones are far below
// its first null at 8 kHz).
std::vector<Sample> DecodeOpus(const fs::path &file) {
  int error = 0;
  OggOpusFile *f = op_open_file(file.c_str(), &error);
  EXPECT_NE(f, nullptr);
  std::vector<Sample> wide;
  opus_int16 buffer[5760];
  for (int n; f && (n = op_read(f, buffer, 5760, nullptr)) > 0;) wide.insert(wide.end(), buffer, buffer + n);
  if (f) op_free(f);
  std::vector<Sample> narrow;
  for (std::size_t i = 0; i + 6 <= wide.size(); i += 6) {
    int sum = 0;
    for (std::size_t k = 0; k < 6; ++k) sum += wide[i + k];
    narrow.push_back(static_cast<Sample>(sum / 6));
  }
  return narrow;
}

// A sound file read as the web page's waveform reads it (libsndfile, which decodes Ogg Opus at the rate
// the file was made from).
std::vector<Sample> ReadSound(const fs::path &file) {
  SF_INFO info{};
  SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << file;
  if (!f) return {};
  EXPECT_EQ(info.samplerate, 8000) << file;
  EXPECT_EQ(info.channels, 1) << file;
  std::vector<Sample> audio(static_cast<std::size_t>(info.frames));
  audio.resize(static_cast<std::size_t>(sf_read_short(f, audio.data(), info.frames)));
  sf_close(f);
  return audio;
}

TEST(ArchiveDigitsTest, TheDetectorFindsTheSameDigitsInTheOpusArchiveAsInTheWav) {
  const std::string dialled = "5511987654321*0#";
  const struct {
    int levelDbm0;
    int onMs;
  } cases[] = {{-10, 80}, {-24, 50}, {-30, 40}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.levelDbm0) + " dBm0, " + std::to_string(c.onMs) + " ms");
    testsupport::TempFolder dir;
    std::vector<Sample> line(8000 / 2, 0);
    dtmf_tx_state_t *tx = dtmf_tx_init(nullptr);
    dtmf_tx_set_level(tx, c.levelDbm0, 0);
    dtmf_tx_set_timing(tx, c.onMs, c.onMs);
    dtmf_tx_put(tx, dialled.c_str(), -1);
    Sample block[160];
    for (int n; (n = dtmf_tx(tx, block, 160)) > 0;) line.insert(line.end(), block, block + n);
    dtmf_tx_free(tx);
    line.resize(line.size() + 8000 / 2, 0);

    // Stored as the board stores a line: A-law.
    const fs::path wav = dir.Path() / "Gravacao_20260101120000.wav";
    testsupport::WriteWav(wav, line, 8000, SF_FORMAT_WAV | SF_FORMAT_ALAW);
    ASSERT_EQ(Detect(ReadSound(wav)), dialled);

    const fs::path opus = dir.Path() / "Gravacao_20260101120000.opus";
    std::string why;
    ASSERT_TRUE(catalogue::ConvertToArchive(wav.string(), opus.string(), "opus", {}, &why)) << why;
    EXPECT_EQ(Detect(DecodeOpus(opus)), dialled);
  }
}

struct Digit {
  char digit;
  std::int64_t atMs;
};

// The digits the board's listener reports over a recording, with when.
std::vector<Digit> ListenedDigits(const std::vector<Sample> &audio) {
  std::vector<Digit> digits;
  quorvel::LineListener listener([&digits](const quorvel::LineEvent &e) {
    if (e.kind == quorvel::LineEventKind::kDigit) digits.push_back({static_cast<char>(e.arg), e.atMs});
  });
  for (std::size_t at = 0; at + quorvel::kFrameSamples <= audio.size(); at += quorvel::kFrameSamples)
    listener.Process(quorvel::FrameView(audio.data() + at, quorvel::kFrameSamples),
                     static_cast<std::int64_t>(at / 8));
  return digits;
}

std::string Text(const std::vector<Digit> &digits) {
  std::string text;
  for (const Digit &d : digits) text += d.digit;
  return text;
}

// Calls of the line simulator: caller ids sent as tones after the first ring and before it, numbers dialled
// with a further one during the talk, an extension after the pick-up; talk and line noise between them.
TEST(ArchiveDigitsTest, TheListenerFindsTheSimulatedCallsDigitsInTheOpusArchiveAsInTheRecording) {
  constexpr const char *kCalls = R"(
at 2   incoming   callerid=11987654321 rings=2 talk=12
at 30  outgoing   dial=5551234 ringback=2 talk=20 second=5552222@8
at 65  incoming   callerid=4133334444 cid=before rings=2 talk=10 second=21@4
at 90  outgoing   dial=08007771234 ringback=1 talk=8
end 110
)";
  std::string error;
  const auto line = testsupport::RenderScenario(kCalls, 7, &error);
  ASSERT_TRUE(line) << error;
  std::string played;
  std::vector<std::int64_t> playedAt;
  for (const auto &segment : line->truth)
    if (segment.kind == "dtmf" && segment.details.size() == 1) {
      played += segment.details;
      playedAt.push_back(segment.startMs);
    }
  ASSERT_GE(played.size(), 40u) << "the calls' digits";

  testsupport::TempFolder dir;
  const fs::path wav = dir.Path() / "Gravacao_20260101120000.wav";
  testsupport::WriteWav(wav, line->audio, 8000, SF_FORMAT_WAV | SF_FORMAT_ALAW);
  const auto recorded = ListenedDigits(ReadSound(wav));
  ASSERT_EQ(Text(recorded), played) << "the recording itself";
  for (const char *format : {"opus", "flac"}) {
    SCOPED_TRACE(format);
    const fs::path archive = dir.Path() / ("Gravacao_20260101120000" + catalogue::ArchiveExtension(format));
    std::string why;
    ASSERT_TRUE(catalogue::ConvertToArchive(wav.string(), archive.string(), format, {}, &why)) << why;
    const auto archived = ListenedDigits(ReadSound(archive));
    ASSERT_EQ(Text(archived), played);
    // Each when the recording has it, within the time the board takes to recognise a digit.
    for (std::size_t i = 0; i < archived.size(); ++i) {
      EXPECT_NEAR(static_cast<double>(archived[i].atMs), static_cast<double>(recorded[i].atMs), 40) << i;
      EXPECT_GE(archived[i].atMs, playedAt[i]) << i;
      EXPECT_LE(archived[i].atMs, playedAt[i] + 100) << i;
    }
  }
}

}  // namespace
