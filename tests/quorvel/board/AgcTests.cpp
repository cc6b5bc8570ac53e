#include <gtest/gtest.h>

#include <string>

#include "platform/quorvel/dsp/Agc.h"
#include "platform/quorvel/dsp/Level.h"
#include "tests/quorvel/board/TestAudio.h"

namespace quorvel {
namespace {

using test::Noise;
using test::Samples;
using test::Tone;

// Runs a signal through the AGC; answers the level of its last second and the largest sample.
struct Outcome {
  double lastSecondDbm0;
  int peak;
};

Outcome RunAgc(Agc &agc, Samples signal) {
  int peak = 0;
  for (std::size_t i = 0; i + kFrameSamples <= signal.size(); i += kFrameSamples) {
    agc.Process(MutableFrame(signal.data() + i, kFrameSamples));
  }
  for (Sample s : signal) peak = std::max(peak, std::abs(static_cast<int>(s)));
  const std::size_t second = static_cast<std::size_t>(kSampleRate);
  const FrameView last(signal.data() + signal.size() - second, second);
  return {FrameLevelDbm0(last), peak};
}

TEST(Agc, BringsSpeechTowardsTheTargetWithinItsBounds) {
  struct Case {
    std::string what;
    double inputDbm0;
    double expectedDbm0;  // after 10 s
  } cases[] = {
      {"a quiet talker is raised to the target", -28, Agc::kTargetDbm0},
      {"a loud talker is lowered to the target", -12, Agc::kTargetDbm0},
      {"a very quiet talker gets the largest gain only", -45, -45 + Agc::kMaxGainDb},
      {"a shouting talker gets the smallest gain only", -2, -2 + Agc::kMinGainDb},
      {"the target level is left alone", Agc::kTargetDbm0, Agc::kTargetDbm0},
  };
  for (const auto &c : cases) {
    Agc agc;
    const Outcome out = RunAgc(agc, Noise(c.inputDbm0, 10000));
    EXPECT_NEAR(out.lastSecondDbm0, c.expectedDbm0, 0.5) << c.what;
    EXPECT_LT(out.peak, 32767) << c.what << ": clipped";
  }
}

TEST(Agc, LineNoiseIsNeverAmplified) {
  Agc agc;
  const Outcome out = RunAgc(agc, Noise(-60, 10000));
  EXPECT_NEAR(out.lastSecondDbm0, -60, 0.3);

  // After a quiet talker raised the gain, the idle line afterwards falls back to unity.
  Agc after;
  RunAgc(after, Noise(-30, 5000));
  EXPECT_GT(after.GainDb(), 8.0);
  const Outcome idle = RunAgc(after, Noise(-60, 20000));
  EXPECT_NEAR(idle.lastSecondDbm0, -60, 0.5);
  EXPECT_NEAR(after.GainDb(), 0.0, 0.01);
}

TEST(Agc, ALoudOnsetAfterAHighGainDoesNotClip) {
  Agc agc;
  RunAgc(agc, Noise(-45, 5000));  // gain at its top
  ASSERT_NEAR(agc.GainDb(), Agc::kMaxGainDb, 0.01);
  Samples loud = Tone(1000, 2.0, 1000);  // near full scale
  const Outcome out = RunAgc(agc, loud);
  EXPECT_LT(out.peak, 32767);
  EXPECT_GT(out.peak, 16000);  // still loud, not muted
}

}  // namespace
}  // namespace quorvel
