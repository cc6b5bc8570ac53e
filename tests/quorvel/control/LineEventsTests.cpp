// What the line listener hears reaches the host as the control's events, through the same ordered path
// as silence and recording events, with the port and the argument in their automation types.
#include <gtest/gtest.h>

#include <spandsp.h>

#include "platform/quorvel/interface/QuorvelInterface.h"
#include "platform/quorvel/interface/ResultCodes.h"
#include "platform/quorvel/dsp/Recognition.h"
#include "tests/quorvel/control/ControlHarness.h"

namespace quorvel {
namespace {

using test::ControlTest;
using test::Fired;
using test::Join;
using test::Samples;
using test::Silence;
using test::Tone;

// Generates the digits with spandsp at 8 kHz, each 70 ms of tone and 70 ms of pause. The generator
// returns fewer samples than asked for near the end and zero when its queue is empty, so only n
// samples of a block are kept.
Samples Dtmf(const char *digits) {
  dtmf_tx_state_t *tx = dtmf_tx_init(nullptr);
  dtmf_tx_set_level(tx, -8, 0);
  dtmf_tx_set_timing(tx, 70, 70);
  dtmf_tx_put(tx, digits, -1);
  Samples out;
  Sample block[160];
  for (int n; (n = dtmf_tx(tx, block, 160)) > 0;) out.insert(out.end(), block, block + n);
  dtmf_tx_free(tx);
  return out;
}

TEST_F(ControlTest, DigitsRingsAndSilenceArriveInTheOrderTheyHappened) {
  const Samples ring = Tone(25, -10, 1000);
  // Port 1 lasts about 9.3 seconds and port 2 about the same, so the ten seconds advanced below
  // play both to their end.
  const Samples port1 =
      Join({Silence(500), Dtmf("A1234C"), Silence(1000), ring, Silence(4000), ring, Silence(1000)});
  const Samples port2 = Join({Silence(3000), Dtmf("5#"), Silence(6000)});
  UseLines({port1, port2});
  ASSERT_EQ(Start(), kOk);
  for (int p = 1; p <= 2; ++p) {
    ASSERT_EQ(Code(dispid::kCreateCallProgress, {I2(p), Str("cp_default.cfg")}), kOk);
    ASSERT_EQ(Code(dispid::kEnableCallProgress, {I2(p), I2(4)}), kOk);
    ASSERT_EQ(Code(dispid::kEnableInputBuffer, {I2(p), I2(0)}), kOk);
  }
  // Only port 1 gets silence detection, which is why port 2 is expected to report digits and
  // nothing else.
  ASSERT_EQ(Code(dispid::kEnableSilenceDetection, {I2(1), I4(10), I2(10)}), kOk);
  clock_->Advance(10000);

  std::map<int, std::string> heard;  // per port: what arrived, in order
  std::vector<std::int64_t> rings;
  std::int64_t previous = 0;
  for (const Fired &f : sink_->fired) {
    // Compared across both ports, not within one. Events at the same clock time are allowed.
    EXPECT_GE(f.atMs, previous) << "events in the order they happened";
    previous = f.atMs;
    std::string &h = heard[f.Port()];
    switch (f.id) {
      case events::kDigitDetected:
        ASSERT_EQ(f.args.size(), 2u);
        ASSERT_EQ(f.args[1].Type(), com::VT_I2);
        // The low byte of the value is the digit's character.
        h += std::string(" ") + static_cast<char>(f.Value() & 0xFF);
        break;
      case events::kRingDetected:
        ASSERT_EQ(f.args.size(), 1u);
        h += " ring";
        rings.push_back(f.atMs);
        break;
      case events::kSilenceDetected:
        h += " audio";
        break;
      default:
        // An event nobody expects ends up in the text too, so the comparisons below fail on it and
        // show its number.
        h += " event" + std::to_string(f.id);
    }
  }
  // (10, 10) reports audio again after every pause: before each digit and each ring.
  EXPECT_EQ(heard[1], " audio A audio 1 audio 2 audio 3 audio 4 audio C audio ring audio ring");
  EXPECT_EQ(heard[2], " 5 #");

  // Start of the first ring: 500 ms of silence, the digits at 8 samples a millisecond (about 840
  // ms for six) and 1000 ms more, so near 2340. The second starts 5000 ms later, after 1000 of
  // ring and 4000 of silence.
  const std::int64_t ring1 = 500 + static_cast<std::int64_t>(Dtmf("A1234C").size()) / 8 + 1000;
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_NEAR(static_cast<double>(rings[0]), static_cast<double>(ring1 + kRingRecognitionMs), 100);
  EXPECT_NEAR(static_cast<double>(rings[1]), static_cast<double>(ring1 + 5000 + kRingRecognitionMs), 100);
}

}  // namespace
}  // namespace quorvel
