// The machine's clocks, in nanoseconds: CLOCK_MONOTONIC (the time of the machine, not the board's clock)
// and CLOCK_THREAD_CPUTIME_ID (the processor time of the calling thread, a system call).
#pragma once

#include <time.h>

#include <cstdint>

namespace quorvel {

inline std::int64_t MachineNs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace quorvel
