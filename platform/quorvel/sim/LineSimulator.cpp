#include "platform/quorvel/sim/LineSimulator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quorvel::sim {
namespace {

constexpr std::int64_t kSamplesPerMs = kSampleRate / 1000;
constexpr std::int64_t kTrailingIdleMs = 10000;  // after a scenario's last call, unless it says "end"
constexpr std::int64_t kOverlapGapMs = 3000;     // between a call that ran long and the next one

std::int64_t Ms(double seconds) {
  return static_cast<std::int64_t>(std::llround(seconds * 1000.0));
}

// Each value rounded to the nearest sample (halves to even), held within the samples' range.
void ToSamples(std::span<const float> in, MutableFrame out) {
  std::size_t i = 0;
#ifdef __SSE2__
  // Four at a time: within the range first, so that the conversion is exact and the packing cannot saturate
  // differently; the conversion rounds as lrint does (to nearest, halves to even).
  const __m128 low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
  for (; i + 8 <= in.size(); i += 8) {
    const __m128i a = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(&in[i]), low), high));
    const __m128i b = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(&in[i + 4]), low), high));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&out[i]), _mm_packs_epi32(a, b));
  }
#endif
  for (; i < in.size(); ++i) out[i] = static_cast<Sample>(std::clamp(std::lrint(in[i]), -32768l, 32767l));
}

constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

// The line's own noise: its place in the noise, then its level, drawn in that order.
LineNoise NoiseOf(Rng &rng) {
  const auto seed = static_cast<std::uint32_t>(rng.Next());
  return LineNoise(seed, rng.Real(-62.0, -58.0));
}

}  // namespace

LineSimulator::LineSimulator(Scenario scenario, std::uint32_t seed)
    : LineSimulator(std::optional(std::move(scenario)), seed) {}

LineSimulator LineSimulator::Demo(std::uint32_t seed) {
  return LineSimulator(std::nullopt, seed);
}

LineSimulator::LineSimulator(std::optional<Scenario> scenario, std::uint32_t seed)
    : scenario_(std::move(scenario)),
      rng_(0x51D0C0DEull ^ (static_cast<std::uint64_t>(seed) << 20)),
      noise_(NoiseOf(rng_)) {
  if (!scenario_) demo_ = std::make_unique<DemoTraffic>(seed);
  if (scenario_ && scenario_->endSeconds) {
    endMs_ = Ms(*scenario_->endSeconds);
    explicitEnd_ = true;
  }
}

LineSimulator::LineSimulator(LineSimulator &&) noexcept = default;
LineSimulator &LineSimulator::operator=(LineSimulator &&) noexcept = default;
LineSimulator::~LineSimulator() = default;

std::optional<std::int64_t> LineSimulator::EndSample() const {
  // An "end" in the scenario holds from the start; otherwise the end is known once the last call is planned.
  if (!endMs_ || !(callsDone_ || explicitEnd_)) return std::nullopt;
  return *endMs_ * kSamplesPerMs;
}

bool LineSimulator::Ended() const {
  const auto end = EndSample();
  return end && position_ >= *end;
}

std::optional<std::int64_t> LineSimulator::LengthMs() const {
  if (!EndSample()) return std::nullopt;
  return endMs_;
}

void LineSimulator::PlanNextCall() {
  std::optional<ScenarioCall> call;
  std::int64_t start = lineFreeMs_;
  if (demo_) {
    call = demo_->Next();
    start = lineFreeMs_ + Ms(call->atSeconds);
  } else if (nextCall_ < scenario_->calls.size()) {
    call = scenario_->calls[nextCall_++];
    start = Ms(call->atSeconds);
    if (start < lineFreeMs_) start = lineFreeMs_ + kOverlapGapMs;
  }
  if (!call) {
    callsDone_ = true;
    if (!endMs_) endMs_ = lineFreeMs_ + kTrailingIdleMs;
    if (*endMs_ > lineFreeMs_) pending_.push_back({{lineFreeMs_, *endMs_, "idle", {}}, {}});
    NoteNextBegin();
    return;
  }
  CallPlan plan = PlanCall(std::move(*call), start, rng_);
  if (start > lineFreeMs_) plan.segments.push_back({{lineFreeMs_, start, "idle", {}}, {}});
  lineFreeMs_ = plan.endMs;
  // Latest start first, so that the next segment to begin is at the back; at the same start the silent
  // ones (marks) come first.
  std::stable_sort(plan.segments.begin(), plan.segments.end(),
                   [](const PlannedSegment &a, const PlannedSegment &b) {
                     if (a.truth.startMs != b.truth.startMs) return a.truth.startMs > b.truth.startMs;
                     return a.signal.type != SignalType::None && b.signal.type == SignalType::None;
                   });
  pending_ = std::move(plan.segments);
  NoteNextBegin();
}

void LineSimulator::NoteNextBegin() {
  // A segment begins in the chunk that holds its first sample; a mark (no sound) at the chunk's end
  // already counts as reached, so that it is reported with what ends at the same moment.
  nextBegins_ = kNoEnd;
  if (pending_.empty()) return;
  const PlannedSegment &next = pending_.back();
  nextBegins_ = next.truth.startMs * kSamplesPerMs + (next.signal.type == SignalType::None ? 0 : 1);
}

void LineSimulator::Emit(TruthSegment segment) {
  if (sink_) sink_(segment);
  if (keep_) truth_.push_back(std::move(segment));
}

void LineSimulator::EmitFinished(std::int64_t uptoMs) {
  if (nextEndMs_ > uptoMs) return;  // most frames end nothing
  std::vector<TruthSegment> done;
  std::erase_if(active_, [&](Active &a) {
    if (a.segment.truth.endMs > uptoMs) return false;
    done.push_back(std::move(a.segment.truth));
    return true;
  });
  std::erase_if(marks_, [&](TruthSegment &mark) {
    if (mark.endMs > uptoMs) return false;
    done.push_back(std::move(mark));
    return true;
  });
  nextEndMs_ = kNoEnd;
  for (const Active &a : active_) nextEndMs_ = std::min(nextEndMs_, a.segment.truth.endMs);
  for (const TruthSegment &mark : marks_) nextEndMs_ = std::min(nextEndMs_, mark.endMs);
  std::stable_sort(done.begin(), done.end(), [](const TruthSegment &a, const TruthSegment &b) {
    // At the same end the call's summary comes after the signals it is made of.
    if (a.endMs != b.endMs) return a.endMs < b.endMs;
    if ((a.kind == "call") != (b.kind == "call")) return b.kind == "call";
    return a.startMs < b.startMs;
  });
  for (auto &segment : done) Emit(std::move(segment));
}

void LineSimulator::FlushUnfinished() {
  const std::int64_t now = ElapsedMs();
  for (auto &a : active_) a.segment.truth.endMs = std::min(a.segment.truth.endMs, now);
  for (auto &mark : marks_) mark.endMs = std::min(mark.endMs, now);
  nextEndMs_ = std::min(nextEndMs_, now);
  EmitFinished(now);
  active_.clear();
  marks_.clear();
}

void LineSimulator::Render(MutableFrame out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (Ended()) {
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(done), out.end(), Sample{0});
      position_ += static_cast<std::int64_t>(out.size() - done);
      return;
    }
    while (pending_.empty() && !callsDone_) PlanNextCall();
    const std::int64_t chunkStart = position_;
    std::int64_t chunkEnd =
        chunkStart + std::min<std::int64_t>(kFrameSamples, static_cast<std::int64_t>(out.size() - done));
    if (const auto end = EndSample()) chunkEnd = std::min(chunkEnd, *end);
    const auto n = static_cast<std::size_t>(chunkEnd - chunkStart);

    while (nextBegins_ <= chunkEnd) {
      PlannedSegment segment = std::move(pending_.back());
      pending_.pop_back();
      NoteNextBegin();
      const std::int64_t start = segment.truth.startMs * kSamplesPerMs;
      const std::int64_t end = segment.truth.endMs * kSamplesPerMs;
      auto generator = end > start ? MakeGenerator(segment.signal, end - start) : nullptr;
      nextEndMs_ = std::min(nextEndMs_, segment.truth.endMs);
      if (!generator) {
        marks_.push_back(std::move(segment.truth));
        continue;
      }
      active_.push_back({std::move(segment), start, end, std::move(generator)});
      if (pending_.empty() && !callsDone_) PlanNextCall();
    }

    mix_.resize(n);
    noise_.Fill(mix_);
    for (auto &a : active_) {
      const std::int64_t from = std::max(a.startSample, chunkStart), to = std::min(a.endSample, chunkEnd);
      if (to > from)
        a.generator->AddTo(std::span(mix_).subspan(static_cast<std::size_t>(from - chunkStart),
                                                   static_cast<std::size_t>(to - from)));
    }
    ToSamples(mix_, out.subspan(done, n));
    position_ = chunkEnd;
    done += n;
    EmitFinished(ElapsedMs());
    if (Ended()) FlushUnfinished();
  }
}

}  // namespace quorvel::sim
