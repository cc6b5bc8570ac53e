#include "platform/quorvel/dsp/VoiceDetector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel::dsp {

namespace {
constexpr double kHighPassHz = 150.0;
constexpr int kTonalOrder = 4;
constexpr double kWhiteningWiden = 0.94;
constexpr double kMaxShortCorrelation = 0.5;
constexpr int kFirstShortLag = 3;
constexpr double kShortToPitch = 0.6;

// Levinson-Durbin over autocorrelation `r` (r[0] > 0): the predictor a[0..order] (a[0] = 1) and the
// residual power relative to r[0]; false when the recursion breaks down (a perfectly predictable signal).
template <std::size_t N>
bool Predictor(const std::array<double, N> &r, int order, std::array<double, N> &a, double &error) {
  a.fill(0.0);
  a[0] = 1.0;
  error = r[0] * (1.0 + 1e-9);
  for (int i = 1; i <= order; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
    const double k = -acc / error;
    std::array<double, N> next = a;
    for (int j = 1; j < i; ++j) next[j] = a[j] + k * a[i - j];
    next[i] = k;
    a = next;
    error *= (1.0 - k * k);
    if (error <= 0.0) return false;
  }
  return true;
}
// The sum of a[i] * b[i], i < n, in four running sums (so that the additions overlap).
double Dot(const double *a, const double *b, int n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}
}  // namespace

VoiceDetector::VoiceDetector() {
  for (int i = 0; i < kAnalysis; ++i)
    window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / kAnalysis);
  for (int i = 0; i < kHistory; ++i)
    longWindow_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / kHistory);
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
  judged_.fill(Kind::kNone);
  judgedAt_ = 0;
  voiceCount_ = 0;
  voicedCount_ = 0;
  lastFrameVoice_ = Kind::kNone;
}

void VoiceDetector::Process(FrameView samples, bool ringActive) {
  // Slide the history by the frame (frames are normally kFrameSamples long).
  const int n = std::min<int>(static_cast<int>(samples.size()), kHistory);
  std::copy(history_.begin() + n, history_.end(), history_.begin());
  for (int i = 0; i < n; ++i) history_[kHistory - n + i] = highPass_.Step(samples[samples.size() - n + i]);
  if (framesSeen_ < 3) ++framesSeen_;

  const Kind kind = Judge(ringActive);
  const Kind leaving = judged_[judgedAt_];
  voiceCount_ += (kind != Kind::kNone) - (leaving != Kind::kNone);
  voicedCount_ += (kind == Kind::kVoiced) - (leaving == Kind::kVoiced);
  judged_[judgedAt_] = kind;
  judgedAt_ = (judgedAt_ + 1) % kWindowFrames;
  lastFrameVoice_ = kind;
}

VoiceDetector::Kind VoiceDetector::Judge(bool ringActive) {
  const double *recent = history_.data() + (kHistory - kAnalysis);  // the last two frames
  double power = 0.0;
  for (int i = kFrameSamples; i < kAnalysis; ++i) power += recent[i] * recent[i];
  power /= kFrameSamples;

  std::array<double, kAnalysis> x;
  for (int i = 0; i < kAnalysis; ++i) x[i] = recent[i] * window_[i];
  std::array<double, kLags + 1> r{};
  for (int k = 0; k <= kLags; ++k)
    for (int i = k; i < kAnalysis; ++i) r[k] += x[i] * x[i - k];

  auto &rho = rho_[rhoAt_];
  for (int k = 0; k < kLags; ++k) rho[k] = r[0] > 0.0 ? r[k + 1] / r[0] : 0.0;
  const auto &earlier = rho_[(rhoAt_ + 1) % 3];  // two frames back
  rhoAt_ = (rhoAt_ + 1) % 3;

  if (ringActive || framesSeen_ < 3 || power < minPower_ || r[0] <= 0.0) return Kind::kNone;

  std::array<double, kLags + 1> a{};
  double error = 0.0;
  if (!Predictor(r, kTonalOrder, a, error)) return Kind::kNone;
  const double gainDb = 10.0 * std::log10(r[0] / error);
  if (gainDb < kVoicedGainDb && Voiced()) return Kind::kVoiced;
  if (gainDb >= kTonalGainDb) return Kind::kNone;
  double change = 0.0;
  for (int k = 0; k < kLags; ++k) change += std::abs(rho[k] - earlier[k]);
  return change >= kSpectralChange ? Kind::kMoved : Kind::kNone;
}

bool VoiceDetector::Voiced() const {
  // Whiten the last 40 ms with a 10th-order predictor of their own.
  std::array<double, kWhiteningOrder + 1> r{};
  {
    std::array<double, kHistory> x;
    for (int i = 0; i < kHistory; ++i) x[i] = history_[i] * longWindow_[i];
    for (int k = 0; k <= kWhiteningOrder; ++k) r[k] = Dot(&x[k], &x[0], kHistory - k);
  }
  if (r[0] <= 0.0) return false;
  r[0] *= 1.0 + 1e-4;  // a little white noise keeps the whitening well conditioned
  std::array<double, kWhiteningOrder + 1> a{};
  double error = 0.0;
  if (!Predictor(r, kWhiteningOrder, a, error)) return false;

  // Widen the predictor's resonances a little, so that it does not lift the noise between formants
  // over the pulses.
  double widen = 1.0;
  for (int j = 1; j <= kWhiteningOrder; ++j) a[j] *= (widen *= kWhiteningWiden);

  std::array<double, kHistory> e{};
  for (int i = kWhiteningOrder; i < kHistory; ++i) {
    double acc = history_[i];
    for (int j = 1; j <= kWhiteningOrder; ++j) acc += a[j] * history_[i - j];
    e[i] = acc;
  }

  // The normalised correlation of the last 20 ms of the residual with itself one pitch period earlier.
  constexpr int kFrom = kHistory - kAnalysis;
  double now = 0.0;
  for (int i = kFrom; i < kHistory; ++i) now += e[i] * e[i];
  if (now <= 0.0) return false;
  double before = 0.0;  // energy of e[kFrom - lag .. kHistory - lag)
  for (int i = kFrom - kMinPitchLag; i < kHistory - kMinPitchLag; ++i) before += e[i] * e[i];
  // What the predictor left of a voice is flat between its pulses; what it leaves of three or more sines
  // (a modem's training signal, a tone pair switching on) is still a tone: it repeats within a few samples.
  double shortest = 0.0;
  for (int lag = kFirstShortLag; lag < kMinPitchLag; ++lag) {
    const double c = Dot(&e[kFrom], &e[kFrom - lag], kAnalysis);
    const double b = Dot(&e[kFrom - lag], &e[kFrom - lag], kAnalysis);
    if (b > 0.0) shortest = std::max(shortest, std::abs(c) / std::sqrt(now * b));
  }
  if (shortest >= kMaxShortCorrelation) return false;
  double best = 0.0;
  for (int lag = kMinPitchLag; lag <= kMaxPitchLag; ++lag) {
    if (lag > kMinPitchLag) {
      before += e[kFrom - lag] * e[kFrom - lag] - e[kHistory - lag] * e[kHistory - lag];
    }
    const double c = Dot(&e[kFrom], &e[kFrom - lag], kAnalysis);
    if (c > 0.0 && before > 0.0) best = std::max(best, c / std::sqrt(now * before));
  }
  // A tone left over in noise repeats within a few samples about as well as at any longer lag.
  return best >= kPitchCorrelation && shortest < kShortToPitch * best;
}

}  // namespace quorvel::dsp
