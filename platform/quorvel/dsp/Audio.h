// The line audio of every port: 8 kHz, 16-bit signed, mono, processed in frames of 10 ms.
#pragma once

#include <cstdint>
#include <span>

namespace quorvel {

inline constexpr int kSampleRate = 8000;
inline constexpr int kFrameMs = 10;
inline constexpr int kFrameSamples = kSampleRate * kFrameMs / 1000;  // 80

using Sample = std::int16_t;
using FrameView = std::span<const Sample>;
using MutableFrame = std::span<Sample>;

// Digital milliwatt reference: a sine of this peak amplitude is 0 dBm0 (G.711's 3.14 dBm0 overload
// point at full scale).
inline constexpr double kZeroDbm0Peak = 32767.0 / 1.43549;  // about 22826: 3.14 dB below full scale

}  // namespace quorvel
