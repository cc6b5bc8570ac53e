#include "platform/quorvel/dsp/FaxToneDetector.h"

#include <spandsp.h>

namespace quorvel::dsp {

namespace {
// spandsp reports CNG once it has heard this much of it.
constexpr std::int64_t kCngReportedAfterMs = 410;
}  // namespace

FaxToneDetector::FaxToneDetector(bool cng, bool ced, Report report)
    : wantCng_(cng), wantCed_(ced), report_(std::move(report)) {
  Init();
}

FaxToneDetector::~FaxToneDetector() {
  Free();
}

void FaxToneDetector::Free() {
  if (cng_) modem_connect_tones_rx_free(cng_);
  if (ced_) modem_connect_tones_rx_free(ced_);
  cng_ = ced_ = nullptr;
}

void FaxToneDetector::Init() {
  Free();
  if (wantCng_)
    cng_ = modem_connect_tones_rx_init(nullptr, MODEM_CONNECT_TONES_FAX_CNG, &FaxToneDetector::OnCng, this);
  if (wantCed_)
    ced_ = modem_connect_tones_rx_init(nullptr, MODEM_CONNECT_TONES_FAX_CED_OR_PREAMBLE,
                                       &FaxToneDetector::OnCed, this);
  samples_ = 0;
  cngOnAt_ = -1;
}

void FaxToneDetector::Reset() {
  Init();
}

void FaxToneDetector::Process(FrameView samples) {
  if (samples.empty()) return;
  const int n = static_cast<int>(samples.size());
  if (cng_) modem_connect_tones_rx(cng_, samples.data(), n);
  if (ced_) modem_connect_tones_rx(ced_, samples.data(), n);
  samples_ += n;
}

void FaxToneDetector::OnCng(void *user, int code, int, int) {
  auto *self = static_cast<FaxToneDetector *>(user);
  if (code == MODEM_CONNECT_TONES_FAX_CNG) {
    self->cngOnAt_ = self->samples_;
    return;
  }
  if (code != MODEM_CONNECT_TONES_NONE || self->cngOnAt_ < 0) return;
  // The burst ended: it lasted about kCngReportedAfterMs before spandsp's report plus what came after.
  const std::int64_t burstMs = kCngReportedAfterMs + (self->samples_ - self->cngOnAt_) * 1000 / kSampleRate;
  self->cngOnAt_ = -1;
  if (burstMs <= kCngLongestBurstMs && self->report_) self->report_(Tone::kCng);
}

void FaxToneDetector::OnCed(void *user, int code, int, int) {
  auto *self = static_cast<FaxToneDetector *>(user);
  if ((code == MODEM_CONNECT_TONES_FAX_CED || code == MODEM_CONNECT_TONES_FAX_PREAMBLE) && self->report_)
    self->report_(Tone::kCed);
}

}  // namespace quorvel::dsp
