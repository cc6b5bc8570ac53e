#include "platform/quorvel/dsp/Level.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quorvel {

double FrameLevelDbm0(FrameView frame) {
  return LevelDbm0(EnergyOf(frame), frame.size());
}

double LevelDbm0(std::int64_t energy, std::size_t samples) {
  if (samples == 0 || energy == 0) return kLevelFloorDbm0;
  return std::max(kLevelFloorDbm0,
                  MeanSquareToDbm0(static_cast<double>(energy) / static_cast<double>(samples)));
}

namespace {
#ifdef __SSE2__
__m128i Load8(const Sample *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

std::int64_t Lanes(__m128i sums) {
  alignas(16) std::int64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i *>(lanes), sums);
  return lanes[0] + lanes[1];
}
#endif
}  // namespace

std::int64_t EnergyOf(FrameView samples) {
  const Sample *x = samples.data();
  const std::size_t n = samples.size();
  std::size_t i = 0;
  std::int64_t sum = 0;
#ifdef __SSE2__
  // Eight at a time: each lane of the multiply-add holds two squares, at most 2^31 together, which is
  // exact read as unsigned; the lanes are widened to 64 bits before they are added up.
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = Load8(x + i);
    const __m128i squares = _mm_madd_epi16(v, v);
    sums = _mm_add_epi64(sums, _mm_unpacklo_epi32(squares, zero));
    sums = _mm_add_epi64(sums, _mm_unpackhi_epi32(squares, zero));
  }
  sum = Lanes(sums);
#endif
  for (; i < n; ++i) sum += x[i] * x[i];
  return sum;
}

std::int64_t LagProductOf(FrameView samples, Sample before) {
  const Sample *x = samples.data();
  const std::size_t n = samples.size();
  std::size_t i = 0;
  std::int64_t sum = 0;
#ifdef __SSE2__
  // As EnergyOf, but the lanes hold two products of either sign: from -(2^31 - 2^16) up to 2^31 (which
  // reads as -2^31). Raised by 2^31 - 2^16 they read right as unsigned; that is taken off again at the end.
  if (n >= 8) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi32(0x7fff0000);
    __m128i sums = zero;
    __m128i lagged = _mm_insert_epi16(_mm_slli_si128(Load8(x), 2), before, 0);
    for (;;) {
      const __m128i raised = _mm_add_epi32(_mm_madd_epi16(Load8(x + i), lagged), bias);
      sums = _mm_add_epi64(sums, _mm_unpacklo_epi32(raised, zero));
      sums = _mm_add_epi64(sums, _mm_unpackhi_epi32(raised, zero));
      i += 8;
      if (i + 8 > n) break;
      lagged = Load8(x + i - 1);
    }
    sum = Lanes(sums) - static_cast<std::int64_t>(i / 2) * 0x7fff0000;
  }
#endif
  for (; i < n; ++i) sum += x[i] * (i > 0 ? x[i - 1] : before);
  return sum;
}

}  // namespace quorvel
