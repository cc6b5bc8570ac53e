// The archive keeps what the line carried: the board's DTMF detector finds in the decoded Opus the digits it
// finds in the WAV, dialled at the shortest and quietest the line gives them.
#include <gtest/gtest.h>
#include <opus/opusfile.h>
#include <sndfile.h>
#include <spandsp.h>

#include <filesystem>
#include <vector>

#include "catalogue/Archive.h"
#include "platform/quorvel/dsp/DtmfDetector.h"
#include "tests/support/TempFolder.h"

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

TEST(ArchiveDigitsTest, TheDetectorFindsTheSameDigitsInTheOpusArchiveAsInTheWav) {
  const std::string dialled = "5511987654321*0#";
  const struct {
    int levelDbm0;
    int onMs;
  } cases[] = {{-10, 80}, {-24, 50}};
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
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_ALAW;
    SNDFILE *f = sf_open(wav.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_write_short(f, line.data(), static_cast<sf_count_t>(line.size()));
    sf_close(f);
    std::vector<Sample> stored(line.size());
    f = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    stored.resize(
        static_cast<std::size_t>(sf_read_short(f, stored.data(), static_cast<sf_count_t>(stored.size()))));
    sf_close(f);
    ASSERT_EQ(Detect(stored), dialled);

    const fs::path opus = dir.Path() / "Gravacao_20260101120000.opus";
    std::string why;
    ASSERT_TRUE(catalogue::ConvertToArchive(wav.string(), opus.string(), "opus", {}, &why)) << why;
    EXPECT_EQ(Detect(DecodeOpus(opus)), dialled);
  }
}

}  // namespace
