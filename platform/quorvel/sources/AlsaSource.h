// One channel of an ALSA capture device, read without blocking on the board's thread.
#pragma once

#include <cstdint>

#include "platform/quorvel/sources/Sources.h"

namespace quorvel {

// What the ALSA source counts while it runs, for diagnostics and tests.
struct AlsaSourceCounters {
  std::int64_t underrunFrames = 0;  // frames (or parts of them) filled with silence: the device was behind
  std::int64_t overruns = 0;        // times the device's buffer overflowed (audio lost) and was restarted
  std::int64_t errors = 0;          // other read errors; the device is given up until the next Start
};

// The counters of a source that OpenAlsaSource made; zeros for any other source.
AlsaSourceCounters CountersOf(const LineSource &source);

}  // namespace quorvel
