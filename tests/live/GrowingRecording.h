// A recording as the recorder's board makes it while a call goes on: 8 kHz, mono, 16-bit WAV, its header
// brought to what was written after each piece, so that a reader sees every piece as it lands.
#pragma once

#include <sndfile.h>

#include <filesystem>
#include <vector>

namespace livetest {

class GrowingRecording {
 public:
  static constexpr int kRate = 8000;

  explicit GrowingRecording(const std::filesystem::path &file) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file_ = sf_open(file.c_str(), SFM_WRITE, &info);
  }
  ~GrowingRecording() {
    if (file_) sf_close(file_);
  }
  GrowingRecording(const GrowingRecording &) = delete;
  GrowingRecording &operator=(const GrowingRecording &) = delete;

  bool Ok() const { return file_ != nullptr; }
  void Add(const std::vector<short> &piece) {
    sf_writef_short(file_, piece.data(), static_cast<sf_count_t>(piece.size()));
    sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  }

 private:
  SNDFILE *file_ = nullptr;
};

}  // namespace livetest
