#include "platform/quorvel/sources/RateConverter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <numeric>
#include <tuple>

#include "platform/quorvel/sources/NoCoverage.h"

namespace quorvel {
namespace {

// The dot product of n coefficients and samples in four sums (j modulo 4), so that the additions do not
// wait on each other, and the sums' total.
using Float4 = float __attribute__((vector_size(16)));

inline Float4 Load4(const float *p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

GRAVADOR_NO_COVERAGE inline float Total(Float4 sums, const float *c, const float *x, int from, int n) {
  float s0 = sums[0];
  for (int j = from; j < n; ++j) s0 += c[j] * x[j];
  return (s0 + sums[1]) + (sums[2] + sums[3]);
}

GRAVADOR_NO_COVERAGE float Product(const float *c, const float *x, int n) {
  Float4 sums = {};
  int j = 0;
  for (; j + 4 <= n; j += 4) sums += Load4(c + j) * Load4(x + j);
  return Total(sums, c, x, j, n);
}

// Four outputs' products side by side, each the same sum as Product's, so that their additions overlap.
GRAVADOR_NO_COVERAGE void Products4(const float *const c[4], const float *const x[4], int n, float out[4]) {
  const float *c0 = c[0], *c1 = c[1], *c2 = c[2], *c3 = c[3];
  const float *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3];
  Float4 s0 = {}, s1 = {}, s2 = {}, s3 = {};
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    s0 += Load4(c0 + j) * Load4(x0 + j);
    s1 += Load4(c1 + j) * Load4(x1 + j);
    s2 += Load4(c2 + j) * Load4(x2 + j);
    s3 += Load4(c3 + j) * Load4(x3 + j);
  }
  out[0] = Total(s0, c0, x0, j, n);
  out[1] = Total(s1, c1, x1, j, n);
  out[2] = Total(s2, c2, x2, j, n);
  out[3] = Total(s3, c3, x3, j, n);
}

// The same for four outputs of one phase (a plain decimation): the coefficients are loaded once for all
// four.
GRAVADOR_NO_COVERAGE void Products4OnePhase(const float *c, const float *const x[4], int n, float out[4]) {
  const float *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3];
  Float4 s0 = {}, s1 = {}, s2 = {}, s3 = {};
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    const Float4 cj = Load4(c + j);
    s0 += cj * Load4(x0 + j);
    s1 += cj * Load4(x1 + j);
    s2 += cj * Load4(x2 + j);
    s3 += cj * Load4(x3 + j);
  }
  out[0] = Total(s0, c, x0, j, n);
  out[1] = Total(s1, c, x1, j, n);
  out[2] = Total(s2, c, x2, j, n);
  out[3] = Total(s3, c, x3, j, n);
}

constexpr double kStopbandDb = 75;
constexpr int kMaxPhases = 1024;  // beyond it, the rational step's filter bank grows too large
// The rational step's filter runs at the input rate times its phases: beyond this rate its taps (about
// one for every 200 samples of that rate) take too long to make and too much room to keep.
constexpr double kMaxRaisedRate = 16e6;
constexpr std::size_t kMaxKeptCoefficients = 4 << 20;  // 16 MB of designs shared between converters

// I0, the modified Bessel function of the first kind, for the Kaiser window.
GRAVADOR_NO_COVERAGE double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

// A windowed-sinc low-pass filter as `up` phases of `taps` coefficients each, reversed so that each output
// is a dot product with consecutive input samples.
struct FilterBank {
  int taps = 1;
  long long delay = 0;  // the filter's centre, in samples at the raised rate
  std::vector<float> coeffs;
};

// The taps of each phase of a filter that Design makes (the cost of a plan is reckoned from it).
long long TapsOf(int up, double rate, double passHz, double stopHz) {
  const double transition = (stopHz - passHz) / (rate * up);
  const auto length = static_cast<long long>(std::ceil((kStopbandDb - 7.95) / (14.36 * transition))) + 1;
  return (length + up - 1) / up;
}

GRAVADOR_NO_COVERAGE FilterBank Design(int up, double rate, double passHz, double stopHz) {
  FilterBank bank;
  const double upRate = rate * up;
  const double beta = 0.1102 * (kStopbandDb - 8.7);
  bank.taps = static_cast<int>(TapsOf(up, rate, passHz, stopHz));
  const int n = bank.taps * up;
  const double cutoff = (passHz + stopHz) / 2 / upRate;
  const double centre = (n - 1) / 2.0;
  const double i0Beta = BesselI0(beta);
  std::vector<double> h(static_cast<std::size_t>(n));
  // The filter is symmetric about its centre, exactly so in floating point (t and -t give values of
  // opposite sign that divide to the same): each half is worked out once.
  for (int i = 0; i <= (n - 1) / 2; ++i) {
    const double t = i - centre;
    const double sinc =
        t == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
    const double r = 2 * t / (n - 1);
    const double window = BesselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / i0Beta;
    // The zeros stuffed between samples cost gain.
    h[static_cast<std::size_t>(i)] = h[static_cast<std::size_t>(n - 1 - i)] = sinc * window * up;
  }
  bank.coeffs.resize(static_cast<std::size_t>(n));
  for (int p = 0; p < up; ++p)
    for (int j = 0; j < bank.taps; ++j)
      bank.coeffs[static_cast<std::size_t>(p * bank.taps + j)] =
          static_cast<float>(h[static_cast<std::size_t>(p + (bank.taps - 1 - j) * up)]);
  bank.delay = static_cast<long long>(std::llround(centre));
  return bank;
}

// Ports fed at the same rate share their filters: each is designed once.
std::shared_ptr<const FilterBank> SharedDesign(int up, double rate, double passHz, double stopHz) {
  using Key = std::tuple<int, double, double, double>;
  static std::mutex mutex;
  static std::map<Key, std::shared_ptr<const FilterBank>> designs;
  static std::size_t kept = 0;  // coefficients in the designs kept
  const std::lock_guard lock(mutex);
  const Key key{up, rate, passHz, stopHz};
  if (auto it = designs.find(key); it != designs.end()) return it->second;
  auto bank = std::make_shared<const FilterBank>(Design(up, rate, passHz, stopHz));
  if (kept + bank->coeffs.size() > kMaxKeptCoefficients) {  // a process that meets many rates
    designs.clear();
    kept = 0;
  }
  designs.emplace(key, bank);
  kept += bank->coeffs.size();
  return bank;
}

// Resampling by up / down with one filter bank, so that each output sample costs `taps` multiplications.
class PolyphaseStage {
 public:
  // rate: the input's; passHz and stopHz: the filter's band edges.
  PolyphaseStage(int up, int down, double rate, double passHz, double stopHz)
      : up_(up), down_(down), bank_(SharedDesign(up, rate, passHz, stopHz)) {
    taps_ = bank_->taps;
    delay_ = bank_->delay;
    Reset();
  }

  void Reset() {
    history_.assign(static_cast<std::size_t>(taps_ - 1), 0.0f);
    // The first output is taken where the filter's centre meets the first input sample.
    next_ = static_cast<long long>(taps_ - 1) * up_ + delay_;
    inputs_ = 0;
    outputs_ = 0;
  }

  void Process(std::span<const float> in, std::vector<float> &out) {
    history_.insert(history_.end(), in.begin(), in.end());
    inputs_ += static_cast<long long>(in.size());
    Run(out, std::numeric_limits<long long>::max());
  }

  // Feeds zeros until the outputs that the input accounts for have come out.
  void Finish(std::vector<float> &out) {
    const long long due = (inputs_ * up_ + down_ - 1) / down_;
    history_.insert(history_.end(), static_cast<std::size_t>(delay_ / up_ + taps_ + 1), 0.0f);
    Run(out, due);
  }

 private:
  GRAVADOR_NO_COVERAGE void Run(std::vector<float> &out, long long due) {
    const auto available = static_cast<long long>(history_.size());
    // The next output's sample in the history and its phase, stepped on without a division.
    long long base = next_ / up_, phase = next_ % up_;
    const long long step = down_ / up_, stepPhase = down_ % up_;
    const auto advance = [&](long long &b, long long &p) {
      b += step;
      p += stepPhase;
      if (p >= up_) {
        p -= up_;
        ++b;
      }
    };
    const float *c[4];
    const float *x[4];
    // Four outputs at a time while four are due and within the history, then one at a time.
    while (outputs_ + 4 <= due) {
      long long b[4] = {base}, p[4] = {phase};
      for (std::size_t k = 1; k < 4; ++k) {
        b[k] = b[k - 1];
        p[k] = p[k - 1];
        advance(b[k], p[k]);
      }
      if (b[3] >= available) break;
      for (std::size_t k = 0; k < 4; ++k) Operands(b[k], p[k], x[k], c[k]);
      float made[4];
      if (up_ == 1) {
        Products4OnePhase(c[0], x, taps_, made);
      } else {
        Products4(c, x, taps_, made);
      }
      out.insert(out.end(), made, made + 4);
      outputs_ += 4;
      base = b[3];
      phase = p[3];
      advance(base, phase);
    }
    while (outputs_ < due && base < available) {
      Operands(base, phase, x[0], c[0]);
      out.push_back(Product(c[0], x[0], taps_));
      ++outputs_;
      advance(base, phase);
    }
    next_ = base * up_ + phase;
    // Keep only what the next outputs still reach.
    const long long drop = std::min(next_ / up_ - (taps_ - 1), available);
    if (drop > 0) {
      history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
      next_ -= drop * up_;
    }
  }

  // The history's samples and the filter's coefficients of the output at sample b, phase p.
  GRAVADOR_NO_COVERAGE void Operands(long long b, long long p, const float *&x, const float *&c) const {
    if (b - taps_ + 1 < 0) std::abort();  // the history always holds the taps before the first sample
    x = history_.data() + (b - taps_ + 1);
    c = bank_->coeffs.data() + static_cast<std::ptrdiff_t>(p) * taps_;
  }

  int up_, down_;
  std::shared_ptr<const FilterBank> bank_;
  int taps_ = 1;
  long long delay_ = 0;
  std::vector<float> history_;
  long long next_ = 0;  // the next output's position, in samples at the raised rate, in history_
  long long inputs_ = 0, outputs_ = 0;
};

// The plan of a conversion: an integer decimation first (1: none), then the rational step from the rate
// it leaves, each with the edge of its stop band.
struct Plan {
  int decimate = 1;
  double pass = 0;
  int rate = 0;  // after the decimation
  int phases = 1;
  // Only what would fold into the final band needs to go in the decimation: above the next rate less that
  // band.
  double decimationStop = 0;
  double stop = 0;  // of the rational step
  bool Fits() const { return phases <= kMaxPhases && static_cast<double>(rate) * phases <= kMaxRaisedRate; }
};

// Of the integer decimations that leave at least 12 kHz (room above the line's band for the rational
// step's transition), the one whose two filters take the fewest multiplications a second; none when the
// input is below 24 kHz. For 44.1 kHz that is 3 (to 14.7 kHz), for 48 kHz 3, for 96 kHz 6.
Plan PlanFor(int inputRate, int outputRate) {
  Plan best;
  best.pass = std::min(3400.0, 0.425 * std::min(inputRate, outputRate));
  const auto finish = [&](Plan &plan) {
    plan.rate = inputRate / plan.decimate;
    plan.phases = outputRate / std::gcd(plan.rate, outputRate);
    plan.decimationStop = plan.rate - (outputRate - plan.pass - 200);
    plan.stop = std::min(outputRate - (plan.pass + 200), plan.rate - plan.pass);
  };
  best.decimate = 1;
  finish(best);
  double bestCost = std::numeric_limits<double>::infinity();
  for (int d = inputRate / 12000; d > 1; --d) {
    if (inputRate % d != 0) continue;
    Plan plan = best;
    plan.decimate = d;
    finish(plan);
    if (!plan.Fits()) continue;
    const double first =
        static_cast<double>(TapsOf(1, inputRate, plan.pass, plan.decimationStop)) * plan.rate;
    const double second =
        static_cast<double>(TapsOf(plan.phases, plan.rate, plan.pass, plan.stop)) * outputRate;
    if (first + second < bestCost) {
      bestCost = first + second;
      best = plan;
    }
  }
  return best;
}

// An integer decimation, then the rational step, as a plan that fits lays them out.
class PolyphaseConverter final : public RateConverter {
 public:
  PolyphaseConverter(int inputRate, int outputRate, const Plan &plan) {
    if (plan.decimate > 1) stages_.emplace_back(1, plan.decimate, inputRate, plan.pass, plan.decimationStop);
    const int g = std::gcd(plan.rate, outputRate);
    stages_.emplace_back(outputRate / g, plan.rate / g, plan.rate, plan.pass, plan.stop);
  }

  bool Process(std::span<const float> in, std::vector<float> &out, std::string *) override {
    Through(in, out, false);
    return true;
  }
  bool Finish(std::vector<float> &out, std::string *) override {
    Through({}, out, true);
    return true;
  }
  void Reset() override {
    for (auto &s : stages_) s.Reset();
  }

 private:
  void Through(std::span<const float> in, std::vector<float> &out, bool finish) {
    PolyphaseStage &last = stages_.back();
    if (stages_.size() == 2) {
      between_.clear();
      stages_[0].Process(in, between_);
      if (finish) stages_[0].Finish(between_);
      in = between_;
    }
    last.Process(in, out);
    if (finish) last.Finish(out);
  }

  std::vector<PolyphaseStage> stages_;
  std::vector<float> between_;
};

class SincConverter final : public RateConverter {
 public:
  SincConverter(SRC_STATE *state, double ratio) : state_(state), ratio_(ratio) {}
  ~SincConverter() override { src_delete(state_); }

  bool Process(std::span<const float> in, std::vector<float> &out, std::string *error) override {
    return Run(in, out, false, error);
  }
  bool Finish(std::vector<float> &out, std::string *error) override { return Run({}, out, true, error); }
  void Reset() override { src_reset(state_); }

 private:
  bool Run(std::span<const float> in, std::vector<float> &out, bool end, std::string *error) {
    buffer_.resize(static_cast<std::size_t>(static_cast<double>(in.size()) * ratio_) + 256);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.end_of_input = end ? 1 : 0;
    data.src_ratio = ratio_;
    // The converter may keep part of the input back: feed it until it has taken the whole block.
    do {
      data.data_out = buffer_.data();
      data.output_frames = static_cast<long>(buffer_.size());
      if (const int status = src_process(state_, &data); status != 0) {
        if (error) *error = src_strerror(status);
        return false;
      }
      out.insert(out.end(), buffer_.begin(), buffer_.begin() + data.output_frames_gen);
      data.data_in += data.input_frames_used;
      data.input_frames -= data.input_frames_used;
    } while (data.input_frames > 0 || (end && data.output_frames_gen > 0));
    return true;
  }

  SRC_STATE *state_;
  double ratio_;
  std::vector<float> buffer_;
};

}  // namespace

std::unique_ptr<RateConverter> RateConverter::Create(int inputRate, int outputRate, std::string *error) {
  if (inputRate <= 0 || outputRate <= 0) {
    if (error) *error = "the rates must be positive";
    return nullptr;
  }
  if (const Plan plan = PlanFor(inputRate, outputRate); plan.Fits())
    return std::make_unique<PolyphaseConverter>(inputRate, outputRate, plan);
  int status = 0;
  SRC_STATE *state = src_new(SRC_SINC_FASTEST, 1, &status);
  if (!state) {
    if (error) *error = src_strerror(status);
    return nullptr;
  }
  return std::make_unique<SincConverter>(state, static_cast<double>(outputRate) / inputRate);
}

}  // namespace quorvel
