// An event of a port, on its way from the board to the control, which raises the event of its interface
// for it; and a port's fault, which the board makes known itself.
#pragma once

#include <cstdint>
#include <string>

#include "platform/quorvel/dsp/LineListener.h"

namespace quorvel {

// What a port raises: what its line listener heard, as LineEventKind names it (the same values, first),
// then the port's own.
enum class PortEventKind : std::uint8_t {
  kDigit,  // value: the digit's character code
  kDialTone,
  kRingback,
  kBusy,
  kFax,
  kRing,
  kCallProgressTimeout,
  kAnswer,       // value: the answer type
  kSilence,      // value: 0 audio, 1 silence
  kRecordStart,  //
  kRecording,    // value: the whole seconds recorded
  kRecordStop,   // value: the StopStatus (Port.h)
};

constexpr PortEventKind PortEventOf(LineEventKind kind) {
  return static_cast<PortEventKind>(kind);
}
static_assert(PortEventOf(LineEventKind::kDigit) == PortEventKind::kDigit);
static_assert(PortEventOf(LineEventKind::kRingback) == PortEventKind::kRingback);
static_assert(PortEventOf(LineEventKind::kAnswer) == PortEventKind::kAnswer);
static_assert(static_cast<int>(PortEventKind::kSilence) == kLineEventKinds);

struct BoardEvent {
  PortEventKind kind = PortEventKind::kDigit;
  int port = 0;  // 1..port count
  std::int32_t value = 0;
  std::string detail;  // why a recording ended with a failure (kRecordStop); not sent with the event
};

// Not an event: something the board reports on the process's standard error and as the detail of a
// result code, where nothing else may be watching.
struct PortFault {
  enum class Kind {
    kSource,   // the port's source reported a fault (LineSource::TakeFault); the port goes on
    kFailure,  // the port's audio failed in a tick; the port was taken off its line
  };
  Kind kind = Kind::kSource;
  int port = 0;
  std::string detail;
};

}  // namespace quorvel
