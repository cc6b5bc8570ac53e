// The level of a frame of line audio: its RMS in dBm0 (dsp/Audio.h: 0 dBm0 is a sine of peak
// kZeroDbm0Peak), and the sums it is made of, which the detectors share.
#pragma once

#include <cstdint>

#include "platform/quorvel/dsp/Audio.h"

namespace quorvel {

// The level of silence itself (a frame of zeros); no frame measures below it.
inline constexpr double kLevelFloorDbm0 = -100.0;

double FrameLevelDbm0(FrameView frame);

// The sum of the squares of the samples, exact.
std::int64_t EnergyOf(FrameView samples);
// The sum of each sample times the one before it, `before` before the first, exact.
std::int64_t LagProductOf(FrameView samples, Sample before);
// FrameLevelDbm0 of a frame of `samples` samples whose EnergyOf is `energy`.
double LevelDbm0(std::int64_t energy, std::size_t samples);

}  // namespace quorvel
