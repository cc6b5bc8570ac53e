#include "platform/quorvel/dsp/ToneCadenceDetector.h"

#include <spandsp.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

namespace quorvel::dsp {

namespace {
// A guard frequency is entered as a tone whose single step lasts longer than any call: it can never be
// recognised, but its Goertzel filter competes with the signature frequencies for every block.
constexpr int kGuardStepMs = 24 * 60 * 60 * 1000;
constexpr int kFarGuardHz = 3900;

// Beyond the longest off step, before the receiver rests: what it decides a few blocks after a step's
// bound has passed (a tone's end, a cadence given up) is all behind it by then.
constexpr int kRestMarginMs = 1000;

// A quiet stretch this long is a segment of its own: the receiver has taken the tone before it as ended.
constexpr std::size_t kSettleMs = 100;
constexpr std::size_t kSettleSamples = kSettleMs * kSampleRate / 1000;

// The receiver measures a tone in blocks, from the block where it was first heard: a tone it takes for a
// step can be reported this much shorter than the step's least length, and (allowing for its blocks of
// hesitation at either end, many times over) this much longer than its greatest.
constexpr int kToneLengthSlackMs = 50;
constexpr int kToneLengthOverMs = 250;

// The longest that silence can last and still count as an off step of a cadence (its bound, or its least
// length when it has none).
int LongestOffStepMs(const SignatureSet &signatures) {
  int longest = 0;
  for (const auto &tone : signatures.Tones()) {
    for (const auto &step : tone.cadence)
      if (!step.on) longest = std::max({longest, step.minMs, step.maxMs});
  }
  return longest;
}

// Whether a cadence of the set begins with an off step (then any segment could come before one).
bool AnOffStepFirst(const SignatureSet &signatures) {
  for (const auto &tone : signatures.Tones())
    if (!tone.cadence.empty() && !tone.cadence.front().on) return true;
  return false;
}

// The number of Goertzel filters super_tone_rx will run: it merges frequencies within 10 Hz of each other.
int MonitoredFrequencies(const SignatureSet &signatures) {
  std::vector<int> seen;
  const auto add = [&](int hz) {
    if (hz == 0) return;
    for (const int s : seen)
      if (std::abs(s - hz) <= 10) return;
    seen.push_back(hz);
  };
  for (const auto &tone : signatures.Tones()) {
    add(tone.frequency1);
    add(tone.frequency2);
  }
  for (const int hz : signatures.GuardFrequencies()) add(hz);
  return static_cast<int>(seen.size());
}
}  // namespace

ToneCadenceDetector::ToneCadenceDetector(const SignatureSet &signatures, Report report)
    : report_(std::move(report)) {
  if (signatures.Tones().empty()) return;  // nothing to listen for
  descriptor_ = super_tone_rx_make_descriptor(nullptr);
  for (const auto &tone : signatures.Tones()) {
    const int id = super_tone_rx_add_tone(descriptor_);
    for (const auto &step : tone.cadence) {
      // In super_tone_rx a frequency of 0 stands for silence (its header says -1, which never matches).
      super_tone_rx_add_element(descriptor_, id, step.on ? tone.frequency1 : 0, step.on ? tone.frequency2 : 0,
                                step.minMs, step.maxMs);
    }
    ++toneCount_;
  }
  for (const int hz : signatures.GuardFrequencies()) {
    const int id = super_tone_rx_add_tone(descriptor_);
    super_tone_rx_add_element(descriptor_, id, hz, 0, kGuardStepMs, 0);
  }
  // super_tone_rx compares the two strongest monitored frequencies and reads past the end of its table
  // when it monitors only one; a guard far from every tone keeps at least two.
  if (MonitoredFrequencies(signatures) < 2) {
    const int id = super_tone_rx_add_tone(descriptor_);
    super_tone_rx_add_element(descriptor_, id, kFarGuardHz, 0, kGuardStepMs, 0);
  }
  restAfterSamples_ =
      static_cast<std::size_t>(LongestOffStepMs(signatures) + kRestMarginMs) * kSampleRate / 1000;
  offFirst_ = AnOffStepFirst(signatures);
  for (const auto &tone : signatures.Tones()) {
    const auto &steps = tone.cadence;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
      if (!steps[i].on || steps[i + 1].on) continue;
      pauses_.push_back({std::max(0, steps[i].minMs - kToneLengthSlackMs),
                         steps[i].maxMs == 0 ? 0 : steps[i].maxMs + kToneLengthOverMs,
                         std::max(steps[i + 1].minMs, steps[i + 1].maxMs)});
    }
  }
  StartReceiver();
}

ToneCadenceDetector::~ToneCadenceDetector() {
  if (rx_) super_tone_rx_free(rx_);
  if (descriptor_) super_tone_rx_free_descriptor(descriptor_);
}

void ToneCadenceDetector::Reset() {
  if (descriptor_) StartReceiver();
}

void ToneCadenceDetector::StartReceiver() {
  if (rx_) super_tone_rx_free(rx_);
  rx_ = super_tone_rx_init(nullptr, descriptor_, &ToneCadenceDetector::OnTone, this);
  super_tone_rx_segment_callback(rx_, &ToneCadenceDetector::OnSegment);
  // No tone has been heard before the segment it starts in.
  restAfterLastSegment_ = offFirst_ ? std::numeric_limits<std::size_t>::max() : kSettleSamples;
  quietSamples_ = 0;
  fedSamples_ = 0;
  resting_ = false;
  skippedSamples_ = 0;
}

void ToneCadenceDetector::Process(FrameView samples, bool quiet) {
  if (samples.empty() || !rx_) return;
  if (!quiet) {
    if (resting_) Wake();
    quietSamples_ = 0;
    Feed(samples);
    return;
  }
  quietSamples_ += samples.size();
  if (!resting_) {
    const bool lengthCannotMatter =
        quietSamples_ > restAfterSamples_ || quietSamples_ >= restAfterLastSegment_;
    if (!lengthCannotMatter) return Feed(samples);
    // Rests from the next block boundary on, so that the blocks keep their places.
    const std::size_t toBoundary = (kBlockSamples - fedSamples_) % kBlockSamples;
    Feed(samples.first(std::min(toBoundary, samples.size())));
    if (toBoundary > samples.size()) return;
    samples = samples.subspan(toBoundary);
    resting_ = true;
    skippedSamples_ = 0;
  }
  CopyIntoRing(skipped_, skippedSamples_, samples);
  skippedSamples_ += samples.size();
}

void ToneCadenceDetector::Feed(FrameView samples) {
  if (samples.empty()) return;
  fedSamples_ = (fedSamples_ + samples.size()) % kBlockSamples;
  super_tone_rx(rx_, samples.data(), static_cast<int>(samples.size()));
}

void ToneCadenceDetector::Wake() {
  // The quiet samples of the block that the sound starts in: the last skippedSamples_ % kBlockSamples,
  // which are kept at the start of skipped_, in order.
  resting_ = false;
  Feed(FrameView(skipped_.data(), skippedSamples_ % kBlockSamples));
  skippedSamples_ = 0;
}

void ToneCadenceDetector::OnSegment(void *user, int f1, int, int ms) {
  // f1 is the first frequency of the segment that has just ended, -1 for none.
  auto *self = static_cast<ToneCadenceDetector *>(user);
  self->restAfterLastSegment_ = std::numeric_limits<std::size_t>::max();
  if (f1 < 0 || self->offFirst_) return;
  // The quiet stretch that follows matters as long as the off step after any on step that the tone fits.
  int longestOffMs = -1;
  for (const Pause &p : self->pauses_)
    if (ms >= p.fromMs && (p.toMs == 0 || ms <= p.toMs)) longestOffMs = std::max(longestOffMs, p.offMs);
  self->restAfterLastSegment_ =
      longestOffMs < 0 ? kSettleSamples
                       : static_cast<std::size_t>(longestOffMs + kRestMarginMs) * kSampleRate / 1000 + 1;
}

void ToneCadenceDetector::OnTone(void *user, int code, int, int) {
  auto *self = static_cast<ToneCadenceDetector *>(user);
  if (code >= self->toneCount_) return;  // a guard (never in practice)
  if (self->report_) self->report_(code < 0 ? -1 : code);
}

}  // namespace quorvel::dsp
