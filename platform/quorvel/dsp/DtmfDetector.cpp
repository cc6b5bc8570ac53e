#include "platform/quorvel/dsp/DtmfDetector.h"

#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/quorvel/dsp/Level.h"
#include "platform/quorvel/dsp/Recognition.h"

namespace quorvel::dsp {

// Why the second look exists. dtmf_rx measures each tone with a Goertzel bin fixed at its nominal frequency
// over a block of 102 samples, and takes a pair only when the two bins hold at least -0.85 dB of the
// block's whole energy. A tone off its bin loses energy there (a 1633 Hz tone 1.5 % off loses 1.4 dB), so
// with both tones off the pair falls under that ratio and the digit is lost, although it is a clean pair.
// That ratio is built into spandsp (dtmf_rx_parms sets only the twists and the level), and no filter in
// front of dtmf_rx can raise the share of a tone that its bin misses. So each block is looked at again
// with dtmf_rx's own rules (level, normal and reverse twist, the other bins of each group 8 dB down, the
// pair's share of the block's energy) but with each tone's energy taken at the best of a few bins up to
// kShiftSearch around its nominal. It finds what dtmf_rx finds, and the pairs whose only fault is being a
// little off-frequency; the frequency check on every digit then keeps it within kFrequencyLimit.
namespace {

static_assert(DtmfDetector::kHangoverBlocks * DtmfDetector::kBlock * 1000 / kSampleRate == kDigitHangoverMs);

constexpr double kNotchRadius = 0.95;  // -17 dB at 425 +/-2 %; the DTMF tones pass within 0.2 dB
constexpr std::array<double, 4> kRowHz = {697.0, 770.0, 852.0, 941.0};
constexpr std::array<double, 4> kColHz = {1209.0, 1336.0, 1477.0, 1633.0};
constexpr char kKeypad[4][5] = {"123A", "456B", "789C", "*0#D"};

// dtmf_rx's rules, in power (mean square) terms.
constexpr double kMinToneDbm0 = -42.0;  // the level dtmf_rx's own threshold stands for
// A block whose power is below this share of a tone at kMinToneDbm0 is quiet: its bins are not looked at.
// No bin takes more than twice a block's power, and a pair needs half of kMinToneDbm0's in each (see
// NominalOf): a block below a quarter of it holds none, and this leaves a margin for the bins' rounding.
constexpr double kQuietShare = 0.2;
constexpr int kSettledBlocks = 3;
constexpr float kRelativePeak = 6.309f;  // the other bins of a group at least 8 dB down
constexpr float kShareOfTotal = 0.822f;  // the pair holds at least -0.85 dB of the block's energy
constexpr std::array<double, 8> kShifts = {-1.0, -0.75, -0.5, -0.25,
                                           0.25, 0.5,   0.75, 1.0};  // times kShiftSearch
// A digit that only the second look finds must be a clearly clean pair: taken at their own frequencies, the
// two tones hold at least -0.3 dB of the block (a pair in the clear gives 0.97 or more, in noise 15 dB down
// 0.95). Voiced speech whose harmonics fall near a pair reached 0.91 at most in the talk-off tests.
constexpr float kClearShare = 0.93f;
// A pair 1.5 % off still holds about 0.75 of a block in its nominal bins (a whole block of it; more when
// only one tone is off); below 0.6 a block is not looked at again.
constexpr float kNominalShare = 0.6f;

// The frequency check: a Hann-windowed DFT over the last two blocks on a grid of kGridStep steps up to
// kGridSteps either side of the nominal, its peak refined by a parabola through the log powers.
constexpr int kWindow = 2 * DtmfDetector::kBlock;
constexpr double kGridStep = 0.005;
constexpr int kGridSteps = 10;

constexpr bool IsDigit(int c) {
  return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}

double Omega(double hz) {
  return 2.0 * std::numbers::pi * hz / kSampleRate;
}

struct Coefficients {
  std::array<float, 8> nominal;                // rows then columns
  std::array<std::array<float, 16>, 16> near;  // [row * 4 + col]: the row's kShifts, then the column's
  Coefficients() {
    for (std::size_t i = 0; i < 4; ++i) {
      nominal[i] = static_cast<float>(2.0 * std::cos(Omega(kRowHz[i])));
      nominal[4 + i] = static_cast<float>(2.0 * std::cos(Omega(kColHz[i])));
    }
    for (std::size_t r = 0; r < 4; ++r)
      for (std::size_t c = 0; c < 4; ++c)
        for (std::size_t k = 0; k < kShifts.size(); ++k) {
          const double f = 1.0 + kShifts[k] * DtmfDetector::kShiftSearch;
          near[r * 4 + c][k] = static_cast<float>(2.0 * std::cos(Omega(kRowHz[r] * f)));
          near[r * 4 + c][8 + k] = static_cast<float>(2.0 * std::cos(Omega(kColHz[c] * f)));
        }
  }
};

// Goertzel powers (as mean squares) of `x` at every bin of `coef`, worked out side by side.
// The powers of Goertzel bins from their last two states.
template <std::size_t N>
std::array<float, N> PowersOf(const std::array<float, N> &s1, const std::array<float, N> &s2,
                              const std::array<float, N> &coef) {
  std::array<float, N> p{};
  constexpr float kScale = 2.0f / (DtmfDetector::kBlock * DtmfDetector::kBlock);
  for (std::size_t b = 0; b < N; ++b)
    p[b] = kScale * std::max(s1[b] * s1[b] + s2[b] * s2[b] - coef[b] * s1[b] * s2[b], 0.0f);
  return p;
}

template <std::size_t N>
std::array<float, N> Powers(const std::array<std::int16_t, DtmfDetector::kBlock> &x,
                            const std::array<float, N> &coef) {
  std::array<float, N> s1{}, s2{};
  for (const std::int16_t sample : x) {
    const float v = sample;
    for (std::size_t b = 0; b < N; ++b) GoertzelStep(v, coef[b], s1[b], s2[b]);
  }
  return PowersOf(s1, s2, coef);
}

const Coefficients &Coefs() {
  static const Coefficients c;
  return c;
}

const std::array<double, kWindow> &Hann() {
  static const auto w = [] {
    std::array<double, kWindow> h{};
    for (std::size_t i = 0; i < h.size(); ++i)
      h[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / kWindow);
    return h;
  }();
  return w;
}

// Powers of the components at each of `hz` in the Hann-windowed `x`, four frequencies side by side (each
// lane adding up what a Goertzel filter of its own would).
template <std::size_t N>
std::array<double, N> WindowedPowers(const std::array<std::int16_t, kWindow> &x,
                                     const std::array<double, N> &hz) {
  using Double2 = double __attribute__((vector_size(16)));
  constexpr std::size_t kQuads = (N + 3) / 4;
  std::array<Double2, 2 * kQuads> coef{};
  for (std::size_t j = 0; j < N; ++j) coef[j / 2][j % 2] = 2.0 * std::cos(Omega(hz[j]));
  const auto &w = Hann();
  std::array<double, N> power{};
  for (std::size_t q = 0; q < kQuads; ++q) {
    const Double2 c0 = coef[2 * q], c1 = coef[2 * q + 1];
    Double2 a1{}, a2{}, b1{}, b2{};
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double v = x[i] * w[i];
      const Double2 vs = {v, v};
      GoertzelStep(vs, c0, a1, a2);
      GoertzelStep(vs, c1, b1, b2);
    }
    const Double2 pa = a1 * a1 + a2 * a2 - c0 * a1 * a2;
    const Double2 pb = b1 * b1 + b2 * b2 - c1 * b1 * b2;
    for (std::size_t l = 0; l < 4; ++l) {
      const std::size_t j = 4 * q + l;
      if (j < N) power[j] = std::max(l < 2 ? pa[l] : pb[l - 2], 0.0);
    }
  }
  return power;
}

// Where the tone near `nominal` lies in the windowed samples, as a fraction off `nominal`; NaN when its
// peak is not inside the grid.
double Deviation(const std::array<std::int16_t, kWindow> &x, double nominal) {
  std::array<double, 2 * kGridSteps + 1> hz{};  // [k + kGridSteps] for k steps off the nominal
  for (std::size_t j = 0; j < hz.size(); ++j)
    hz[j] = nominal * (1.0 + kGridStep * (static_cast<int>(j) - kGridSteps));
  const auto power = WindowedPowers(x, hz);
  std::size_t best = 0;
  for (std::size_t j = 0; j < power.size(); ++j)
    if (power[j] > power[best]) best = j;
  if (best == 0 || best == power.size() - 1) return std::nan("");
  constexpr double kFloor = 1e-9;
  const double a = std::log(power[best - 1] + kFloor);
  const double b = std::log(power[best] + kFloor);
  const double c = std::log(power[best + 1] + kFloor);
  const double curve = a - 2.0 * b + c;
  const double offset = curve < 0.0 ? 0.5 * (a - c) / curve : 0.0;
  return kGridStep * (static_cast<int>(best) - kGridSteps + offset);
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
  block_.fill(0);
  previous_.fill(0);
  blockFill_ = 0;
  noPairRun_ = 0;
  static_assert(std::tuple_size_v<decltype(Coefficients::nominal)> == kNominalBins);
  nominalCoef_ = Coefs().nominal;
  blocks_ = 0;
  candidate_ = 0;
  candidateBlock_ = 0;
  candidateNominal_ = false;
  pressDigit_ = 0;
  quietBlocks_ = 0;
}

void DtmfDetector::Reset() {
  Init();
}

void DtmfDetector::Process(FrameView samples) {
  std::array<Sample, kBlock> notched;
  while (!samples.empty()) {
    const auto n = std::min(samples.size(), notched.size());
    Biquad notch = notch_;  // in a local while the samples run, so that its recursion stays in registers
    for (std::size_t i = 0; i < n; ++i) notched[i] = RoundToSample(notch.Step(samples[i]));
    notch_ = notch;
    ProcessNotched(FrameView(notched.data(), n));
    samples = samples.subspan(n);
  }
}

void DtmfDetector::PassQuiet(FrameView samples) {
  if (samples.empty()) return;
  const double x1 = samples.back();
  if (samples.size() > 1) {
    const double x2 = samples[samples.size() - 2];
    notch_.Assume(x2, x1, x2, x1);
  } else {
    notch_.Assume(notch_.LastInput(), x1, notch_.LastOutput(), x1);
  }
}

DtmfDetector::Bins DtmfDetector::BinsOf(const std::array<std::int16_t, kBlock> &block) const {
  // Four bins at a time (rows, then columns), each lane adding up what a scalar sum would.
  Float4 rows1{}, rows2{}, cols1{}, cols2{};
  const Float4 rowCoef = Load(nominalCoef_, 0), colCoef = Load(nominalCoef_, 4);
  float energy = 0.0f;
  for (const std::int16_t sample : block) {
    const float v = sample;
    const Float4 vs = {v, v, v, v};
    GoertzelStep(vs, rowCoef, rows1, rows2);
    GoertzelStep(vs, colCoef, cols1, cols2);
    energy += v * v;
  }
  Bins bins;
  Store(rows1, bins.s1, 0);
  Store(cols1, bins.s1, 4);
  Store(rows2, bins.s2, 0);
  Store(cols2, bins.s2, 4);
  bins.energy = energy;
  return bins;
}

void DtmfDetector::ProcessNotched(FrameView notched) {
  while (!notched.empty()) {
    const auto n = std::min(notched.size(), static_cast<std::size_t>(kBlock - blockFill_));
    std::copy(notched.begin(), notched.begin() + static_cast<std::ptrdiff_t>(n), block_.begin() + blockFill_);
    blockFill_ += static_cast<int>(n);
    notched = notched.subspan(n);
    if (blockFill_ == kBlock) EndOfBlock();
  }
}

void DtmfDetector::EndOfBlock() {
  // dtmf_rx is fed whole blocks (it starts at a block's start), so that its reports come when the block is
  // complete here as well. A block in which dtmf_rx can find no pair (too quiet for a tone at kMinToneDbm0,
  // or one whose nominal bins fall well short of dtmf_rx's rules) is no hit for it, and once kSettledBlocks
  // such blocks in a row have ended any digit, another one leaves it as it was: it is not fed.
  const std::int64_t energy = EnergyOf(FrameView(block_));
  static const auto quietEnergy =
      static_cast<std::int64_t>(kQuietShare * Dbm0ToMeanSquare(kMinToneDbm0) * kBlock);
  const bool quiet = energy < quietEnergy;
  // The second look finds no pair in a quiet block either (see NominalOf).
  const Nominal nominal = quiet ? Nominal{} : NominalOf(BinsOf(block_));
  if (nominal.rxMayHit || noPairRun_ < kSettledBlocks) dtmf_rx(rx_, block_.data(), kBlock);
  noPairRun_ = nominal.rxMayHit ? 0 : noPairRun_ + 1;
  const Hit hit = nominal.pair ? ShiftedPairIn(block_, nominal) : Hit{};
  if (hit.digit) {
    if (hit.digit == pressDigit_) {
      quietBlocks_ = 0;
    } else if (hit.digit == candidate_ && blocks_ - candidateBlock_ <= kHangoverBlocks + 1 &&
               (hit.clear || (hit.nominal && candidateNominal_))) {
      // Two blocks of the same pair with at most kHangoverBlocks between them (dtmf_rx wants them in a row,
      // and loses a short press that a drop-out cuts in two).
      Started(hit.digit);
    }
    candidate_ = hit.digit;
    candidateBlock_ = blocks_;
    candidateNominal_ = hit.nominal;
  }
  if (pressDigit_ && hit.digit != pressDigit_ && ++quietBlocks_ > kHangoverBlocks) pressDigit_ = 0;
  previous_ = block_;
  blockFill_ = 0;
  ++blocks_;
}

DtmfDetector::Nominal DtmfDetector::NominalOf(const Bins &bins) const {
  // The block is not quiet (see kQuietShare).
  const float energy = bins.energy;
  static const float minPower = static_cast<float>(Dbm0ToMeanSquare(kMinToneDbm0));
  Nominal n;
  n.p = PowersOf(bins.s1, bins.s2, nominalCoef_);
  const auto &p = n.p;
  n.row = static_cast<std::size_t>(std::max_element(p.begin(), p.begin() + 4) - p.begin());
  n.col = static_cast<std::size_t>(std::max_element(p.begin() + 4, p.end()) - p.begin()) - 4;
  n.meanPower = energy / kBlock;
  const float rowPower = p[n.row], colPower = p[4 + n.col];
  // dtmf_rx takes a pair only with each tone at minPower and the two at kShareOfTotal of the block: its bins
  // lie where these are, and with half that power and share (3 dB short) it finds none.
  n.rxMayHit = rowPower >= 0.5f * minPower && colPower >= 0.5f * minPower &&
               rowPower + colPower >= 0.5f * kShareOfTotal * n.meanPower;
  // Most blocks (silence, most of talk) end here, before the shifted bins are worked out: a pair within
  // kShiftSearch keeps well over kNominalShare of the block in its nominal bins.
  n.pair = rowPower >= 0.5f * minPower && colPower >= 0.5f * minPower &&
           rowPower + colPower >= kNominalShare * n.meanPower;
  return n;
}

DtmfDetector::Hit DtmfDetector::ShiftedPairIn(const std::array<std::int16_t, kBlock> &x,
                                              const Nominal &nominal) const {
  static const float minPower = static_cast<float>(Dbm0ToMeanSquare(kMinToneDbm0));
  const auto &p = nominal.p;
  const std::size_t row = nominal.row, col = nominal.col;
  const float meanPower = nominal.meanPower;

  // dtmf_rx's rules, with the row's and the column's tone taken at these powers.
  const auto passes = [&](float rowPower, float colPower) {
    static const float normalTwist = std::pow(10.0f, kNormalTwistDb / 10.0f);
    static const float reverseTwist = std::pow(10.0f, kReverseTwistDb / 10.0f);
    if (rowPower < minPower || colPower < minPower) return false;
    if (!(colPower < rowPower * reverseTwist && colPower * normalTwist > rowPower)) return false;
    for (std::size_t i = 0; i < 4; ++i) {
      if (i != row && p[i] * kRelativePeak > rowPower) return false;
      if (i != col && p[4 + i] * kRelativePeak > colPower) return false;
    }
    return rowPower + colPower > kShareOfTotal * meanPower;
  };

  const auto near = Powers(x, Coefs().near[row * 4 + col]);
  const float rowPower = std::max(p[row], *std::max_element(near.begin(), near.begin() + 8));
  const float colPower = std::max(p[4 + col], *std::max_element(near.begin() + 8, near.end()));
  if (!passes(rowPower, colPower)) return {};
  const float share = (rowPower + colPower) / meanPower;
  return {kKeypad[row][col], passes(p[row], p[4 + col]), share >= kClearShare};
}

bool DtmfDetector::TonesWithinLimit(char digit) const {
  std::size_t row = 4, col = 4;
  for (std::size_t r = 0; r < 4; ++r)
    if (const char *c = std::strchr(kKeypad[r], digit)) {
      row = r;
      col = static_cast<std::size_t>(c - kKeypad[r]);
    }
  if (row == 4) return false;
  // The last two blocks: both showed the digit (the first may have begun before the tone did).
  std::array<std::int16_t, kWindow> x;
  std::copy(previous_.begin(), previous_.end(), x.begin());
  std::copy(block_.begin(), block_.end(), x.begin() + kBlock);
  const double low = Deviation(x, kRowHz[row]);
  const double high = Deviation(x, kColHz[col]);
  // NaN (a peak outside the grid) fails both comparisons.
  return std::abs(low) <= kFrequencyLimit && std::abs(high) <= kFrequencyLimit;
}

void DtmfDetector::Started(char digit) {
  if (digit == pressDigit_) return;  // the press goes on (the other detector took it, or it dropped out)
  pressDigit_ = digit;
  quietBlocks_ = 0;
  if (TonesWithinLimit(digit) && report_) report_(digit);
}

void DtmfDetector::OnTone(void *user, int code, int, int) {
  // The realtime callback reports the start of a digit with its character (also straight after another
  // digit) and its end with 0. The end is left to the hangover, which the second look keeps.
  if (IsDigit(code)) static_cast<DtmfDetector *>(user)->Started(static_cast<char>(code));
}

}  // namespace quorvel::dsp
