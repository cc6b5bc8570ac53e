#include "platform/quorvel/dsp/DtmfDetector.h"

#include <spandsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace quorvel::dsp {

namespace {
constexpr double kNotchRadius = 0.95;  // -17 dB at 425 +/-2 %; the DTMF tones pass within 0.2 dB
constexpr bool IsDigit(int c) {
  return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}
}  // namespace

DtmfDetector::DtmfDetector(Report report) : report_(std::move(report)) {
  Init();
}

DtmfDetector::~DtmfDetector() {
  if (rx_) dtmf_rx_free(rx_);
}

void DtmfDetector::Init() {
  if (rx_) dtmf_rx_free(rx_);
  rx_ = dtmf_rx_init(nullptr, nullptr, nullptr);
  dtmf_rx_set_realtime_callback(rx_, &DtmfDetector::OnTone, this);
  dtmf_rx_parms(rx_, 0, kNormalTwistDb, kReverseTwistDb, -99);
  notch_ = Biquad::Notch(kDialToneHz, kNotchRadius);
}

void DtmfDetector::Reset() {
  Init();
}

void DtmfDetector::Process(FrameView samples) {
  std::array<int16_t, 160> filtered;
  while (!samples.empty()) {
    const std::size_t n = std::min(samples.size(), filtered.size());
    for (std::size_t i = 0; i < n; ++i) {
      const double y = notch_.Step(samples[i]);
      filtered[i] = static_cast<int16_t>(std::clamp(std::lround(y), -32768L, 32767L));
    }
    dtmf_rx(rx_, filtered.data(), static_cast<int>(n));
    samples = samples.subspan(n);
  }
}

void DtmfDetector::OnTone(void *user, int code, int, int) {
  // The realtime callback reports the start of a digit with its character and its end with 0.
  auto *self = static_cast<DtmfDetector *>(user);
  if (IsDigit(code) && self->report_) self->report_(static_cast<char>(code));
}

}  // namespace quorvel::dsp
