// What follows Port in each event of the control's event interface.
#pragma once

#include "platform/quorvel/board/EventIds.h"

namespace quorvel::events {

enum class ArgumentAfterPort { kNone, kI2, kI4 };

// Sets *shape to what follows Port in an event that a port raises (kNone: Port alone) and answers true.
// Events this board never raises from a port (the E1, GSM, card and menu families) answer false.
constexpr bool PortEventShape(int id, ArgumentAfterPort *shape) {
  switch (id) {
    case kAfterPickup:
    case kBusyDetected:
    case kAfterDial:
    case kRingDetected:
    case kLineReady:
    case kLineOff:
    case kCalling:
    case kDialToneDetected:
    case kFaxDetected:
    case kAfterFlash:
    case kRecordStart:
    case kFlashDetected:
    case kCallProgressTimeout:
      *shape = ArgumentAfterPort::kNone;
      return true;
    case kDigitDetected:
    case kAnswerDetected:
    case kDigitsReceived:
    case kPlayStop:
    case kRecordStop:
    case kCallStateChange:
    case kAudioSignalDetected:
    case kSilenceDetected:
      *shape = ArgumentAfterPort::kI2;
      return true;
    case kRecording:
      *shape = ArgumentAfterPort::kI4;
      return true;
  }
  return false;
}

}  // namespace quorvel::events
