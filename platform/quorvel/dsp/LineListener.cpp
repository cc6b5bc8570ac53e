#include "platform/quorvel/dsp/LineListener.h"

#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/quorvel/dsp/DtmfDetector.h"
#include "platform/quorvel/dsp/FaxToneDetector.h"
#include "platform/quorvel/dsp/Level.h"
#include "platform/quorvel/dsp/Recognition.h"
#include "platform/quorvel/dsp/RingDetector.h"
#include "platform/quorvel/dsp/Signatures.h"
#include "platform/quorvel/dsp/ToneCadenceDetector.h"
#include "platform/quorvel/dsp/VoiceDetector.h"

namespace quorvel {

namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min() / 2;

// The kinds of call-progress occurrence; each is reported once per occurrence.
enum Progress { kDialTone, kRingback, kBusy, kFax, kProgressKinds };

// A kind heard again within this long after it stopped is the same occurrence: a busy tone that flips to
// congestion and back, a fax whose CNG bursts repeat every 3.5 s, a dial tone broken by a key press.
constexpr std::array<std::int64_t, kProgressKinds> kSameOccurrenceMs = {3000, 6000, 2000, 12000};

// A cadence recognised while the last kAnswerWindowMs held this many voice frames was speech that happened
// to fit it (a vowel strong at 425 Hz, then other sounds, looks like one busy cycle), not a tone.
constexpr int kMostVoiceFramesInATone = 5;

// Ringback recognised with a digit this recently was a short dial tone followed by dialling.
constexpr std::int64_t kDigitsBeforeRingbackMs = 400;

// A frame below this level holds no DTMF tone (they are taken from -42 dBm0): the DTMF notch is not run
// over it. Nor does it hold a call-progress tone (super_tone_rx hears none below about -42 dBm0), so the
// cadence detector may rest through a long stretch of them. Nor is it voice (which starts at kVoiceMinDbm0),
// so once a quiet stretch has lasted longer than kReplaySamples the voice high pass rests as well, and it is
// run again over the last kReplaySamples when the stretch ends: the judgements of voice read only the last
// VoiceDetector::kLookBack of them, and what the filter held before the rest has faded to below a rounding by
// then (its poles lie at 0.92: 0.92^480 is 4e-18).
constexpr double kQuietFrameDbm0 = -55.0;
static_assert(kQuietFrameDbm0 <= kVoiceMinDbm0 - 10.0);
constexpr std::size_t kReplaySamples = dsp::VoiceDetector::kLookBack + 480;

// How long after ringback or a ring an answer still counts as following it.
constexpr std::int64_t kRingbackMemoryMs = 6000;
constexpr std::int64_t kRingMemoryMs = 10000;

Progress ProgressOf(SignatureEvent event) {
  switch (event) {
    case SignatureEvent::kDialTone:
      return kDialTone;
    case SignatureEvent::kRingback:
      return kRingback;
    case SignatureEvent::kBusy:
      return kBusy;
    case SignatureEvent::kFax:
    case SignatureEvent::kRing:
      break;
  }
  return kFax;
}

LineEventKind EventOf(Progress kind) {
  switch (kind) {
    case kDialTone:
      return LineEventKind::kDialTone;
    case kRingback:
      return LineEventKind::kRingback;
    case kBusy:
      return LineEventKind::kBusy;
    case kFax:
    case kProgressKinds:
      break;
  }
  return LineEventKind::kFax;
}

// Which events each call-progress mode reports.
bool ModeReports(int mode, LineEventKind kind) {
  using enum LineEventKind;
  switch (mode) {
    case kCallProgressIdle:
      return kind == kDialTone || kind == kRingback || kind == kBusy || kind == kFax || kind == kRing ||
             kind == kCallProgressTimeout;
    case kCallProgressInCall:
      // A dial tone in a call is the line hung up and taken again: the next call begins.
      return kind == kRing || kind == kBusy || kind == kFax || kind == kDialTone;
    default:
      return false;
  }
}

struct Occurrence {
  bool on = false;                    // the detector hears it now
  std::int64_t lastHeardMs = kNever;  // when it was last heard (its end, or its latest report)
};

}  // namespace

struct LineListener::Impl {
  explicit Impl(Sink s) : sink(std::move(s)), dtmf([this](char digit) { OnDigit(digit); }) {}

  Sink sink;
  std::shared_ptr<const SignatureSet> signatures;
  int mode = 0;
  bool answerArmed = false;
  bool answerReported = false;

  std::unique_ptr<dsp::ToneCadenceDetector> tones;
  std::unique_ptr<dsp::FaxToneDetector> fax;
  std::unique_ptr<dsp::RingDetector> ring;

  std::int64_t now = 0;  // end of the frame being processed
  std::array<Occurrence, kProgressKinds> progress{};
  int toneOn = -1;            // the progress kind the cadence detector last recognised, -1 for none
  bool restartTones = false;  // a recognition was speech: restart the cadence detector after this frame
  std::int64_t lastRingMs = kNever;
  bool ringSignalled = true;  // whether the line may be ringing (SetRingSignalled)
  std::int64_t lastDigitMs = kNever;
  bool dialToneHeard = false;  // a dial tone was heard and nothing has followed it yet but digits
  std::optional<std::int64_t> timeoutAt;

  // The quiet stretch going on: its length, and its latest kReplaySamples (oldest at quietAt once full).
  std::size_t quietSamples = 0;
  std::size_t quietAt = 0;
  bool highPassRests = false;
  std::array<Sample, kReplaySamples> quietAudio{};

  // The detectors' own state last, the voice detector's long history at the very end: what each frame
  // reads of the listener above shares a few cache lines.
  dsp::DtmfDetector dtmf;
  dsp::VoiceDetector voice;

  void Emit(LineEventKind kind, std::int16_t arg = 0) {
    if (sink) sink(LineEvent{kind, arg, now});
  }
  void EmitProgress(LineEventKind kind) {
    if (mode != 0 && ModeReports(mode, kind)) Emit(kind);
  }

  void OnDigit(char digit) {
    lastDigitMs = now;
    Emit(LineEventKind::kDigit, static_cast<std::int16_t>(static_cast<unsigned char>(digit)));
    if (mode == kCallProgressIdle && dialToneHeard) timeoutAt = now + kCallProgressTimeoutMs;
  }

  // Something that answers a dialled call (a progress tone, a ring, voice): no timeout follows.
  void ProgressFollowed() {
    dialToneHeard = false;
    timeoutAt.reset();
  }

  void Heard(Progress kind, bool on) {
    auto &o = progress[kind];
    const bool wasOn = o.on;
    const bool fresh = !wasOn && now - o.lastHeardMs > kSameOccurrenceMs[kind];
    o.on = on;
    o.lastHeardMs = now;
    if (!fresh) return;
    if (kind == kDialTone) {
      timeoutAt.reset();
      dialToneHeard = true;
    } else {
      ProgressFollowed();
    }
    EmitProgress(EventOf(kind));
  }

  void OnTone(int toneIndex) {
    if (toneOn >= 0) {
      auto &o = progress[static_cast<std::size_t>(toneOn)];
      o.on = false;
      o.lastHeardMs = now;
      toneOn = -1;
    }
    if (toneIndex < 0 || !signatures || toneIndex >= static_cast<int>(signatures->Tones().size())) return;
    if (voice.VoiceFramesInWindow() >= kMostVoiceFramesInATone) {
      // Not a tone. Restarting lets a real tone that began under speech be recognised a cycle later;
      // otherwise the detector would take it as the recognised tone going on.
      restartTones = true;
      return;
    }
    const Progress kind = ProgressOf(signatures->Tones()[static_cast<std::size_t>(toneIndex)].event);
    if (kind == kRingback && now - lastDigitMs <= kDigitsBeforeRingbackMs) {
      restartTones = true;  // a dial tone cut short by dialling, not ringback
      return;
    }
    // A fax told by its tone is reported like the fax detector's, once per burst.
    if (kind == kFax) {
      Heard(kFax, false);
      return;
    }
    toneOn = kind;
    Heard(kind, true);
  }

  void OnFax(dsp::FaxToneDetector::Tone tone) {
    Heard(kFax, false);
    if (tone == dsp::FaxToneDetector::Tone::kCed && answerArmed && !answerReported) {
      answerReported = true;
      Emit(LineEventKind::kAnswer, kAnswerFaxTone);
    }
  }

  void OnRing() {
    if (!ringSignalled) return;
    lastRingMs = now;
    ProgressFollowed();
    EmitProgress(LineEventKind::kRing);
  }

  std::int16_t AnswerTypeNow() const {
    const auto &rb = progress[kRingback];
    if (rb.on || now - rb.lastHeardMs <= kRingbackMemoryMs) return kAnswerAfterRingback;
    if (now - lastRingMs <= kRingMemoryMs) return kAnswerAfterRing;
    return kAnswerVoice;
  }

  void ProcessFrame(FrameView frame, std::int64_t startMs, std::int64_t energy) {
    now = startMs + static_cast<std::int64_t>(frame.size()) * 1000 / kSampleRate;
    // The DTMF notch and the voice detector's high pass in one pass: their two recursions overlap.
    std::array<Sample, kFrameSamples> notched;
    std::array<double, kFrameSamples> highPassed;
    const std::size_t n = frame.size();  // at most kFrameSamples
    static const double quietMeanSquare = Dbm0ToMeanSquare(kQuietFrameDbm0);
    FrameView toDtmf(notched.data(), n);
    const bool quiet = static_cast<double>(energy) < quietMeanSquare * static_cast<double>(n);
    if (quiet) {
      dtmf.PassQuiet(frame);
      toDtmf = frame;
      CopyIntoRing(quietAudio, quietAt, frame);
      quietAt = (quietAt + n) % kReplaySamples;
      quietSamples += n;
      if (quietSamples > kReplaySamples) {
        highPassRests = true;  // the voice detector takes placeholders for what nothing will read
      } else {
        dsp::Biquad highPass = voice.HighPass();
        for (std::size_t i = 0; i < n; ++i) highPassed[i] = highPass.Step(frame[i]);
        voice.HighPass() = highPass;
      }
    } else {
      if (highPassRests) ResumeHighPass();
      quietSamples = 0;
      dtmf.Notch(frame, notched.data(), voice.HighPass(), highPassed.data());
    }
    dtmf.ProcessNotched(toDtmf);
    if (tones) {
      tones->Process(frame, quiet);
      if (std::exchange(restartTones, false)) tones->Reset();
    }
    if (fax) fax->Process(frame, energy);
    if (ring) ring->Process(frame, energy);
    if (quiet && highPassRests)
      voice.ProcessPlaceholders(n, ring && ring->Active());
    else
      voice.ProcessHighPassed(std::span<const double>(highPassed.data(), n), ring && ring->Active());
    // Voice is asked about only while it would change something: the voice detector judges frames then.
    const bool awaitingAnswer = answerArmed && !answerReported;
    if ((awaitingAnswer || dialToneHeard || timeoutAt) && voice.VoicePresent()) {
      if (dialToneHeard || timeoutAt) ProgressFollowed();
      if (awaitingAnswer) {
        answerReported = true;
        Emit(LineEventKind::kAnswer, AnswerTypeNow());
      }
    }
    if (timeoutAt && now >= *timeoutAt) {
      ProgressFollowed();
      EmitProgress(LineEventKind::kCallProgressTimeout);
    }
  }

  // The voice high pass over the end of the quiet stretch, from rest.
  void ResumeHighPass() {
    dsp::Biquad highPass = voice.HighPass();
    highPass.Reset();
    std::array<double, kReplaySamples> out;
    for (std::size_t k = 0; k < kReplaySamples; ++k)
      out[k] = highPass.Step(quietAudio[(quietAt + k) % kReplaySamples]);
    voice.RewriteLatest(std::span<const double>(out).last(dsp::VoiceDetector::kLookBack));
    voice.HighPass() = highPass;
    highPassRests = false;
  }

  void BuildDetectors() {
    tones.reset();
    fax.reset();
    ring.reset();
    if (!signatures) return;
    if (!signatures->Tones().empty())
      tones = std::make_unique<dsp::ToneCadenceDetector>(*signatures, [this](int index) { OnTone(index); });
    if (signatures->HasFaxCng() || signatures->HasFaxCed())
      fax = std::make_unique<dsp::FaxToneDetector>(signatures->HasFaxCng(), signatures->HasFaxCed(),
                                                   [this](dsp::FaxToneDetector::Tone t) { OnFax(t); });
    if (const auto *r = signatures->Ring())
      ring = std::make_unique<dsp::RingDetector>(*r, [this] { OnRing(); });
  }

  void ForgetHeard() {
    progress = {};
    toneOn = -1;
    lastRingMs = kNever;
    lastDigitMs = kNever;
    dialToneHeard = false;
    timeoutAt.reset();
    answerReported = false;
  }
};

LineListener::LineListener(Sink sink) : impl_(std::make_unique<Impl>(std::move(sink))) {}
LineListener::~LineListener() = default;

void LineListener::CreateCallProgress(std::shared_ptr<const SignatureSet> signatures) {
  impl_->signatures = std::move(signatures);
  impl_->mode = 0;
  impl_->ForgetHeard();
  impl_->BuildDetectors();
}

bool LineListener::HasCallProgress() const {
  return impl_->signatures != nullptr;
}

bool LineListener::IsSupportedMode(int mode) {
  return mode == kCallProgressIdle || mode == kCallProgressInCall;
}

bool LineListener::EnableCallProgress(int mode) {
  impl_->timeoutAt.reset();
  if (!HasCallProgress() || !IsSupportedMode(mode)) {
    impl_->mode = 0;
    return false;
  }
  impl_->mode = mode;
  return true;
}

void LineListener::DisableCallProgress() {
  impl_->mode = 0;
  impl_->timeoutAt.reset();
}

void LineListener::DestroyCallProgress() {
  CreateCallProgress(nullptr);
}

int LineListener::CallProgressMode() const {
  return impl_->mode;
}

void LineListener::EnableAnswerDetection() {
  impl_->answerArmed = true;
  impl_->answerReported = false;
  impl_->voice.ClearWindow();
}

void LineListener::DisableAnswerDetection() {
  impl_->answerArmed = false;
}

void LineListener::SetRingSignalled(bool ringing) {
  impl_->ringSignalled = ringing;
}

bool LineListener::AnswerDetectionEnabled() const {
  return impl_->answerArmed;
}

void LineListener::Process(FrameView frame, std::int64_t frameStartMs) {
  while (!frame.empty()) {
    const auto n = std::min<std::size_t>(frame.size(), kFrameSamples);
    const FrameView part = frame.first(n);
    impl_->ProcessFrame(part, frameStartMs, EnergyOf(part));
    frame = frame.subspan(n);
    frameStartMs += kFrameMs;
  }
}

void LineListener::Process(FrameView frame, std::int64_t frameStartMs, std::int64_t energy) {
  if (frame.size() > static_cast<std::size_t>(kFrameSamples)) return Process(frame, frameStartMs);
  if (!frame.empty()) impl_->ProcessFrame(frame, frameStartMs, energy);
}

void LineListener::Reset() {
  impl_->quietSamples = 0;
  impl_->highPassRests = false;
  impl_->dtmf.Reset();
  impl_->voice.Reset();
  if (impl_->tones) impl_->tones->Reset();
  if (impl_->fax) impl_->fax->Reset();
  if (impl_->ring) impl_->ring->Reset();
  impl_->ForgetHeard();
}

}  // namespace quorvel
