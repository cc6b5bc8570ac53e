// Line audio for the board's tests: tones and noise at known levels, a source that plays a vector of
// samples, WAV files written and read with libsndfile, and a temporary folder.
#pragma once

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/quorvel/dsp/Level.h"
#include "platform/quorvel/dsp/Audio.h"
#include "platform/quorvel/sources/LineSource.h"

namespace quorvel::test {

using Samples = std::vector<Sample>;

inline constexpr int SamplesFor(int ms) {
  return ms * kSampleRate / 1000;
}

// A sine at the given level in dBm0.
inline Samples Tone(double hz, double dbm0, int ms) {
  Samples out(static_cast<std::size_t>(SamplesFor(ms)));
  const double peak = Dbm0ToPeak(dbm0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<Sample>(
        std::lround(peak * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kSampleRate)));
  }
  return out;
}

inline Samples Silence(int ms) {
  return Samples(static_cast<std::size_t>(SamplesFor(ms)), 0);
}

// White Gaussian noise whose RMS is at the given level.
inline Samples Noise(double dbm0, int ms, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, std::sqrt(Dbm0ToMeanSquare(dbm0)));
  Samples out(static_cast<std::size_t>(SamplesFor(ms)));
  for (Sample &s : out) s = static_cast<Sample>(std::clamp(std::lround(normal(rng)), -32768L, 32767L));
  return out;
}

inline Samples Join(std::initializer_list<Samples> parts) {
  Samples out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Plays its samples, then silence; counts how often it was started and stopped.
class VectorSource final : public LineSource {
 public:
  explicit VectorSource(Samples samples, bool failStart = false)
      : samples_(std::move(samples)), failStart_(failStart) {}
  bool Start(std::string *error) override {
    if (failStart_) {
      *error = "test device unavailable";
      return false;
    }
    ++starts;
    return true;
  }
  void Stop() override { ++stops; }
  void Read(MutableFrame frame) override {
    for (Sample &s : frame) s = pos_ < samples_.size() ? samples_[pos_++] : Sample{0};
  }
  bool Ended() const override { return pos_ >= samples_.size(); }
  std::string Describe() const override { return "test vector"; }

  int starts = 0;
  int stops = 0;

 private:
  Samples samples_;
  std::size_t pos_ = 0;
  bool failStart_;
};

inline void WriteWav(const std::filesystem::path &path, const Samples &samples, int rate = kSampleRate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) throw std::runtime_error("cannot write " + path.string());
  sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

// The samples of a sound file; *info gets its description. Empty with info->frames = -1 when libsndfile
// cannot open it.
inline Samples ReadWav(const std::filesystem::path &path, SF_INFO *info = nullptr) {
  SF_INFO local{};
  SF_INFO &i = info ? *info : local;
  i = SF_INFO{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &i);
  if (!f) {
    i.frames = -1;
    return {};
  }
  Samples out(static_cast<std::size_t>(i.frames * i.channels));
  out.resize(static_cast<std::size_t>(sf_read_short(f, out.data(), static_cast<sf_count_t>(out.size()))));
  sf_close(f);
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path &Path() const { return path_; }
  std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvel::test
