// The capture rate converter: the line's band comes through at its level and in time, what lies above
// it does not fold back into it, and the output has the input's length, for the usual rates (polyphase
// filters), for a rate without a small ratio (the sinc converter) and for a rate below the line's.
#include "platform/quorvel/sources/RateConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace quorvel {
namespace {

std::vector<float> Sine(double hz, int rate, int count, double amplitude = 0.5) {
  std::vector<float> v(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    v[static_cast<std::size_t>(i)] =
        static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return v;
}

// Converts in blocks of odd sizes, as a stream does, then finishes.
std::vector<float> Convert(RateConverter &c, const std::vector<float> &in) {
  std::vector<float> out;
  std::string error;
  for (std::size_t at = 0; at < in.size();) {
    const std::size_t n = std::min<std::size_t>(in.size() - at, 1237);
    EXPECT_TRUE(c.Process(std::span(in).subspan(at, n), out, &error)) << error;
    at += n;
  }
  EXPECT_TRUE(c.Finish(out, &error)) << error;
  return out;
}

double Rms(std::span<const float> v) {
  double sum = 0;
  for (float f : v) sum += static_cast<double>(f) * f;
  return std::sqrt(sum / static_cast<double>(v.size()));
}

struct RateCase {
  const char *name;
  int rate;
  double passHz;        // must come through at its level
  double stopHz;        // must not come through (0: none above the line's band at this rate)
  int lengthSlack = 1;  // samples the output's length may be off by
};

class RateConverterTest : public testing::TestWithParam<RateCase> {};

TEST_P(RateConverterTest, KeepsTheBandRemovesWhatFoldsAndKeepsTimeAndLength) {
  const RateCase &c = GetParam();
  std::string error;
  auto converter = RateConverter::Create(c.rate, 8000, &error);
  ASSERT_TRUE(converter) << error;

  // One second of a tone in the band: its level, and the length, are kept.
  const auto out = Convert(*converter, Sine(c.passHz, c.rate, c.rate));
  EXPECT_NEAR(static_cast<double>(out.size()), 8000, c.lengthSlack);
  EXPECT_NEAR(20 * std::log10(Rms(std::span(out).subspan(1000, 6000)) / (0.5 / std::sqrt(2))), 0, 0.05);

  // A tone that would fold into the band leaves less than -60 dB of itself.
  if (c.stopHz > 0) {
    converter->Reset();
    const auto folded = Convert(*converter, Sine(c.stopHz, c.rate, c.rate));
    EXPECT_LT(20 * std::log10(Rms(std::span(folded).subspan(1000, 6000)) / (0.5 / std::sqrt(2))), -60);
  }

  // A burst that starts at 0.5 s starts there in the output too (within a millisecond).
  converter->Reset();
  std::vector<float> burst(static_cast<std::size_t>(c.rate), 0.0f);
  const auto tone = Sine(c.passHz, c.rate, c.rate / 2);
  std::copy(tone.begin(), tone.end(), burst.begin() + c.rate / 2);
  const auto delayed = Convert(*converter, burst);
  std::size_t onset = 0;
  while (onset < delayed.size() && std::fabs(delayed[onset]) < 0.25) ++onset;
  EXPECT_NEAR(static_cast<double>(onset), 4000, 8 + 8000 / c.passHz / 4) << "samples at 8 kHz";
}

INSTANTIATE_TEST_SUITE_P(
    , RateConverterTest,
    testing::Values(RateCase{"Rate4000", 4000, 1000, 0}, RateCase{"Rate11025", 11025, 3000, 5000},
                    RateCase{"Rate16000", 16000, 3300, 4700}, RateCase{"Rate22050", 22050, 1000, 6000},
                    RateCase{"Rate44100", 44100, 3000, 9000}, RateCase{"Rate48000", 48000, 2100, 12500},
                    RateCase{"Rate192000", 192000, 697, 15000},
                    RateCase{"Rate44101Sinc", 44101, 1633, 9000, 24}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(RateConverter, RefusesRatesThatAreNotPositive) {
  std::string error;
  EXPECT_EQ(RateConverter::Create(0, 8000, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace quorvel
