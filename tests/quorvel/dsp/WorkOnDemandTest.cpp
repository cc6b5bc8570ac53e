// Detectors that work only when needed hear what they would have heard working on every frame: the voice
// detector, which judges frames only when asked about them, the fax detector, whose spandsp receivers
// run only while their band holds the audio, and the cadence detector, which rests through long quiet
// stretches. And the DTMF notch's rounding without the library call, and the frame sums that the
// detectors share, worked out several samples at a time.
#include <gtest/gtest.h>
#include <spandsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iomanip>
#include <string>
#include <vector>

#include "platform/quorvel/dsp/Biquad.h"
#include "platform/quorvel/dsp/FaxToneDetector.h"
#include "platform/quorvel/dsp/Level.h"
#include "platform/quorvel/dsp/Signatures.h"
#include "platform/quorvel/dsp/ToneCadenceDetector.h"
#include "platform/quorvel/dsp/VoiceDetector.h"
#include "tests/support/ListenerSignals.h"

namespace quorvel::test {
namespace {

TEST(RoundToSample, RoundsAndClampsAsTheLibraryDoes) {
  std::vector<double> values = {0.0,        0.5,      -0.5,     1.5,     -1.5,    2.4999999,
                                -2.5000001, 32766.5,  32767.49, 32767.5, 1e9,     -32768.4,
                                -32768.5,   -32769.0, -1e9,     1e-300,  -1e-300, 0.49999999999999994};
  unsigned rng = 1;
  for (int i = 0; i < 100000; ++i) {
    rng = rng * 1103515245u + 12345u;
    values.push_back((static_cast<double>(rng) / 4294967296.0 - 0.5) * 70000.0);
    values.push_back(std::floor(values.back()) + 0.5);
  }
  for (const double y : values)
    ASSERT_EQ(RoundToSample(y), std::clamp(std::lround(y), -32768L, 32767L)) << std::setprecision(17) << y;
}

TEST(FrameSums, AreExactForEveryLengthAndAtFullScale) {
  // Lengths about the vector's eight samples; full-scale runs of either sign (two products of -32768 fill
  // a lane of the vector to 2^31), alternating signs, and random audio.
  std::vector<std::vector<Sample>> frames;
  unsigned rng = 7;
  for (const std::size_t n : std::vector<std::size_t>{0, 1, 2, 7, 8, 9, 15, 16, 17, 80, 102, 1000}) {
    frames.emplace_back(n, Sample{-32768});
    frames.emplace_back(n, Sample{32767});
    std::vector<Sample> alternating(n), random(n);
    for (std::size_t i = 0; i < n; ++i) {
      alternating[i] = i % 2 ? Sample{32767} : Sample{-32768};
      rng = rng * 1103515245u + 12345u;
      random[i] = static_cast<Sample>(rng >> 16);
    }
    frames.push_back(alternating);
    frames.push_back(random);
  }
  for (const auto &f : frames) {
    std::int64_t energy = 0;
    for (std::size_t i = 0; i < f.size(); ++i) energy += std::int64_t{f[i]} * f[i];
    EXPECT_EQ(EnergyOf(f), energy) << f.size() << " samples from " << (f.empty() ? 0 : f[0]);
    for (const Sample before : {Sample{-32768}, Sample{0}, Sample{12345}}) {
      std::int64_t lagged = 0;
      for (std::size_t i = 0; i < f.size(); ++i) lagged += std::int64_t{f[i]} * (i > 0 ? f[i - 1] : before);
      EXPECT_EQ(LagProductOf(f, before), lagged)
          << f.size() << " samples from " << (f.empty() ? 0 : f[0]) << " after " << before;
    }
  }
}

// What the voice detector answers after one frame.
struct VoiceAnswer {
  bool frameIsVoice;
  int inWindow;
  bool present;
  bool operator==(const VoiceAnswer &) const = default;
};

VoiceAnswer Ask(const dsp::VoiceDetector &d) {
  return {d.FrameIsVoice(), d.VoiceFramesInWindow(), d.VoicePresent()};
}

TEST(VoiceDetectorOnDemand, AnswersAsIfItHadJudgedEveryFrame) {
  // Talk, tones and silence, in frames of the usual length with some shorter and longer ones among them
  // (a frame longer than the history makes it judge what waits), a ring on some frames, and the window
  // cleared now and then.
  Signal s;
  s.Speech(6000, -20, 11).Tone(425, -15, 1500).Speech(4000, -30, 12, false).Silence(2000);
  s.Speech(5000, -15, 13).Tone(1100, -20, 600).Speech(3000, -25, 14).AddNoise(-55, 15);
  const auto audio = s.Samples();
  const std::vector<std::size_t> lengths = {80, 80, 80, 33, 47, 80, 80, 80, 500, 80, 80, 160, 1, 79, 80, 320};

  dsp::VoiceDetector everyFrame;  // asked after every frame, so judging each as it comes
  dsp::VoiceDetector seldom;      // asked now and then, after gaps of up to 120 frames
  unsigned rng = 5;
  int frame = 0;
  int untilAsked = 0;
  int compared = 0;
  for (std::size_t at = 0; at < audio.size(); ++frame) {
    const std::size_t n =
        std::min(lengths[static_cast<std::size_t>(frame) % lengths.size()], audio.size() - at);
    const FrameView f(audio.data() + at, n);
    at += n;
    const bool ring = frame % 97 >= 90;
    everyFrame.Process(f, ring);
    seldom.Process(f, ring);
    if (frame % 211 == 200) {
      everyFrame.ClearWindow();
      seldom.ClearWindow();
    }
    const VoiceAnswer expected = Ask(everyFrame);
    if (--untilAsked > 0) continue;
    rng = rng * 1103515245u + 12345u;
    untilAsked = static_cast<int>((rng >> 16) % 120);
    ASSERT_EQ(Ask(seldom), expected) << "frame " << frame;
    ++compared;
  }
  EXPECT_GT(compared, 20);
}

// Placeholders for quiet frames are zeros in the high-passed audio, also once a long quiet stretch has
// filled the whole history with them and more are not written: after quiet stretches longer and shorter
// than the history, with talk between them and the quiet audio given back now and then, the detector
// answers as one fed the zeros themselves.
TEST(VoiceDetectorOnDemand, PlaceholdersAreZerosThroughQuietStretchesOfAnyLength) {
  Signal s;
  s.Speech(1500, -20, 51).Silence(3500).Speech(1200, -18, 52).Silence(400).Speech(900, -25, 53);
  s.Silence(2600).Tone(425, -15, 700).Silence(6000).Speech(1500, -20, 54);
  const auto audio = s.Samples();
  dsp::VoiceDetector zeros;
  dsp::VoiceDetector placeholders;
  const double quietMeanSquare = Dbm0ToMeanSquare(-55.0);
  int frame = 0;
  int quietFrames = 0;
  std::array<double, kFrameSamples> lastQuiet{};
  for (std::size_t at = 0; at + kFrameSamples <= audio.size(); at += kFrameSamples, ++frame) {
    const FrameView f(audio.data() + at, kFrameSamples);
    std::array<double, kFrameSamples> highPassed;
    dsp::Biquad &highPass = zeros.HighPass();
    for (std::size_t i = 0; i < f.size(); ++i) highPassed[i] = highPass.Step(f[i]);
    placeholders.HighPass() = highPass;
    const bool quiet = static_cast<double>(EnergyOf(f)) < quietMeanSquare * kFrameSamples;
    if (!quiet && quietFrames > 3) {  // the quiet audio given back as the stretch ends, as the listener does
      zeros.RewriteLatest(lastQuiet);
      placeholders.RewriteLatest(lastQuiet);
    }
    quietFrames = quiet ? quietFrames + 1 : 0;
    if (quiet && quietFrames > 3) {
      const std::array<double, kFrameSamples> none{};
      zeros.ProcessHighPassed(none, false);
      placeholders.ProcessPlaceholders(kFrameSamples, false);
    } else {
      zeros.ProcessHighPassed(highPassed, false);
      placeholders.ProcessHighPassed(highPassed, false);
    }
    if (quiet) lastQuiet = highPassed;
    ASSERT_EQ(Ask(placeholders), Ask(zeros)) << "frame " << frame;
  }
}

// What spandsp's receivers report when they hear every frame, as the fax detector turns it into tones: CED
// or the preamble at once, CNG when a burst of at most kCngLongestBurstMs ends.
std::vector<std::pair<int, dsp::FaxToneDetector::Tone>> ReceiversHearingEverything(
    const std::vector<Sample> &audio) {
  struct Heard {
    int frame = 0;
    int cngSince = -1;
    std::vector<std::pair<int, dsp::FaxToneDetector::Tone>> tones;
  } heard;
  auto *cng = modem_connect_tones_rx_init(
      nullptr, MODEM_CONNECT_TONES_FAX_CNG,
      [](void *user, int code, int, int) {
        auto *h = static_cast<Heard *>(user);
        if (code == MODEM_CONNECT_TONES_FAX_CNG) {
          h->cngSince = h->frame;
        } else if (h->cngSince >= 0) {
          if (410 + (h->frame - h->cngSince) * kFrameMs <= dsp::FaxToneDetector::kCngLongestBurstMs)
            h->tones.emplace_back(h->frame, dsp::FaxToneDetector::Tone::kCng);
          h->cngSince = -1;
        }
      },
      &heard);
  auto *ced = modem_connect_tones_rx_init(
      nullptr, MODEM_CONNECT_TONES_FAX_CED_OR_PREAMBLE,
      [](void *user, int code, int, int) {
        auto *h = static_cast<Heard *>(user);
        if (code == MODEM_CONNECT_TONES_FAX_CED || code == MODEM_CONNECT_TONES_FAX_PREAMBLE)
          h->tones.emplace_back(h->frame, dsp::FaxToneDetector::Tone::kCed);
      },
      &heard);
  for (std::size_t at = 0; at + kFrameSamples <= audio.size(); at += kFrameSamples, ++heard.frame) {
    modem_connect_tones_rx(cng, audio.data() + at, kFrameSamples);
    modem_connect_tones_rx(ced, audio.data() + at, kFrameSamples);
  }
  modem_connect_tones_rx_free(cng);
  modem_connect_tones_rx_free(ced);
  return heard.tones;
}

struct FaxCase {
  const char *name;
  std::function<void(Signal &)> make;
};

void PrintTo(const FaxCase &c, std::ostream *os) {
  *os << c.name;
}

class FaxReceiversOnDemand : public testing::TestWithParam<FaxCase> {};

TEST_P(FaxReceiversOnDemand, ReportTheSameTonesInTheSameFrames) {
  Signal s;
  GetParam().make(s);
  s.AddNoise(-62, 3);
  const auto audio = s.Samples();
  std::vector<std::pair<int, dsp::FaxToneDetector::Tone>> tones;
  int frame = 0;
  dsp::FaxToneDetector detector(true, true,
                                [&](dsp::FaxToneDetector::Tone t) { tones.emplace_back(frame, t); });
  for (std::size_t at = 0; at + kFrameSamples <= audio.size(); at += kFrameSamples, ++frame)
    detector.Process(FrameView(audio.data() + at, kFrameSamples));
  EXPECT_EQ(tones, ReceiversHearingEverything(audio));
}

INSTANTIATE_TEST_SUITE_P(
    LineSignals, FaxReceiversOnDemand,
    testing::Values(
        // Straight after talk: what the receivers heard before the tone is heard again when they start.
        FaxCase{"cng_after_talk",
                [](Signal &s) {
                  s.Speech(3000, -15, 21, false).Cadence(1100, -15, {500, 3000}, 7000);
                }},
        FaxCase{"weak_cng_off_pitch_after_talk",
                [](Signal &s) {
                  s.Speech(3000, -25, 22, false).Cadence(1122, -43, {500, 3000}, 7000);
                }},
        FaxCase{"cng_low_off_pitch",
                [](Signal &s) {
                  s.Silence(700).Cadence(1078, -40, {500, 3000}, 7000);
                }},
        FaxCase{"ced_after_talk",
                [](Signal &s) { s.Speech(2000, -15, 23).Tone(2100, -15, 3300).Silence(500); }},
        FaxCase{"weak_ced_off_pitch", [](Signal &s) { s.Silence(500).Tone(2142, -43, 3300).Silence(500); }},
        FaxCase{"ced_then_preamble",
                [](Signal &s) {
                  s.Silence(300).Tone(2100, -12, 3300).Silence(75).Append(ModemAudio(true, 1500, -12));
                }},
        FaxCase{"preamble_alone",
                [](Signal &s) { s.Silence(1000).Append(ModemAudio(true, 1500, -30)).Silence(300); }},
        FaxCase{"continuous_1100_is_no_fax",
                [](Signal &s) { s.Silence(300).Tone(1100, -15, 3000).Silence(300); }},
        FaxCase{
            "talk_and_digits",
            [](Signal &s) {
              s.Speech(4000, -15, 24).Digits({.keys = "369#", .onMs = 80, .offMs = 80}).Speech(3000, -20, 25);
            }}),
    [](const auto &test) { return std::string(test.param.name); });

// A signal for the cadence detector, and the signatures it listens with (empty: the stock set).
struct CadenceCase {
  const char *name;
  const char *signatures;
  std::function<void(Signal &)> make;
  int wakings = 2;  // at least
};

void PrintTo(const CadenceCase &c, std::ostream *os) {
  *os << c.name;
}

class CadenceDetectorAtRest : public testing::TestWithParam<CadenceCase> {};

TEST_P(CadenceDetectorAtRest, ReportsTheSameTonesInTheSameFramesAsAwake) {
  std::shared_ptr<const SignatureSet> signatures = SignatureSet::BuiltIn();
  if (*GetParam().signatures) {
    std::string error;
    signatures = SignatureSet::Parse(GetParam().signatures, "test.cfg", &error);
    ASSERT_TRUE(signatures) << error;
  }
  Signal s;
  GetParam().make(s);
  s.AddNoise(-64, 9);
  const auto audio = s.Samples();

  // Frames as the line listener cuts them, a few short ones among them, quiet as it judges them.
  const std::vector<std::size_t> lengths = {80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 37, 80, 43, 80};
  const double quietMeanSquare = Dbm0ToMeanSquare(-55.0);
  std::vector<std::pair<int, int>> awakeTones, restingTones;
  int frame = 0, restingFrames = 0, wakings = 0;
  dsp::ToneCadenceDetector awake(*signatures, [&](int t) { awakeTones.emplace_back(frame, t); });
  dsp::ToneCadenceDetector resting(*signatures, [&](int t) { restingTones.emplace_back(frame, t); });
  for (std::size_t at = 0; at < audio.size(); ++frame) {
    const std::size_t n =
        std::min(lengths[static_cast<std::size_t>(frame) % lengths.size()], audio.size() - at);
    const FrameView f(audio.data() + at, n);
    at += n;
    double energy = 0;
    for (const Sample x : f) energy += static_cast<double>(x) * x;
    const bool quiet = energy < quietMeanSquare * static_cast<double>(n);
    const bool wasResting = resting.Resting();
    awake.Process(f, false);
    resting.Process(f, quiet);
    restingFrames += resting.Resting() ? 1 : 0;
    wakings += wasResting && !resting.Resting() ? 1 : 0;
  }
  EXPECT_EQ(restingTones, awakeTones);
  EXPECT_FALSE(awakeTones.empty());
  // It did rest, and woke up.
  EXPECT_GT(restingFrames, 150);
  EXPECT_GE(wakings, GetParam().wakings);
}

INSTANTIATE_TEST_SUITE_P(
    LineSignals, CadenceDetectorAtRest,
    testing::Values(
        // Long pauses between calls: every stock tone straight out of rest, and again after pauses of every
        // length around the rest's start (the longest off step, 4.6 s, and a second).
        CadenceCase{"stock_tones_between_pauses", "",
                    [](Signal &s) {
                      s.Silence(7000).Tone(425, -20, 3000).Silence(6100);
                      s.Cadence(425, -25, {1000, 4000}, 11000).Silence(5650);
                      s.Cadence(425, -15, {250, 250}, 2000).Silence(5610);
                      s.Cadence(425, -20, {750, 250, 250, 250}, 3000).Silence(9000);
                      s.Tone(425, -30, 1300).Silence(5705).Cadence(425, -38, {250, 250}, 1500);
                      s.Silence(12000).Tone(425, -20, 1100).Silence(5800).Tone(425, -20, 1250);
                    }},
        // Sound that is neither quiet nor a tone wakes it too: talk, a tone under the receiver's level,
        // dual tones at the guards. A dial tone too faint to be more than quiet is no dial tone.
        CadenceCase{"talk_and_faint_tones", "",
                    [](Signal &s) {
                      s.Silence(6000).Speech(3000, -20, 31).Silence(7000).Tone(425, -47, 2000);
                      s.Silence(1000).Tone(425, -57, 9000).Silence(1000);
                      s.Silence(5900).DualTone(350, -22, 440, -22, 3000).Silence(6500);
                      s.Tone(480, -20, 1500).Silence(8000).Cadence(425, -20, {1000, 4000}, 6000);
                      s.Silence(5000).Speech(800, -30, 32).Silence(6200).Tone(425, -18, 2000);
                    }},
        // Pauses of a call, too short for a cadence to be over: talk with its pauses, tone bursts of
        // every length around the shortest one before a pause (busy's 200 ms), followed by pauses that
        // busy or congestion would take.
        CadenceCase{"pauses_within_a_call", "",
                    [](Signal &s) {
                      s.Silence(300).Speech(8000, -18, 41).Silence(700).Speech(5000, -25, 42);
                      for (const int on : {130, 150, 170, 180, 190, 200, 220, 260, 300, 320}) {
                        s.Tone(425, -20, on).Silence(250).Tone(425, -20, on).Silence(220);
                        s.Speech(600, -20, static_cast<unsigned>(on)).Silence(400);
                      }
                      s.Cadence(425, -20, {750, 250, 250, 250}, 2000).Silence(600);
                      s.Cadence(425, -20, {1000, 400}, 1400).Tone(350, -20, 60).Silence(900);
                      s.Digits({.keys = "5551234", .onMs = 70, .offMs = 300}).Silence(1500);
                    },
                    20},
        // How long a pause matters depends on the tone before it: tones of every length about the bounds
        // of the on steps that a pause follows (busy's and congestion's bursts, ringback's, and longer than
        // any), each followed by pauses about where the rest may begin after it (at once, after busy's
        // or congestion's pause, after ringback's) and then by a tone that a cadence could go on with.
        CadenceCase{"pauses_after_tones_of_every_length", "",
                    [](Signal &s) {
                      s.Silence(6000);
                      for (const int on : {140, 160, 250, 540, 560, 750, 820, 840, 1000, 1440, 1460, 2500})
                        for (const int off : {90, 120, 250, 290, 320, 1250, 1350, 4550, 4700, 5650}) {
                          s.Tone(425, -20, on).Silence(off).Tone(425, -20, 250).Silence(250);
                          s.Tone(425, -20, 250).Silence(6000);
                        }
                    },
                    100},
        // Cadences where the pause is the point: an off step first, without a bound (from the start of the
        // line, too), and a long bounded one between two bursts; pauses a little shorter and longer than it.
        CadenceCase{"long_off_steps",
                    "[beep-after-pause]\ndetector = tone\nevent = busy\nfrequency = 600\n"
                    "cadence = off 6000-*, on 300-500\n"
                    "[double-beep]\ndetector = tone\nevent = ringback\nfrequency = 900\n"
                    "cadence = on 300-500, off 7000-9000, on 300-500\n",
                    [](Signal &s) {
                      s.Silence(6500).Tone(600, -20, 400);
                      s.Silence(5500).Tone(600, -20, 400).Silence(6500).Tone(600, -20, 400);
                      s.Silence(11000).Tone(600, -20, 400).Silence(1000);
                      s.Tone(900, -20, 400).Silence(8000).Tone(900, -20, 400).Silence(9500);
                      s.Tone(900, -20, 400).Silence(6900).Tone(900, -20, 400).Silence(10500);
                      s.Tone(900, -20, 400).Silence(8900).Tone(900, -20, 400).Silence(6000);
                    }}),
    [](const auto &test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quorvel::test
