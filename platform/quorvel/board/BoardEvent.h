// An event of a port, on its way from the board to the control's event interface.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// Not an event of the control's interface: a port's source reports a fault (LineSource::TakeFault), which
// the board makes known itself; `detail` says what.
inline constexpr int kSourceFaultEvent = 0;

struct BoardEvent {
  int id = 0;    // an identifier of quorvel::events
  int port = 0;  // 1..port count
  // The argument after Port, when the event has one (the event's row in interface/QuorvelInterface.h).
  std::int32_t value = 0;
  std::string detail;  // why a recording ended with a failure (OnRecordStop); not sent with the event
};

}  // namespace quorvel
