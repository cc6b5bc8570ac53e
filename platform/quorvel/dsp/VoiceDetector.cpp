#include "platform/quorvel/dsp/VoiceDetector.h"

#include <cmath>
#include <numbers>

namespace quorvel::dsp {

namespace {
constexpr double kHighPassHz = 150.0;
constexpr int kOrder = 4;
}  // namespace

VoiceDetector::VoiceDetector() {
  for (int i = 0; i < kAnalysis; ++i)
    window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / kAnalysis);
  minPower_ = Dbm0ToMeanSquare(kVoiceMinDbm0);
  Reset();
}

void VoiceDetector::Reset() {
  highPass_ = Biquad::HighPass(kHighPassHz, 0.7071);
  history_.fill(0.0);
  for (auto &r : rho_) r.fill(0.0);
  rhoAt_ = 0;
  framesSeen_ = 0;
  ClearWindow();
}

void VoiceDetector::ClearWindow() {
  judged_.fill(false);
  judgedAt_ = 0;
  voiceCount_ = 0;
  lastFrameVoice_ = false;
}

void VoiceDetector::Process(FrameView samples, bool ringActive) {
  // Slide the analysis buffer by the frame (frames are normally kFrameSamples long).
  const int n = std::min<int>(static_cast<int>(samples.size()), kAnalysis);
  for (int i = 0; i + n < kAnalysis; ++i) history_[i] = history_[i + n];
  for (int i = 0; i < n; ++i) history_[kAnalysis - n + i] = highPass_.Step(samples[samples.size() - n + i]);
  if (framesSeen_ < 3) ++framesSeen_;

  const bool voice = Judge(ringActive);
  if (judged_[judgedAt_]) --voiceCount_;
  judged_[judgedAt_] = voice;
  if (voice) ++voiceCount_;
  judgedAt_ = (judgedAt_ + 1) % kWindowFrames;
  lastFrameVoice_ = voice;
}

bool VoiceDetector::Judge(bool ringActive) {
  double power = 0.0;
  for (int i = kFrameSamples; i < kAnalysis; ++i) power += history_[i] * history_[i];
  power /= kFrameSamples;

  std::array<double, kAnalysis> x;
  for (int i = 0; i < kAnalysis; ++i) x[i] = history_[i] * window_[i];
  std::array<double, kLags + 1> r{};
  for (int k = 0; k <= kLags; ++k)
    for (int i = k; i < kAnalysis; ++i) r[k] += x[i] * x[i - k];

  auto &rho = rho_[rhoAt_];
  for (int k = 0; k < kLags; ++k) rho[k] = r[0] > 0.0 ? r[k + 1] / r[0] : 0.0;
  const auto &earlier = rho_[(rhoAt_ + 1) % 3];  // two frames back
  rhoAt_ = (rhoAt_ + 1) % 3;

  if (ringActive || framesSeen_ < 3 || power < minPower_ || r[0] <= 0.0) return false;

  double change = 0.0;
  for (int k = 0; k < kLags; ++k) change += std::abs(rho[k] - earlier[k]);
  if (change < kSpectralChange) return false;

  // Levinson-Durbin: the residual power of the best 4th-order predictor.
  std::array<double, kOrder + 1> a{1.0};
  double error = r[0] * (1.0 + 1e-9);
  for (int i = 1; i <= kOrder; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
    const double k = -acc / error;
    std::array<double, kOrder + 1> next = a;
    for (int j = 1; j < i; ++j) next[j] = a[j] + k * a[i - j];
    next[i] = k;
    a = next;
    error *= (1.0 - k * k);
    if (error <= 0.0) return false;
  }
  const double gainDb = 10.0 * std::log10(r[0] / error);
  return gainDb < kTonalGainDb;
}

}  // namespace quorvel::dsp
