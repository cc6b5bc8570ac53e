// WAV files for the tests, written with libsndfile: mono samples at a rate and in a format, with a comment
// when one is given; and a sine to fill them with.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

inline constexpr int kWavPcm16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Writes the samples as a mono WAV; throws when the file cannot be written.
inline void WriteWav(const std::filesystem::path &path, std::span<const std::int16_t> samples,
                     int rate = 8000, int format = kWavPcm16, const std::string &comment = "") {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format;
  SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
  if (!comment.empty()) sf_set_string(f, SF_STR_COMMENT, comment.c_str());
  sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

// `count` samples of a sine of `amplitude` that advances `radiansPerSample` from one sample to the next.
inline std::vector<std::int16_t> Sine(double amplitude, double radiansPerSample, std::size_t count) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<std::int16_t>(amplitude * std::sin(radiansPerSample * static_cast<double>(i)));
  return out;
}

}  // namespace testsupport
