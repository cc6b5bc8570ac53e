// A line source that plays a vector of samples, for the board's tests; the audio itself comes from the
// shared line-audio helpers.
#pragma once

#include <string>
#include <utility>

#include "platform/quorvel/sources/LineSource.h"
#include "tests/support/LineAudio.h"

namespace quorvel::test {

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

}  // namespace quorvel::test
