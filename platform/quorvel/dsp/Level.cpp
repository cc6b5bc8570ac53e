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

std::int64_t LagProductOf(FrameView samples) {
  const Sample *x = samples.data();
  const std::size_t n = samples.size();
  std::size_t i = 1;
  std::int64_t sum = 0;
#ifdef __SSE2__
  // As EnergyOf, but the lanes hold two products of either sign: from -(2^31 - 2^16) up to 2^31, which
  // only two products of -32768 make and which reads as -2^31. The lanes are widened with their sign, and
  // 2^32 added for each that read -2^31.
  const __m128i most = _mm_set1_epi32(static_cast<int>(0x80000000u));
  __m128i sums = _mm_setzero_si128();
  __m128i wrapped = _mm_setzero_si128();  // per lane, minus the count of lanes that read -2^31
  for (; i + 8 <= n; i += 8) {
    const __m128i products = _mm_madd_epi16(Load8(x + i), Load8(x + i - 1));
    const __m128i sign = _mm_srai_epi32(products, 31);
    sums = _mm_add_epi64(sums, _mm_unpacklo_epi32(products, sign));
    sums = _mm_add_epi64(sums, _mm_unpackhi_epi32(products, sign));
    wrapped = _mm_add_epi32(wrapped, _mm_cmpeq_epi32(products, most));
  }
  alignas(16) std::int32_t counts[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(counts), wrapped);
  const std::int64_t wraps = -(static_cast<std::int64_t>(counts[0]) + counts[1] + counts[2] + counts[3]);
  sum = Lanes(sums) + wraps * (std::int64_t{1} << 32);
#endif
  for (; i < n; ++i) sum += x[i] * x[i - 1];
  return sum;
}

}  // namespace quorvel
