// The board behind the control, driven as the recorder drives it: through the dispatch interface, with
// its events on a sink, lines replayed from WAV files under the manual clock.
#include <gtest/gtest.h>
#include <ostream>

#include <QCoreApplication>
#include <set>
#include <utility>
#include <vector>

#include "platform/quorvel/interface/QuorvelInterface.h"
#include "platform/quorvel/interface/ResultCodes.h"
#include "tests/quorvel/control/ControlHarness.h"

namespace quorvel {
namespace {

using com::Variant;
using test::ControlTest;
using test::Fired;
using test::Join;
using test::Noise;
using test::ReadWav;
using test::Samples;
using test::Silence;
using test::Tone;

// Every operation that takes a port, with valid values for the rest.
struct PortOperation {
  // Goes into the failure message, since the checks run in loops over the whole table and a bare
  // code would not tell which operation gave it.
  const char *name;
  com::DISPID id;
  // Builds a fresh argument list for the port it is given, so one entry can be tried on valid and
  // invalid ports alike. The port comes first in each list.
  std::function<std::vector<Variant>(int port)> args;
};

// The table of operations. The lambdas capture by copy because they run after this function has
// returned: a reference to `I2`, `S` or `folder` would dangle by then. The arguments after the
// port must stay acceptable to the control, or a test could get an argument error where it expects
// the code about the port or the driver.
std::vector<PortOperation> PortOperations(const std::filesystem::path &folder) {
  // The cast narrows to 16 bits, so a port or value has to lie within -32768 to 32767. The tests
  // go right up to both ends.
  const auto I2 = [](int v) { return Variant::I2(static_cast<std::int16_t>(v)); };
  const auto S = [](const std::string &s) { return Variant::Bstr(com::WideString::FromUtf8(s)); };
  return {
      {"EnableCallProgress", dispid::kEnableCallProgress,
       [=](int p) {
         return std::vector{I2(p), I2(1)};
       }},
      {"DisableCallProgress", dispid::kDisableCallProgress, [=](int p) { return std::vector{I2(p)}; }},
      {"ConfigurePort", dispid::kConfigurePort,
       [=](int p) {
         return std::vector{I2(p), I2(1), I2(1)};
       }},
      {"SetRecordFormat", dispid::kSetRecordFormat,
       [=](int p) {
         return std::vector{I2(p), I2(2)};
       }},
      {"EnableAnswerDetection", dispid::kEnableAnswerDetection, [=](int p) { return std::vector{I2(p)}; }},
      {"DisableAnswerDetection", dispid::kDisableAnswerDetection, [=](int p) { return std::vector{I2(p)}; }},
      {"RecordFile", dispid::kRecordFile,
       [=](int p) {
         // The one entry that names a file on disk. The test that runs the table on missing ports
         // checks afterwards that this file was not created.
         return std::vector{I2(p), S((folder / "r.wav").string()), S("")};
       }},
      {"StopRecordFile", dispid::kStopRecordFile, [=](int p) { return std::vector{I2(p)}; }},
      {"SetSilenceThreshold", dispid::kSetSilenceThreshold,
       [=](int p) {
         return std::vector{I2(p), I2(-36)};
       }},
      {"CreateCallProgress", dispid::kCreateCallProgress,
       [=](int p) {
         return std::vector{I2(p), S("cp_default.cfg")};
       }},
      {"DestroyCallProgress", dispid::kDestroyCallProgress, [=](int p) { return std::vector{I2(p)}; }},
      {"EnableInputBuffer", dispid::kEnableInputBuffer,
       [=](int p) {
         return std::vector{I2(p), I2(0)};
       }},
      {"DisableInputBuffer", dispid::kDisableInputBuffer, [=](int p) { return std::vector{I2(p)}; }},
      {"EnableSilenceDetection", dispid::kEnableSilenceDetection,
       [=](int p) {
         return std::vector{I2(p), Variant::I4(10), I2(10)};
       }},
      {"DisableSilenceDetection", dispid::kDisableSilenceDetection,
       [=](int p) { return std::vector{I2(p)}; }},
  };
}

// Runs the table twice. Before the start, the missing driver outranks a bad port: ports 0 and -1
// answer kNotStarted just as port 1 does. Once two lines are running, each port outside 1 to 2
// answers kNoSuchPort.
TEST_F(ControlTest, PortOperationsAnswerCodesBeforeStartAndOnPortsThatDoNotExist) {
  UseLines({Silence(100), Silence(100)});
  const auto operations = PortOperations(dir_.Path());
  for (const auto &op : operations) {
    for (int port : {1, 0, -1})
      EXPECT_EQ(Code(op.id, op.args(port)), kNotStarted) << op.name << " port " << port;
  }
  EXPECT_FALSE(IsRecording(1));
  EXPECT_EQ(Code(dispid::kGetPortCount), 0);
  EXPECT_EQ(Code(dispid::kShutdownQuorvel), kNotStarted);

  ASSERT_EQ(Start(), kOk);
  EXPECT_EQ(Code(dispid::kGetPortCount), 2);
  for (const auto &op : operations) {
    // Zero, the first number past the two lines, a larger one, a negative one and both ends of the
    // 16-bit range, so that neither the lower nor the upper bound, nor a sign conversion, can go
    // wrong unnoticed.
    for (int port : {0, 3, 61, -1, 32767, -32768}) {
      EXPECT_EQ(Code(op.id, op.args(port)), kNoSuchPort) << op.name << " port " << port;
    }
  }
  for (int port : {0, 3, -1}) EXPECT_FALSE(IsRecording(port));
  // A refused call must leave no trace: no event reaches the sink, and RecordFile has not created
  // its file before looking at the port.
  EXPECT_TRUE(sink_->fired.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "r.wav"));
}

TEST_F(ControlTest, StartsAndShutsDownTheDriver) {
  UseLines({Silence(100), Silence(100), Silence(100)});
  EXPECT_FALSE(DriverEnabled());
  ASSERT_EQ(Start(), kOk);
  EXPECT_TRUE(DriverEnabled());
  EXPECT_EQ(ErrorText(kOk), "success");
  EXPECT_EQ(Code(dispid::kGetPortCount), 3);
  EXPECT_EQ(Start(), kAlreadyStarted) << "a second start leaves the running board alone";
  EXPECT_EQ(Code(dispid::kGetPortCount), 3);
  EXPECT_EQ(Code(dispid::kShutdownQuorvel), kOk);
  EXPECT_FALSE(DriverEnabled());
  EXPECT_EQ(Code(dispid::kGetPortCount), 0);
  EXPECT_EQ(Start(), kOk) << "and it starts again";
}

TEST_F(ControlTest, WithoutAConfigurationTheBoardIsFourSimulatedLines) {
  // The environment variables set below can be pointed elsewhere, but this path is fixed. A host
  // that has the file would not show the behaviour without a configuration, so the test is skipped
  // there.
  if (std::filesystem::exists("/etc/quorvel/quorvel.conf"))
    GTEST_SKIP() << "this host has /etc/quorvel/quorvel.conf";
  // The variable is unset rather than set to something empty, and the two folders named next are
  // never created by this test, so no configuration is found through any of the three.
  test::ScopedEnv noConfig("QUORVEL_CONFIG", std::nullopt);
  test::ScopedEnv xdg("XDG_CONFIG_HOME", (dir_ / "xdg").string());
  test::ScopedEnv home("HOME", (dir_ / "home").string());
  ASSERT_EQ(Start(), kOk) << ErrorText(kSourceError);
  ASSERT_EQ(Code(dispid::kGetPortCount), 4);
  for (int p = 1; p <= 4; ++p) {
    ASSERT_EQ(Code(dispid::kEnableInputBuffer, {I2(p), I2(0)}), kOk);
    ASSERT_EQ(Code(dispid::kEnableSilenceDetection, {I2(p), I4(10), I2(10)}), kOk);
  }
  clock_->Advance(120000);
  // A set, because a line may report more than once in the two minutes; what counts is that each
  // of the four ports reported at all.
  std::set<int> busy;
  for (const Fired &f : sink_->Of(events::kSilenceDetected)) busy.insert(f.Port());
  EXPECT_EQ(busy, (std::set<int>{1, 2, 3, 4})) << "every simulated line carries calls within two minutes";
}

TEST_F(ControlTest, AMalformedConfigurationIsReportedWithItsFileAndLine) {
  // The misspelt key stands on the fifth line of this text, counting the section headers: [board],
  // ports, [port 1], source, fiel. That is the number expected in the error text.
  WriteConfig("[board]\nports = 2\n[port 1]\nsource = wav\nfiel = /data/linha1.wav\n");
  EXPECT_EQ(Start(), kConfigError);
  EXPECT_FALSE(DriverEnabled());
  const std::string text = ErrorText(kConfigError);
  EXPECT_NE(text.find(config_.string() + " line 5: unknown key 'fiel'"), std::string::npos) << text;

  // This configuration is well formed, but the file it names does not exist. The failure therefore
  // comes from opening the line and has a code of its own, kSourceError; as with the malformed
  // file, the driver stays off.
  WriteConfig("[port 1]\nsource = wav\nfile = " + (dir_ / "missing.wav").string() + "\n");
  EXPECT_EQ(Start(), kSourceError);
  EXPECT_NE(ErrorText(kSourceError).find("missing.wav"), std::string::npos) << ErrorText(kSourceError);
  EXPECT_FALSE(DriverEnabled());
}

// Silence detection through the control, on a line of 1 s silence, 3 s of a tone, 10 s silence. Port 1
// is armed (10, 10) and port 2 (8000, 1) at the start; the tone's level and the threshold vary.
struct ThresholdCase {
  // The level the tone is generated at. Fractions are allowed, so a case can sit half a decibel
  // from a threshold, which itself is passed as a whole number.
  double toneDbm0;
  int threshold;
  // Whether the tone should count as audio. In the table this is so exactly where toneDbm0 is
  // above threshold: -35.5 against -36 is audio, -36.5 against -36 is silence.
  bool heardAsAudio;
};

// GoogleTest finds this overload by its name and argument types and uses it when it prints the
// parameter; without it a failing case would show up as raw bytes.
void PrintTo(const ThresholdCase &c, std::ostream *os) {
  *os << c.toneDbm0 << " dBm0 against " << c.threshold << " dB";
}

class SilenceThroughControl : public ControlTest, public testing::WithParamInterface<ThresholdCase> {};

// Both ports hear the same line, so one run checks both directions. Port 1, armed with mode 10,
// waits for audio and port 2, armed with mode 1, for silence. The line lasts 1000 + 3000 + 10000 =
// 14000 ms, which is what the clock is advanced by, and leaves room for a report 8 s after the
// tone ends at 4000.
TEST_P(SilenceThroughControl, ReportsAtTheArmedTimes) {
  const ThresholdCase &c = GetParam();
  const Samples line = Join({Noise(-60, 1000), Tone(1000, c.toneDbm0, 3000), Noise(-60, 10000, 2)});
  UseLines({line, line});
  ASSERT_EQ(Start(), kOk);
  for (int p = 1; p <= 2; ++p) {
    ASSERT_EQ(Code(dispid::kEnableInputBuffer, {I2(p), I2(0)}), kOk);
    ASSERT_EQ(Code(dispid::kSetSilenceThreshold, {I2(p), I2(c.threshold)}), kOk);
  }
  ASSERT_EQ(Code(dispid::kEnableSilenceDetection, {I2(1), I4(10), I2(10)}), kOk);
  ASSERT_EQ(Code(dispid::kEnableSilenceDetection, {I2(2), I4(8000), I2(1)}), kOk);
  clock_->Advance(14000);

  std::vector<std::pair<int, int>> audio, silence;  // (port, State)
  std::vector<std::int64_t> audioAt, silenceAt;
  // Reports are sorted by port and not by their state, so a port that reports the wrong state, or
  // reports twice, fails the comparisons below instead of slipping into the other list.
  for (const Fired &f : sink_->Of(events::kSilenceDetected)) {
    ASSERT_EQ(f.args.size(), 2u);
    ASSERT_EQ(f.args[1].Type(), com::VT_I2);
    (f.Port() == 1 ? audio : silence).push_back({f.Port(), f.Value()});
    (f.Port() == 1 ? audioAt : silenceAt).push_back(f.atMs);
  }
  if (c.heardAsAudio) {
    // State 0 means audio and state 1 silence. The tone starts at 1000 and must last 10 ms, so the
    // report is due at 1010, with one frame of tolerance either way. Port 2 is due at 4000 + 8000
    // = 12000, since the tone interrupted the silence it was counting.
    ASSERT_EQ(audio, (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_NEAR(static_cast<double>(audioAt[0]), 1000 + 10, 10) << "audio within a frame of its 10 ms";
    ASSERT_EQ(silence, (std::vector<std::pair<int, int>>{{2, 1}}));
    EXPECT_NEAR(static_cast<double>(silenceAt[0]), 4000 + 8000, 10) << "8 s after the tone ended";
  } else {
    // A tone under the threshold does not interrupt the count: port 2 reports at 8000, counted
    // from the arming at 0, and port 1 has nothing to report in the whole run.
    EXPECT_TRUE(audio.empty());
    ASSERT_EQ(silence, (std::vector<std::pair<int, int>>{{2, 1}}));
    EXPECT_NEAR(static_cast<double>(silenceAt[0]), 8000, 10) << "the tone was silence: 8 s from the arming";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SilenceThroughControl,
                         testing::Values(ThresholdCase{-20, -36, true}, ThresholdCase{-20, -21, true},
                                         ThresholdCase{-20, -19, false}, ThresholdCase{-35.5, -36, true},
                                         ThresholdCase{-36.5, -36, false}, ThresholdCase{-45, -36, false},
                                         ThresholdCase{-10, -11, true}, ThresholdCase{-60, -36, false}));

// The second arming comes at 5000, so the report is due at 5000 + 8000 = 13000; had the first
// count gone on, it would have come at 8000. The run lasts until 25000, past 21000 where another 8
// s would be up, so the single report also shows that one arming gives one report.
TEST_F(ControlTest, ArmingAgainRestartsTheCount) {
  UseLines({Noise(-60, 30000)});
  ASSERT_EQ(Start(), kOk);
  ASSERT_EQ(Code(dispid::kEnableInputBuffer, {I2(1), I2(0)}), kOk);
  ASSERT_EQ(Code(dispid::kEnableSilenceDetection, {I2(1), I4(8000), I2(1)}), kOk);
  clock_->Advance(5000);
  ASSERT_EQ(Code(dispid::kEnableSilenceDetection, {I2(1), I4(8000), I2(1)}), kOk);
  clock_->Advance(20000);
  const auto reports = sink_->Of(events::kSilenceDetected);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].atMs, 13000);

  ASSERT_EQ(Code(dispid::kDisableSilenceDetection, {I2(1)}), kOk);
  // Unlike the modes 1 and 10 used elsewhere, 7 is refused, and the error text has to say which
  // argument was at fault.
  ASSERT_EQ(Code(dispid::kEnableSilenceDetection, {I2(1), I4(1000), I2(7)}), kBadArgument);
  EXPECT_NE(ErrorText(kBadArgument).find("mode"), std::string::npos);
}

TEST_F(ControlTest, ARecordingMatchesItsEventsAndTheAudioWritten) {
  UseLines({Tone(700, -20, 20000)});
  ASSERT_EQ(Start(), kOk);
  ASSERT_EQ(Code(dispid::kSetRecordFormat, {I2(1), I2(2)}), kOk);
  ASSERT_EQ(Code(dispid::kEnableInputBuffer, {I2(1), I2(0)}), kOk);
  const auto file = dir_ / "Gravacao_20240303090507.wav";
  ASSERT_EQ(Code(dispid::kRecordFile, {I2(1), Str(file.string()), Str("")}), kOk);
  EXPECT_TRUE(IsRecording(1));
  EXPECT_EQ(Code(dispid::kRecordFile, {I2(1), Str((dir_ / "other.wav").string()), Str("")}),
            kAlreadyRecording);
  // Half a second past the fifth whole second, so that the progress events (1 to 5) and the length
  // of the file differ by a part of a second that must not be reported as a sixth.
  clock_->Advance(5550);

  bool stopSeenInsideTheCall = false;
  // The handler is set just before the stop, and |= keeps the flag once it is set, so an
  // OnRecordStop raised anywhere within the call is caught.
  sink_->onEvent = [&](const Fired &f) { stopSeenInsideTheCall |= f.id == events::kRecordStop; };
  ASSERT_EQ(Code(dispid::kStopRecordFile, {I2(1)}), kOk);
  EXPECT_FALSE(stopSeenInsideTheCall) << "OnRecordStop never comes from inside StopRecordFile";
  sink_->onEvent = nullptr;
  EXPECT_FALSE(IsRecording(1));
  EXPECT_TRUE(sink_->Of(events::kRecordStop).empty()) << "not yet: it is queued";
  // Delivers what is queued right away, without moving the manual clock, so no further audio or
  // progress event can mix with the queued stop.
  QCoreApplication::sendPostedEvents();

  std::vector<std::pair<com::DISPID, std::int32_t>> sequence;
  for (const auto &f : sink_->fired) sequence.push_back({f.id, f.Value()});
  EXPECT_EQ(sequence, (std::vector<std::pair<com::DISPID, std::int32_t>>{{events::kRecordStart, 0},
                                                                         {events::kRecording, 1},
                                                                         {events::kRecording, 2},
                                                                         {events::kRecording, 3},
                                                                         {events::kRecording, 4},
                                                                         {events::kRecording, 5},
                                                                         {events::kRecordStop, 0}}));
  for (const auto &f : sink_->Of(events::kRecording)) {
    EXPECT_EQ(f.args[1].Type(), com::VT_I4);
    EXPECT_EQ(f.atMs, 1000 * f.Value()) << "reported at each whole second";
  }
  SF_INFO info{};
  const Samples audio = ReadWav(file, &info);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // Eight samples a millisecond: 5550 ms give 44400 samples. The integer division in the next
  // check drops the rest, 44400 / 8000 = 5, the value of the last progress event.
  EXPECT_EQ(info.frames, 5550 * 8);
  EXPECT_EQ(info.frames / kSampleRate, sink_->Of(events::kRecording).back().Value());
  EXPECT_NEAR(FrameLevelDbm0(audio), -20, 0.1);
}

TEST_F(ControlTest, ARecordingThatCannotStartRaisesNothing) {
  UseLines({Tone(700, -20, 5000)});
  ASSERT_EQ(Start(), kOk);
  ASSERT_EQ(Code(dispid::kEnableInputBuffer, {I2(1), I2(0)}), kOk);
  // The folder Gravacoes is never created, so the file cannot be opened. The call answers with an
  // error that names the path, and the port is left as if no recording had been asked for: a stop
  // then answers kNotRecording.
  const auto missing = dir_ / "Gravacoes" / "Gravacao_1.wav";
  const int code = Code(dispid::kRecordFile, {I2(1), Str(missing.string()), Str("")});
  EXPECT_EQ(code, kFileError);
  EXPECT_NE(ErrorText(code).find(missing.string()), std::string::npos) << ErrorText(code);
  EXPECT_FALSE(IsRecording(1));
  EXPECT_EQ(Code(dispid::kStopRecordFile, {I2(1)}), kNotRecording);
  EXPECT_EQ(Code(dispid::kSetRecordFormat, {I2(1), I2(9)}), kBadArgument);
  clock_->Advance(2000);
  EXPECT_TRUE(sink_->fired.empty());
}

// The recording cycle in miniature, with handlers calling the control back from inside its events.
TEST_F(ControlTest, HandlersCallTheControlBackFromInsideEvents) {
  // One call is 2 s quiet, 4 s loud and 3 s quiet. The quiet tail is longer than the 2 s of
  // silence that end a recording, so the first recording is closed and the port armed for audio
  // again before the second call gets loud at 11 s.
  const Samples call = Join({Noise(-60, 2000), Noise(-20, 4000, 3), Noise(-60, 3000, 4)});
  UseLines({Join({call, call, Noise(-60, 5000, 5)})});
  ASSERT_EQ(Start(), kOk);
  ASSERT_EQ(Code(dispid::kEnableInputBuffer, {I2(1), I2(0)}), kOk);
  ASSERT_EQ(Code(dispid::kEnableSilenceDetection, {I2(1), I4(10), I2(10)}), kOk);

  int files = 0;
  std::vector<std::string> log;
  // The handler works as a small cycle. Audio starts a recording and arms the port for 2 s of
  // silence; silence stops the recording; the stop event, which comes later, arms the port for
  // audio again. For the first call that is a start at about 2 s, loud audio until 6 s and a stop
  // at about 8 s.
  sink_->onEvent = [&](const Fired &f) {
    // The IsRecording test keeps an audio report that arrives during a recording from opening a
    // second file and using up a file number.
    if (f.id == events::kSilenceDetected && f.Value() != 1 && !IsRecording(1)) {
      const auto file = dir_ / ("call" + std::to_string(++files) + ".wav");
      log.push_back("record " +
                    std::to_string(Code(dispid::kRecordFile, {I2(1), Str(file.string()), Str("")})));
      Code(dispid::kEnableSilenceDetection, {I2(1), I4(2000), I2(1)});
    } else if (f.id == events::kSilenceDetected && f.Value() == 1) {
      log.push_back("stop " + std::to_string(Code(dispid::kStopRecordFile, {I2(1)})));
    } else if (f.id == events::kRecordStop) {
      log.push_back("stopped");
      Code(dispid::kEnableSilenceDetection, {I2(1), I4(10), I2(10)});
    }
  };
  clock_->Advance(25000);
  EXPECT_EQ(log,
            (std::vector<std::string>{"record 0", "stop 0", "stopped", "record 0", "stop 0", "stopped"}));
  for (int n = 1; n <= 2; ++n) {
    SF_INFO info{};
    ReadWav(dir_ / ("call" + std::to_string(n) + ".wav"), &info);
    // The 2 s needed to recognise the silence are part of the file. The tolerance of 0.02 s is two
    // frames of 10 ms, which covers the audio that passes before the line is heard as active.
    EXPECT_NEAR(static_cast<double>(info.frames) / kSampleRate, 4.0 + 2.0, 0.02)
        << "the call and 2 s of silence";
  }
}

// Every port hears its line come alive in the same frame: the tick's events reach the event loop in one
// post, port after port. Later, ports 1 and 2 fall silent in one tick and port 3 two ticks after; the
// handler of the first silence turns the event loop meanwhile (as a message box does): the rest of its
// tick's events still come before those of the ticks after.
TEST_F(ControlTest, ATicksEventsComeInOnePostInPortOrder) {
  UseLines({Join({Tone(700, -20, 1000), Silence(2000)}), Join({Tone(900, -20, 1000), Silence(2000)}),
            Join({Tone(1100, -20, 1020), Silence(2000)})});
  ASSERT_EQ(Start(), kOk);
  for (int p = 1; p <= 3; ++p) {
    ASSERT_EQ(Code(dispid::kEnableInputBuffer, {I2(p), I2(0)}), kOk);
    ASSERT_EQ(Code(dispid::kEnableSilenceDetection, {I2(p), I4(10), I2(10)}), kOk);
  }
  // Queued calls arrive in Qt as MetaCall events, and a filter on the application object sees them
  // on delivery, whichever object they are for. Returning false lets each event go on to its
  // receiver; true would swallow the reports under test.
  struct PostCounter : QObject {
    int posts = 0;
    bool eventFilter(QObject *, QEvent *e) override {
      if (e->type() == QEvent::MetaCall) ++posts;
      return false;
    }
  } counter;
  // The filter is put in after the setup and removed after the first tick that raises something,
  // so only that tick is counted. The limit of 500 ms ends the loop if no event ever comes.
  QCoreApplication::instance()->installEventFilter(&counter);
  while (sink_->fired.empty() && clock_->NowMs() < 500) clock_->Advance(10);
  QCoreApplication::instance()->removeEventFilter(&counter);
  std::vector<int> ports;
  // Any other event goes in as its negated id and not as a port, so an unexpected one spoils the
  // comparison with {1, 2, 3}.
  for (const Fired &f : sink_->fired) ports.push_back(f.id == events::kSilenceDetected ? f.Port() : -f.id);
  EXPECT_EQ(ports, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(counter.posts, 1);

  for (int p = 1; p <= 3; ++p) ASSERT_EQ(Code(dispid::kEnableSilenceDetection, {I2(p), I4(30), I2(1)}), kOk);
  // Audio and silence share one event id. Without this the three audio reports from the first part
  // would be counted among the silences below.
  sink_->fired.clear();
  bool nested = false;
  // std::exchange sets the flag and returns its old value, so the clock is advanced by the first
  // event alone; otherwise the events delivered inside that call would advance it again in turn.
  // The 50 ms reach past port 3's silence, 20 ms after the others, while port 2's report is still
  // waiting.
  sink_->onEvent = [&](const Fired &) {
    if (!std::exchange(nested, true)) clock_->Advance(50);
  };
  clock_->Advance(2000);
  std::vector<std::pair<int, std::int64_t>> silences;
  for (const Fired &f : sink_->Of(events::kSilenceDetected)) silences.emplace_back(f.Port(), f.atMs);
  ASSERT_EQ(silences.size(), 3u);
  EXPECT_EQ(silences[0].first, 1);
  EXPECT_EQ(silences[1].first, 2);
  EXPECT_EQ(silences[2].first, 3);
  EXPECT_GT(silences[2].second, silences[0].second) << "port 3 fell silent in a later tick";
}

TEST_F(ControlTest, ShutdownEndsRecordingsWithValidFiles) {
  UseLines({Tone(700, -20, 60000), Tone(900, -20, 60000)});
  ASSERT_EQ(Start(), kOk);
  for (int p = 1; p <= 2; ++p) {
    ASSERT_EQ(Code(dispid::kEnableInputBuffer, {I2(p), I2(0)}), kOk);
    ASSERT_EQ(Code(dispid::kRecordFile,
                   {I2(p), Str((dir_ / ("s" + std::to_string(p) + ".wav")).string()), Str("")}),
              kOk);
  }
  clock_->Advance(3000);
  // As the recorder shuts down: inputs off, then the driver.
  for (int p = 1; p <= 2; ++p) ASSERT_EQ(Code(dispid::kDisableInputBuffer, {I2(p)}), kOk);
  // The recordings are still open during this second although their inputs are off. It must not
  // add to the files, which hold 3000 ms or 24000 samples each.
  clock_->Advance(1000);
  ASSERT_EQ(Code(dispid::kShutdownQuorvel), kOk);
  EXPECT_FALSE(DriverEnabled());
  // The shutdown has already returned when the stop events are delivered, so they have to outlive
  // the driver that raised them.
  QCoreApplication::sendPostedEvents();
  const auto stops = sink_->Of(events::kRecordStop);
  ASSERT_EQ(stops.size(), 2u);
  for (const auto &s : stops) EXPECT_EQ(s.Value(), 2) << "StopStatus 2: the driver was shut down";
  for (int p = 1; p <= 2; ++p) {
    SF_INFO info{};
    ReadWav(dir_ / ("s" + std::to_string(p) + ".wav"), &info);
    EXPECT_EQ(info.frames, 3000 * 8) << "nothing is recorded while the input is off";
  }
}

// Ports 1 and 2 come alive in one tick, so both their reports are in one post; the handler of port 1's
// stops port 3's recording and shuts the driver down before port 2's report is delivered. Port 2 is never
// told of a line that is no longer supervised, while the end of port 3's recording still comes, and its
// handler's return of the port to monitoring answers as after the shutdown's own stops.
TEST_F(ControlTest, AfterTheShutdownOnlyTheEndsOfRecordingsAreDelivered) {
  UseLines({Join({Silence(500), Tone(700, -20, 5000)}), Join({Silence(500), Tone(900, -20, 5000)}),
            Tone(1100, -20, 10000)});
  ASSERT_EQ(Start(), kOk);
  for (int p = 1; p <= 3; ++p) ASSERT_EQ(Code(dispid::kEnableInputBuffer, {I2(p), I2(0)}), kOk);
  for (int p = 1; p <= 2; ++p) ASSERT_EQ(Code(dispid::kEnableSilenceDetection, {I2(p), I4(10), I2(10)}), kOk);
  ASSERT_EQ(Code(dispid::kRecordFile, {I2(3), Str((dir_ / "r3.wav").string()), Str("")}), kOk);
  clock_->Advance(200);
  sink_->fired.clear();

  std::vector<std::string> log;
  // The handler logs each event and the code each call made from it returns, so the one list
  // checks both the order of delivery and the answers.
  sink_->onEvent = [&](const Fired &f) {
    if (f.id == events::kSilenceDetected) {
      log.push_back("audio on " + std::to_string(f.Port()));
      if (f.Port() == 1) {
        log.push_back("stop 3: " + std::to_string(Code(dispid::kStopRecordFile, {I2(3)})));
        log.push_back("shutdown: " + std::to_string(Code(dispid::kShutdownQuorvel)));
      }
    } else if (f.id == events::kRecordStop) {
      log.push_back("stopped " + std::to_string(f.Port()) + " with " + std::to_string(f.Value()));
      log.push_back("monitoring " + std::to_string(f.Port()) + ": " +
                    std::to_string(Code(dispid::kEnableSilenceDetection, {I2(f.Port()), I4(10), I2(10)})));
    }
  };
  clock_->Advance(1000);
  QCoreApplication::sendPostedEvents();
  // Port 3 stops with status 0 and not the 2 of a shutdown, because its stop was asked for first.
  // Its handler can still arm the port and gets 0, although the driver is down by then, and the
  // missing "audio on 2" shows that port 2's waiting report was dropped.
  EXPECT_EQ(log, (std::vector<std::string>{"audio on 1", "stop 3: 0", "shutdown: 0", "stopped 3 with 0",
                                           "monitoring 3: 0"}));
  sink_->onEvent = nullptr;
  EXPECT_EQ(Code(dispid::kEnableSilenceDetection, {I2(3), I4(10), I2(10)}), kNotStarted)
      << "outside its stop's handler a port of a stopped driver answers as before";
}

TEST_F(ControlTest, EventsOfADestroyedControlAreDropped) {
  UseLines({Tone(700, -20, 60000)});
  ASSERT_EQ(Start(), kOk);
  ASSERT_EQ(Code(dispid::kEnableInputBuffer, {I2(1), I2(0)}), kOk);
  ASSERT_EQ(Code(dispid::kRecordFile, {I2(1), Str((dir_ / "d.wav").string()), Str("")}), kOk);
  clock_->Advance(1500);
  // Counted before the stop, so the events up to here are left out and the queued OnRecordStop
  // would show as one more.
  const std::size_t before = sink_->fired.size();
  ASSERT_EQ(Code(dispid::kStopRecordFile, {I2(1)}), kOk);  // OnRecordStop is queued
  // The connection point is let go as well as the control, so that no reference held by the test
  // keeps the control alive while the queue is run.
  point_.Reset();
  control_.Reset();  // the host lets go of the control before the loop runs
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(sink_->fired.size(), before);
  SF_INFO info{};
  ReadWav(dir_ / "d.wav", &info);
  EXPECT_EQ(info.frames, 1500 * 8);
}

TEST_F(ControlTest, AHandlerMayReleaseTheControlFromInsideAnEvent) {
  UseLines({Tone(700, -20, 60000)});
  ASSERT_EQ(Start(), kOk);
  ASSERT_EQ(Code(dispid::kEnableInputBuffer, {I2(1), I2(0)}), kOk);
  ASSERT_EQ(Code(dispid::kRecordFile, {I2(1), Str((dir_ / "h.wav").string()), Str("")}), kOk);
  int seen = 0;
  sink_->onEvent = [&](const Fired &f) {
    ++seen;
    // The control loses the test's references while it is still in the middle of delivering this
    // very event, so it must be able to finish the delivery afterwards. The 3 s of clock time that
    // remain must raise nothing more.
    if (f.id == events::kRecording && f.Value() == 2) {  // the host closes its window
      point_->Unadvise(cookie_);
      point_.Reset();
      control_.Reset();
    }
  };
  clock_->Advance(5000);
  EXPECT_FALSE(control_);
  EXPECT_EQ(seen, 3) << "OnRecordStart, OnRecording 1 and 2, then nothing";
  SF_INFO info{};
  ReadWav(dir_ / "h.wav", &info);
  EXPECT_EQ(info.frames, 2000 * 8) << "the control's end closed the recording properly";
}

TEST_F(ControlTest, CallProgressComesFromTheSignatureFolders) {
  UseLines({Silence(1000), Silence(1000)});
  const auto sigs = dir_ / "sigs";
  std::filesystem::create_directories(sigs);
  // Neither line is valid, so the error is expected to name the file and its first line.
  std::ofstream(sigs / "broken.cfg") << "this is not\na signature file\n";
  // The folder is a property, set here before the driver starts.
  ASSERT_EQ(Invoke(dispid::kStockSigPath, {Str(sigs.string())}, nullptr, com::DISPATCH_PROPERTYPUT),
            com::S_OK);
  ASSERT_EQ(Start(), kOk);

  // Enabling needs a signature set created on the port first, and destroying the set takes that
  // away again: the same call answers kNoCallProgress before the creation and after the
  // destruction. In between, modes 1 and 4 are taken and 2 is refused.
  EXPECT_EQ(Code(dispid::kEnableCallProgress, {I2(1), I2(1)}), kNoCallProgress);
  EXPECT_EQ(Code(dispid::kCreateCallProgress, {I2(1), Str("cp_default.cfg")}), kOk) << "the built-in set";
  EXPECT_EQ(Code(dispid::kEnableCallProgress, {I2(1), I2(1)}), kOk);
  EXPECT_EQ(Code(dispid::kEnableCallProgress, {I2(1), I2(4)}), kOk);
  EXPECT_EQ(Code(dispid::kEnableCallProgress, {I2(1), I2(2)}), kBadArgument);
  EXPECT_EQ(Code(dispid::kDisableCallProgress, {I2(1)}), kOk);
  EXPECT_EQ(Code(dispid::kDestroyCallProgress, {I2(1)}), kOk);
  EXPECT_EQ(Code(dispid::kEnableCallProgress, {I2(1), I2(1)}), kNoCallProgress);

  EXPECT_EQ(Code(dispid::kCreateCallProgress, {I2(2), Str("broken.cfg")}), kSignatureError);
  const std::string text = ErrorText(kSignatureError);
  EXPECT_NE(text.find("broken.cfg"), std::string::npos) << text;
  EXPECT_NE(text.find("1"), std::string::npos) << text;
  EXPECT_EQ(Code(dispid::kCreateCallProgress, {I2(2), Str("absent.cfg")}), kSignatureError);
  EXPECT_NE(ErrorText(kSignatureError).find("absent.cfg"), std::string::npos);
  // This path leads back to a file that exists, yet the answer is kBadArgument and not the
  // kSignatureError of a broken or absent file: a name that leaves the folder is refused as an
  // argument.
  EXPECT_EQ(Code(dispid::kCreateCallProgress, {I2(2), Str("../sigs/broken.cfg")}), kBadArgument);
  EXPECT_EQ(Code(dispid::kCreateCallProgress, {I2(2), Str("")}), kBadArgument);

  // A signature file in the folder is taken before the built-in set.
  std::ofstream(sigs / "cp_default.cfg") << "[broken\n";
  // The same name gave kOk on port 1 while the folder had no such file. The error now shows that
  // the file is looked up at the call, as it was written after the start, and that a broken file
  // does not fall back to the built-in set.
  EXPECT_EQ(Code(dispid::kCreateCallProgress, {I2(2), Str("cp_default.cfg")}), kSignatureError);
}

}  // namespace
}  // namespace quorvel
