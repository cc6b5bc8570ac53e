// The level of a frame of line audio: its RMS in dBm0 (dsp/Audio.h: 0 dBm0 is a sine of peak
// kZeroDbm0Peak).
#pragma once

#include "platform/quorvel/dsp/Audio.h"

namespace quorvel {

// The level of silence itself (a frame of zeros); no frame measures below it.
inline constexpr double kLevelFloorDbm0 = -100.0;

double FrameLevelDbm0(FrameView frame);

}  // namespace quorvel
