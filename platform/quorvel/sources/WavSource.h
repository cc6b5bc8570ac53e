// The WAV line source, also over bytes in memory (for the fuzzer and for tests).
#pragma once

#include <span>

#include "platform/quorvel/sources/Sources.h"

namespace quorvel {

// As OpenWavSource, reading the capture from a copy of bytes; options.file only names it in errors.
std::unique_ptr<LineSource> OpenWavSourceFromMemory(std::span<const unsigned char> bytes,
                                                    const WavSourceOptions &options, std::string *error);

// The sample rates a capture may have; anything else is refused as not a line capture.
inline constexpr int kMinCaptureRate = 4000;
inline constexpr int kMaxCaptureRate = 384000;

}  // namespace quorvel
