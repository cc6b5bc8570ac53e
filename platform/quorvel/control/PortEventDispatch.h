// Which event of the control's interface each kind of port event raises: the one place where the board's
// words become dispatch identifiers.
#pragma once

#include <iterator>

#include "platform/quorvel/board/BoardEvent.h"
#include "platform/quorvel/interface/QuorvelInterface.h"

namespace quorvel {

struct PortEventDispatch {
  PortEventKind kind;
  int eventId;  // an identifier of quorvel::events
};

// clang-format off
inline constexpr PortEventDispatch kPortEventDispatch[] = {
    {PortEventKind::kDigit,               events::kDigitDetected},
    {PortEventKind::kDialTone,            events::kDialToneDetected},
    {PortEventKind::kRingback,            events::kCalling},
    {PortEventKind::kBusy,                events::kBusyDetected},
    {PortEventKind::kFax,                 events::kFaxDetected},
    {PortEventKind::kRing,                events::kRingDetected},
    {PortEventKind::kCallProgressTimeout, events::kCallProgressTimeout},
    {PortEventKind::kAnswer,              events::kAnswerDetected},
    {PortEventKind::kSilence,             events::kSilenceDetected},
    {PortEventKind::kRecordStart,         events::kRecordStart},
    {PortEventKind::kRecording,           events::kRecording},
    {PortEventKind::kRecordStop,          events::kRecordStop},
};
// clang-format on

// The rows are in the order of the kinds, one for each: a kind is its row's index.
constexpr bool EveryKindHasItsRow() {
  for (std::size_t i = 0; i < std::size(kPortEventDispatch); ++i)
    if (static_cast<std::size_t>(kPortEventDispatch[i].kind) != i) return false;
  return std::size(kPortEventDispatch) == static_cast<std::size_t>(PortEventKind::kRecordStop) + 1;
}
static_assert(EveryKindHasItsRow());

constexpr int EventIdOf(PortEventKind kind) {
  return kPortEventDispatch[static_cast<std::size_t>(kind)].eventId;
}

}  // namespace quorvel
