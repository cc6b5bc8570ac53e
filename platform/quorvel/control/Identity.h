// The control's identity: its identifiers come from the interface's description; the version text is the
// control's own.
#pragma once

#include "platform/quorvel/interface/QuorvelInterface.h"

namespace quorvel {

inline constexpr char kControlVersion[] = "Quorvel Control 4.0.0";

}  // namespace quorvel
