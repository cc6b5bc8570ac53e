#include "platform/quorvel/dsp/VoiceDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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
bool Predictor(const std::array<double, N> &rs, int order, std::array<double, N> &as, double &error) {
  const double *r = rs.data();
  double *a = as.data();
  as.fill(0.0);
  a[0] = 1.0;
  error = r[0] * (1.0 + 1e-9);
  for (int i = 1; i <= order; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
    const double k = -acc / error;
    std::array<double, N> nexts = as;
    double *next = nexts.data();
    for (int j = 1; j < i; ++j) next[j] = a[j] + k * a[i - j];
    next[i] = k;
    as = nexts;
    error *= (1.0 - k * k);
    if (error <= 0.0) return false;
  }
  return true;
}
// Two doubles side by side: each lane adds up what a scalar sum would.
using Double2 = double __attribute__((vector_size(16)));

inline Double2 Load2(const double *p) {
  Double2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The sum of a[i] * b[i], i < n, in four running sums (i modulo 4, two to a vector, so that the additions
// overlap).
double Dot(const double *a, const double *b, int n) {
  Double2 s01 = {}, s23 = {};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    s01 += Load2(a + i) * Load2(b + i);
    s23 += Load2(a + i + 2) * Load2(b + i + 2);
  }
  double s0 = s01[0];
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s01[1]) + (s23[0] + s23[1]);
}

// The same sums as Dot(a, b - lag, N) for the four lags lag0 .. lag0 + 3, each added up in the same order,
// with the loads of `a` shared and every sum in a register.
template <int N>
std::array<double, 4> Dot4(const double *a, const double *b, int lag0) {
  static_assert(N % 4 == 0);
  const double *c0 = b - lag0, *c1 = c0 - 1, *c2 = c0 - 2, *c3 = c0 - 3;
  Double2 s01[4] = {}, s23[4] = {};
  for (int i = 0; i < N; i += 4) {
    const Double2 a01 = Load2(a + i), a23 = Load2(a + i + 2);
    s01[0] += a01 * Load2(c0 + i);
    s23[0] += a23 * Load2(c0 + i + 2);
    s01[1] += a01 * Load2(c1 + i);
    s23[1] += a23 * Load2(c1 + i + 2);
    s01[2] += a01 * Load2(c2 + i);
    s23[2] += a23 * Load2(c2 + i + 2);
    s01[3] += a01 * Load2(c3 + i);
    s23[3] += a23 * Load2(c3 + i + 2);
  }
  std::array<double, 4> out{};
  for (std::size_t l = 0; l < 4; ++l) out[l] = (s01[l][0] + s01[l][1]) + (s23[l][0] + s23[l][1]);
  return out;
}

}  // namespace

VoiceDetector::VoiceDetector() {
  for (std::size_t i = 0; i < window_.size(); ++i)
    window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / kAnalysis);
  for (std::size_t i = 0; i < longWindow_.size(); ++i)
    longWindow_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / kHistory);
  minPower_ = Dbm0ToMeanSquare(kVoiceMinDbm0);
  Reset();
}

void VoiceDetector::Reset() {
  highPass_ = Biquad::HighPass(kHighPassHz, 0.7071);
  // The stream starts after a history of silence (which is what the ring holds first, and its copy).
  std::fill_n(buffer_.begin(), kHistory, 0.0);
  std::fill_n(buffer_.begin() + kBuffer, kHistory, 0.0);
  written_ = 0;
  oldestNeededAtMost_ = std::numeric_limits<std::int64_t>::min() / 2;
  placeholdersInARow_ = 0;
  frameCount_ = 0;
  judgements_.rhoOf.fill(-1);
  ClearWindow();
}

void VoiceDetector::ClearWindow() {
  auto &j = judgements_;
  j.upTo = frameCount_;  // what has not been judged yet is forgotten as well
  j.window.fill(Kind::kNone);
  j.at = 0;
  j.voiceCount = 0;
  j.voicedCount = 0;
  j.last = Kind::kNone;
}

std::int64_t VoiceDetector::OldestNeeded() const {
  // What the frames still to be judged may look at once the next frame is in: the history of each and the
  // analysis window of the two frames before the first of them. Frames end later the later they are, so
  // the earliest of each kind is the one that reaches back furthest.
  const std::int64_t first = std::max(judgements_.upTo, frameCount_ + 1 - kWindowFrames);
  std::int64_t from = written_ - kHistory;
  if (first < frameCount_) from = std::min(from, Record(first).end - kHistory);
  for (std::int64_t f = std::max<std::int64_t>(first - 2, 0); f < std::min(first, frameCount_); ++f)
    from = std::min(from, Record(f).end - kAnalysis);
  return from;
}

void VoiceDetector::MakeRoom(int samples) {
  // Frames longer than usual: judge what is waiting before its audio is overwritten. The bound worked out
  // last answers for most frames (frames of the usual length leave room for about 150 more).
  if (written_ + samples - oldestNeededAtMost_ <= kBuffer) return;
  oldestNeededAtMost_ = OldestNeeded();
  if (written_ + samples - oldestNeededAtMost_ > kBuffer) CatchUp();
}

void VoiceDetector::Write(std::int64_t position, std::span<const double> values) {
  placeholdersInARow_ = 0;
  while (!values.empty()) {
    const std::size_t at = RingIndex(position);
    const std::size_t n = std::min(values.size(), static_cast<std::size_t>(kBuffer) - at);
    std::copy_n(values.begin(), n, buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    if (at < kHistory) {
      const std::size_t copied = std::min(n, kHistory - at);
      std::copy_n(values.begin(), copied, buffer_.begin() + static_cast<std::ptrdiff_t>(kBuffer + at));
    }
    values = values.subspan(n);
    position += static_cast<std::int64_t>(n);
  }
}

void VoiceDetector::Process(FrameView samples, bool ringActive) {
  // Only the last kHistory samples of a long frame are looked at.
  std::array<double, kHistory> highPassed;
  const std::size_t n = std::min(samples.size(), highPassed.size());
  const Sample *from = samples.data() + (samples.size() - n);
  Biquad highPass = highPass_;
  for (std::size_t i = 0; i < n; ++i) highPassed[i] = highPass.Step(from[i]);
  highPass_ = highPass;
  ProcessHighPassed(std::span<const double>(highPassed.data(), n), ringActive);
}

void VoiceDetector::ProcessHighPassed(std::span<const double> highPassed, bool ringActive) {
  const std::size_t n = std::min<std::size_t>(highPassed.size(), kHistory);
  MakeRoom(static_cast<int>(n));
  Write(written_, highPassed.last(n));
  TakeFrame(n, ringActive);
}

void VoiceDetector::ProcessPlaceholders(std::size_t samples, bool ringActive) {
  const std::size_t n = std::min<std::size_t>(samples, kHistory);
  MakeRoom(static_cast<int>(n));
  // Once the ring (and its copy of its first kHistory, written with it) holds nothing but placeholders,
  // writing more changes nothing.
  const bool allZeros = placeholdersInARow_ >= kBuffer;
  placeholdersInARow_ += static_cast<std::int64_t>(n);
  for (std::size_t done = allZeros ? n : 0; done < n;) {
    const std::size_t at = RingIndex(written_ + static_cast<std::int64_t>(done));
    const std::size_t part = std::min(n - done, static_cast<std::size_t>(kBuffer) - at);
    std::fill_n(buffer_.begin() + static_cast<std::ptrdiff_t>(at), part, 0.0);
    if (at < kHistory)
      std::fill_n(buffer_.begin() + static_cast<std::ptrdiff_t>(kBuffer + at), std::min(part, kHistory - at),
                  0.0);
    done += part;
  }
  TakeFrame(n, ringActive);
}

void VoiceDetector::TakeFrame(std::size_t samples, bool ringActive) {
  written_ += static_cast<std::int64_t>(samples);
  frames_[static_cast<std::size_t>(frameCount_ % kRecords)] = {written_, ringActive, frameCount_ >= 2};
  ++frameCount_;
}

void VoiceDetector::RewriteLatest(std::span<const double> highPassed) {
  const std::size_t n = std::min(
      {highPassed.size(), static_cast<std::size_t>(kBuffer), static_cast<std::size_t>(written_ + kHistory)});
  Write(written_ - static_cast<std::int64_t>(n), highPassed.last(n));
  judgements_.rhoOf.fill(-1);  // worked out again from what is there now
}

void VoiceDetector::CatchUp() const {
  auto &j = judgements_;
  if (j.upTo == frameCount_) return;
  // Frames that left the window unjudged do not count; nor does what is in it now, which is older still.
  const std::int64_t first = std::max(j.upTo, frameCount_ - kWindowFrames);
  if (first > j.upTo) {
    j.window.fill(Kind::kNone);
    j.voiceCount = j.voicedCount = 0;
  }
  for (std::int64_t f = first; f < frameCount_; ++f) {
    const Kind kind = Judge(f);
    const Kind leaving = j.window[j.at];
    j.voiceCount += (kind != Kind::kNone) - (leaving != Kind::kNone);
    j.voicedCount += (kind == Kind::kVoiced) - (leaving == Kind::kVoiced);
    j.window[j.at] = kind;
    j.at = (j.at + 1) % j.window.size();
    j.last = kind;
  }
  j.upTo = frameCount_;
}

namespace {
// The autocorrelation, lags 0 to kLags, of the Hann-windowed analysis window `recent`.
template <std::size_t N, std::size_t L>
void WindowedAutocorrelation(const double *recent, const std::array<double, N> &window,
                             std::array<double, L> &r) {
  // The windowed samples after kPad zeros: x[i - k] is padded[kPad + i - k], and the terms before the
  // window are 0.
  constexpr std::size_t kPairs = (L + 1) / 2;
  constexpr std::size_t kPad = 2 * kPairs;
  std::array<double, kPad + N> padded;
  std::fill_n(padded.begin(), kPad, 0.0);
  for (std::size_t i = 0; i < N; ++i) padded[kPad + i] = recent[i] * window[i];
  // Each lag's sum in order of i, two lags to a vector (in locals, so that they stay in registers and
  // their additions overlap): lags 2p + 1 and 2p in the lanes of pair p. A term before the window adds a
  // zero, which leaves a sum as it is.
  static_assert(L <= N);
  std::array<Double2, kPairs> sums{};
  for (std::size_t i = 0; i < N; ++i) {
    const double xi = padded[kPad + i];
    const Double2 xs = {xi, xi};
    for (std::size_t p = 0; p < kPairs; ++p) sums[p] += xs * Load2(padded.data() + kPad + i - 2 * p - 1);
  }
  for (std::size_t k = 0; k < L; ++k) r[k] = sums[k / 2][1 - k % 2];
}

template <std::size_t L, std::size_t M>
void Normalised(const std::array<double, L> &r, std::array<double, M> &rho) {
  for (std::size_t k = 0; k < M; ++k) rho[k] = r[0] > 0.0 ? r[k + 1] / r[0] : 0.0;
}
}  // namespace

const VoiceDetector::Rho &VoiceDetector::RhoOf(std::int64_t frame) const {
  auto &j = judgements_;
  const auto slot = static_cast<std::size_t>(frame % 4);
  if (j.rhoOf[slot] != frame) {
    std::array<double, kLags + 1> r;
    WindowedAutocorrelation(Ending(Record(frame).end) - kAnalysis, window_, r);
    Normalised(r, j.rho[slot]);
    j.rhoOf[slot] = frame;
  }
  return j.rho[slot];
}

VoiceDetector::Kind VoiceDetector::Judge(std::int64_t frame) const {
  const FrameRecord &record = Record(frame);
  if (record.ringActive || !record.settled) return Kind::kNone;
  const double *end = Ending(record.end);
  const double *recent = end - kAnalysis;  // the last two frames
  double power = 0.0;
  for (int i = kFrameSamples; i < kAnalysis; ++i) power += recent[i] * recent[i];
  power /= kFrameSamples;
  if (power < minPower_) return Kind::kNone;

  std::array<double, kLags + 1> r;
  WindowedAutocorrelation(recent, window_, r);
  {
    auto &j = judgements_;
    const auto slot = static_cast<std::size_t>(frame % 4);
    Normalised(r, j.rho[slot]);
    j.rhoOf[slot] = frame;
  }
  if (r[0] <= 0.0) return Kind::kNone;

  std::array<double, kLags + 1> a{};
  double error = 0.0;
  if (!Predictor(r, kTonalOrder, a, error)) return Kind::kNone;
  const double gainDb = 10.0 * std::log10(r[0] / error);
  if (gainDb < kVoicedGainDb && Voiced(end - kHistory)) return Kind::kVoiced;
  if (gainDb >= kTonalGainDb) return Kind::kNone;
  // Copied: working out the earlier frame's may reuse the slot of this one's.
  const Rho rho = RhoOf(frame);
  const Rho &earlier = RhoOf(frame - 2);
  double change = 0.0;
  for (std::size_t k = 0; k < rho.size(); ++k) change += std::abs(rho[k] - earlier[k]);
  return change >= kSpectralChange ? Kind::kMoved : Kind::kNone;
}

bool VoiceDetector::Voiced(const double *history) const {
  // Whiten the last 40 ms with a 10th-order predictor of their own.
  std::array<double, kWhiteningOrder + 1> rs{};
  double *r = rs.data();
  {
    std::array<double, kHistory> xs;
    double *x = xs.data();
    const double *w = longWindow_.data();
    for (int i = 0; i < kHistory; ++i) x[i] = history[i] * w[i];
    for (int k = 0; k <= kWhiteningOrder; ++k) r[k] = Dot(x + k, x, kHistory - k);
  }
  if (r[0] <= 0.0) return false;
  r[0] *= 1.0 + 1e-4;  // a little white noise keeps the whitening well conditioned
  std::array<double, kWhiteningOrder + 1> as{};
  double error = 0.0;
  if (!Predictor(rs, kWhiteningOrder, as, error)) return false;
  double *a = as.data();

  // Widen the predictor's resonances a little, so that it does not lift the noise between formants
  // over the pulses.
  double widen = 1.0;
  for (int j = 1; j <= kWhiteningOrder; ++j) a[j] *= (widen *= kWhiteningWiden);

  std::array<double, kHistory> es{};
  double *e = es.data();
  for (int i = kWhiteningOrder; i < kHistory; ++i) {
    double acc = history[i];
    for (int j = 1; j <= kWhiteningOrder; ++j) acc += a[j] * history[i - j];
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
    const double cl = Dot(e + kFrom, e + kFrom - lag, kAnalysis);
    const double b = Dot(e + kFrom - lag, e + kFrom - lag, kAnalysis);
    if (b > 0.0) shortest = std::max(shortest, std::abs(cl) / std::sqrt(now * b));
  }
  if (shortest >= kMaxShortCorrelation) return false;
  // The correlations at every pitch lag, four lags at a time.
  constexpr int kPitchLags = kMaxPitchLag - kMinPitchLag + 1;
  constexpr int kPitchLagsRounded = (kPitchLags + 3) / 4 * 4;
  static_assert(kMinPitchLag + kPitchLagsRounded - 1 <= kFrom);
  std::array<double, kPitchLagsRounded> cs;
  double *c = cs.data();
  for (int l = 0; l < kPitchLags; l += 4) {
    const auto four = Dot4<kAnalysis>(e + kFrom, e + kFrom, kMinPitchLag + l);
    std::copy(four.begin(), four.end(), c + l);
  }
  double best = 0.0;
  for (int lag = kMinPitchLag; lag <= kMaxPitchLag; ++lag) {
    if (lag > kMinPitchLag) {
      before += e[kFrom - lag] * e[kFrom - lag] - e[kHistory - lag] * e[kHistory - lag];
    }
    const double cl = c[lag - kMinPitchLag];
    if (cl > 0.0 && before > 0.0) best = std::max(best, cl / std::sqrt(now * before));
  }
  // A tone left over in noise repeats within a few samples about as well as at any longer lag.
  return best >= kPitchCorrelation && shortest < kShortToPitch * best;
}

}  // namespace quorvel::dsp
