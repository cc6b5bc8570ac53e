#include "platform/quorvel/dsp/FaxToneDetector.h"

#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/quorvel/dsp/Level.h"

namespace quorvel::dsp {

namespace {
// spandsp reports CNG once it has heard this much of it.
constexpr std::int64_t kCngReportedAfterMs = 410;

// The cue: the frame's DFT, whose bins lie kSampleRate / kFrameSamples = 100 Hz apart, at the bins about
// each receiver's frequencies. A tone anywhere in a band puts at least 40 % of its energy into the band's
// bins (half way between two of them), a tone that holds three quarters of a frame at least 0.3 of it.
constexpr int kFirstCngBin = 10;  // 1000 to 1200 Hz: spandsp takes weak tones up to 120 Hz off 1100 Hz
constexpr std::size_t kCngBins = 3;
constexpr int kFirstCedBin = 15;  // 1500 to 2200 Hz: the V.21 preamble (1650/1850 Hz) and CED (2100 Hz)
constexpr std::size_t kCedBins = 8;
constexpr std::size_t kBins = kCngBins + kCedBins;
constexpr std::size_t kTerms = 2 * kBins;
// The DFT terms in fixed point, so that each bin is one integer dot product (the samples times at most
// 2^8 add up to less than 2^31 over a frame). The cue needs no more precision than that.
constexpr int kTermScale = 256;

struct DftTable {
  // [term][sample]: the bins' cosines, then their sines.
  std::array<std::array<std::int16_t, kFrameSamples>, kTerms> terms{};
  DftTable() {
    for (std::size_t b = 0; b < kBins; ++b) {
      const int k =
          b < kCngBins ? kFirstCngBin + static_cast<int>(b) : kFirstCedBin + static_cast<int>(b - kCngBins);
      for (std::size_t n = 0; n < kFrameSamples; ++n) {
        const double phase = 2.0 * std::numbers::pi * k * static_cast<double>(n) / kFrameSamples;
        terms[b][n] = static_cast<std::int16_t>(std::lround(kTermScale * std::cos(phase)));
        terms[kBins + b][n] = static_cast<std::int16_t>(std::lround(kTermScale * std::sin(phase)));
      }
    }
  }
};

const DftTable &Dft() {
  static const DftTable table;
  return table;
}

std::int32_t DotFrame(const Sample *x, const std::int16_t *term) {
  std::int32_t sum = 0;
  for (int n = 0; n < kFrameSamples; ++n) sum += x[n] * term[n];
  return sum;
}
}  // namespace

FaxToneDetector::FaxToneDetector(bool cng, bool ced, Report report) : report_(std::move(report)) {
  cng_.wanted = cng;
  cng_.type = MODEM_CONNECT_TONES_FAX_CNG;
  ced_.wanted = ced;
  ced_.type = MODEM_CONNECT_TONES_FAX_CED_OR_PREAMBLE;
  Reset();
}

FaxToneDetector::~FaxToneDetector() {
  Stop(cng_);
  Stop(ced_);
}

void FaxToneDetector::Stop(Receiver &receiver) {
  if (receiver.rx) modem_connect_tones_rx_free(receiver.rx);
  receiver.rx = nullptr;
  receiver.quietFrames = 0;
  receiver.cueFrames = 0;
}

void FaxToneDetector::Reset() {
  Stop(cng_);
  Stop(ced_);
  samples_ = 0;
  cngOnAt_ = -1;
  cedOn_ = false;
  leadFill_ = leadAt_ = 0;
}

FaxToneDetector::Cue FaxToneDetector::CueOf(FrameView samples, std::int64_t energy) {
  if (samples.size() != static_cast<std::size_t>(kFrameSamples)) return {true, true};  // no cue to go by
  static const auto least = static_cast<std::int64_t>(Dbm0ToMeanSquare(kCueDbm0) * kFrameSamples);
  if (energy < least) return {};
  std::array<float, kTerms> sums{};
  const auto &terms = Dft().terms;
  for (std::size_t t = 0; t < kTerms; ++t)
    sums[t] = static_cast<float>(DotFrame(samples.data(), terms[t].data()));
  // The energy of bin k of a real signal, as a share of the frame's: 2 |X_k|^2 / (N * energy).
  const float scale =
      2.0f / (static_cast<float>(kFrameSamples) * kTermScale * kTermScale * static_cast<float>(energy));
  float cng = 0.0f, ced = 0.0f;
  for (std::size_t b = 0; b < kBins; ++b) {
    const float share = scale * (sums[b] * sums[b] + sums[kBins + b] * sums[kBins + b]);
    (b < kCngBins ? cng : ced) += share;
  }
  return {cng >= kCueShare, ced >= kCueShare};
}

void FaxToneDetector::Remember(FrameView samples) {
  if (samples.size() >= static_cast<std::size_t>(kLeadSamples)) {
    std::copy(samples.end() - kLeadSamples, samples.end(), lead_.begin());
    leadAt_ = 0;
    leadFill_ = kLeadSamples;
    return;
  }
  const int n = static_cast<int>(samples.size());
  const int first = std::min(n, kLeadSamples - leadAt_);
  std::copy(samples.begin(), samples.begin() + first, lead_.begin() + leadAt_);
  std::copy(samples.begin() + first, samples.end(), lead_.begin());
  leadAt_ = (leadAt_ + n) % kLeadSamples;
  leadFill_ = std::min(kLeadSamples, leadFill_ + n);
}

void FaxToneDetector::Run(Receiver &receiver, bool cue, bool hearingTone, FrameView samples) {
  if (!receiver.wanted) return;
  receiver.cueFrames = cue ? receiver.cueFrames + 1 : 0;
  if (!receiver.rx) {
    if (receiver.cueFrames < kCueFrames) return;
    receiver.rx = modem_connect_tones_rx_init(
        nullptr, receiver.type,
        receiver.type == MODEM_CONNECT_TONES_FAX_CNG ? &FaxToneDetector::OnCng : &FaxToneDetector::OnCed,
        this);
    // What came before the cue, oldest first: the receiver then stands where one that had heard the whole
    // line would.
    const int oldest = (leadAt_ - leadFill_ + kLeadSamples) % kLeadSamples;
    const int first = std::min(leadFill_, kLeadSamples - oldest);
    modem_connect_tones_rx(receiver.rx, lead_.data() + oldest, first);
    if (first < leadFill_) modem_connect_tones_rx(receiver.rx, lead_.data(), leadFill_ - first);
  }
  modem_connect_tones_rx(receiver.rx, samples.data(), static_cast<int>(samples.size()));
  receiver.quietFrames = cue ? 0 : receiver.quietFrames + 1;
  if (receiver.quietFrames >= kQuietFrames && !hearingTone) Stop(receiver);
}

void FaxToneDetector::Process(FrameView samples) {
  Process(samples, EnergyOf(samples));
}

void FaxToneDetector::Process(FrameView samples, std::int64_t energy) {
  if (samples.empty()) return;
  const Cue cue = CueOf(samples, energy);
  Run(cng_, cue.cng, cngOnAt_ >= 0, samples);
  Run(ced_, cue.ced, cedOn_, samples);
  samples_ += static_cast<std::int64_t>(samples.size());
  Remember(samples);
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
  self->cedOn_ = code != MODEM_CONNECT_TONES_NONE;
  if ((code == MODEM_CONNECT_TONES_FAX_CED || code == MODEM_CONNECT_TONES_FAX_PREAMBLE) && self->report_)
    self->report_(Tone::kCed);
}

}  // namespace quorvel::dsp
