// Everything a port hears on its line besides silence: DTMF digits, call-progress tones (from the
// port's call-progress signatures), ring, fax tones and the far end's answer. One listener per port,
// fed frame by frame; it reports what it hears through its sink, stamped with the time at which the
// condition was recognised.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/quorvel/dsp/Audio.h"

namespace quorvel {

class SignatureSet;  // parsed call-progress signature file (dsp/Signatures.h)

// What a listener hears. The board passes it on, and the control raises the event of its interface for it.
enum class LineEventKind : std::uint8_t {
  kDigit,     // a DTMF key press; arg: the digit's character code
  kDialTone,  // call progress (reported in the modes that report it, see EnableCallProgress) ...
  kRingback,
  kBusy,  // busy or congestion
  kFax,   // CNG or CED
  kRing,
  kCallProgressTimeout,
  kAnswer,  // the far end answered, while answer detection is armed; arg: its AnswerType (Recognition.h)
};
inline constexpr int kLineEventKinds = static_cast<int>(LineEventKind::kAnswer) + 1;

struct LineEvent {
  LineEventKind kind;
  std::int16_t arg;   // the digit's character code, the answer type; else 0
  std::int64_t atMs;  // clock time at which it was recognised
};

class LineListener {
 public:
  using Sink = std::function<void(const LineEvent &)>;

  explicit LineListener(Sink sink);
  ~LineListener();
  LineListener(const LineListener &) = delete;
  LineListener &operator=(const LineListener &) = delete;

  // Call progress: created from a signature set, then enabled in a mode (see the board's README for what
  // each mode reports), disabled, destroyed. Creating it again replaces the set and leaves it disabled.
  // Its detectors listen from creation on, enabled or not: an occurrence (a dial tone, a busy episode, a
  // ring burst) is reported when it is recognised, if the mode then enabled reports it, and never later.
  void CreateCallProgress(std::shared_ptr<const SignatureSet> signatures);
  bool HasCallProgress() const;
  // False (and call progress disabled) without call progress or for a mode that IsSupportedMode refuses.
  bool EnableCallProgress(int mode);
  void DisableCallProgress();
  void DestroyCallProgress();
  static bool IsSupportedMode(int mode);
  int CallProgressMode() const;  // 0 while disabled

  // Arms answer detection: kAnswerDetected once, when the far end answers (see Recognition.h); arming
  // again starts afresh.
  void EnableAnswerDetection();
  void DisableAnswerDetection();
  bool AnswerDetectionEnabled() const;

  // For a line whose ring is known from its signalling (a SIP phone's): false while the line cannot be
  // ringing, so that low rumble in a call's audio is never reported as a ring. True by default.
  void SetRingSignalled(bool ringing);

  // Digits are reported while the port's input runs; the board feeds frames only then.
  // Processes one frame of kFrameSamples samples that starts at frameStartMs (longer spans are taken in
  // frames). Events are reported from inside, stamped with the end of the frame that completed them.
  void Process(FrameView frame, std::int64_t frameStartMs);
  // The same for one frame of at most kFrameSamples whose EnergyOf (Level.h) the caller has worked out.
  void Process(FrameView frame, std::int64_t frameStartMs, std::int64_t energy);

  // Forgets everything heard so far (the port's input was stopped and started again).
  void Reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
