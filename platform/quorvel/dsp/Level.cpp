#include "platform/quorvel/dsp/Level.h"

#include <algorithm>

namespace quorvel {

double FrameLevelDbm0(FrameView frame) {
  if (frame.empty()) return kLevelFloorDbm0;
  std::int64_t sum = 0;
  for (Sample s : frame) sum += static_cast<std::int64_t>(s) * s;
  if (sum == 0) return kLevelFloorDbm0;
  return std::max(kLevelFloorDbm0,
                  MeanSquareToDbm0(static_cast<double>(sum) / static_cast<double>(frame.size())));
}

}  // namespace quorvel
