// End to end: the real window and the real board on the test clock. Line audio goes in (simulated lines
// and line captures), log lines and recordings on disk come out.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QAbstractButton>
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numbers>

#include "platform/quorvel/sim/LineSimulator.h"
#include "platform/quorvel/sim/Scenario.h"
#include "platform/shell/Shell.h"
#include "platform/timing/Clock.h"
#include "platform/vcl/Forms.h"
#include "recorder/Channels.h"
#include "recorder/MainWindow.h"
#include "tests/support/ScenarioAudio.h"
#include "tests/support/Wav.h"
#include "tests/support/WindowTestSupport.h"

namespace {

namespace fs = std::filesystem;
using vcl::Application;

// Seconds of audio in a recording, or -1 when it does not open as a sound file.
double SecondsOf(const fs::path &file) {
  SF_INFO info{};
  SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
  if (!f) return -1;
  sf_close(f);
  return info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : -1;
}

class EndToEndTest : public testsupport::WindowTestBase {
 protected:
  void SetUp() override {
    work_ = fs::path(TESTS_OUTPUT_DIR) /
            ("work_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(work_);
    fs::create_directories(work_);
    recordings_ = shell::ExecutableFolder() / "Gravacoes";
    fs::remove_all(recordings_);
    WindowTestBase::SetUp();
  }

  void TearDown() override {
    if (Form1) {
      if (Form1->qvel->DriverEnabled()) Form1->btnShutDownQuorvel->Click();
      delete Form1;
      Form1 = nullptr;
    }
    unsetenv("QUORVEL_CONFIG");
    WindowTestBase::TearDown();
  }

  // The board's configuration for this test; "" leaves the built-in board.
  void Board(const std::string &config) {
    const fs::path file = work_ / "quorvel.conf";
    std::ofstream(file) << config;
    setenv("QUORVEL_CONFIG", file.c_str(), 1);
  }
  fs::path WriteFile(const std::string &name, const std::string &text) {
    const fs::path file = work_ / name;
    std::ofstream(file) << text;
    return file;
  }
  // What a real line does to the audio of a capture: `impair` changes its samples, knowing what played.
  using Impairment =
      std::function<void(std::vector<std::int16_t> &, const std::vector<quorvel::sim::TruthSegment> &)>;

  // A line capture of a scenario, made by the line simulator, as a user's WAV file would be.
  fs::path Capture(const std::string &name, const std::string &scenario, std::uint32_t seed = 7,
                   const Impairment &impair = {}) {
    std::string error;
    auto rendered = testsupport::RenderScenario(scenario, seed, &error);
    if (!rendered) {
      ADD_FAILURE() << error;
      return {};
    }
    const fs::path file = work_ / name;
    if (impair) impair(rendered->audio, rendered->truth);
    testsupport::WriteWav(file, rendered->audio);
    return file;
  }

  void OpenWindow() {
    Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
  }
  void Start() {
    Form1->btnStartQuorvel->Click();
    ASSERT_TRUE(Form1->qvel->DriverEnabled()) << Log();
  }
  // A whole session as a user has it: the window, "StartQuorvel", seconds of line time, "ShutdownQuorvel".
  void Session(int seconds) {
    OpenWindow();
    Start();
    Run(seconds);
    Shutdown();
  }

  // The shutdown, and the events it leaves for the window (the recordings it ended).
  void Shutdown() {
    Form1->btnShutDownQuorvel->Click();
    Run(1);
  }
  // Runs the board and the window for a while of line time.
  void Run(int seconds) {
    for (int s = 0; s < seconds; ++s) Clock().Advance(1000);
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (int i = 0; i < Form1->memStatus->Lines->Count(); ++i)
      out.push_back(Form1->memStatus->Lines->Strings(i));
    return out;
  }
  std::string Log() const {
    std::string all;
    for (const auto &l : Lines()) all += l + "\n";
    return all;
  }
  // The log lines of a port, without their time.
  std::vector<std::string> PortLines(int port) const {
    std::vector<std::string> out;
    const std::string tag = "> - (Porta " + std::to_string(port) + ") - ";
    for (const auto &l : Lines()) {
      const auto at = l.find(tag);
      if (at != std::string::npos) out.push_back(l.substr(at + tag.size()));
    }
    return out;
  }
  int Count(int port, const std::string &text) const {
    const auto lines = PortLines(port);
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
  }
  std::vector<fs::path> Recordings() const {
    std::vector<fs::path> files;
    if (fs::exists(recordings_)) {
      for (const auto &e : fs::directory_iterator(recordings_)) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  // Every kept file is a valid WAV; returns their lengths in seconds.
  std::vector<double> KeptLengths() const {
    std::vector<double> lengths;
    for (const auto &f : Recordings()) {
      const double s = SecondsOf(f);
      EXPECT_GE(s, 0) << f << " is not a valid sound file";
      lengths.push_back(s);
    }
    return lengths;
  }

  fs::path work_;
  fs::path recordings_;
};

TEST_F(EndToEndTest, AnAnsweredCallIsKeptWithItsLength) {
  Board("[board]\nports = 1\n[port 1]\nsource = simulator\nscenario = " +
        WriteFile("chamada.txt", "at 3 outgoing dial=5551234 ringback=2 talk=40 hangup=near\nend 80\n")
            .string() +
        "\nseed = 3\n");
  Session(90);
  const auto lengths = KeptLengths();
  ASSERT_EQ(lengths.size(), 1u) << Log();
  // The log implies the length: one " Gravando...." a second of the kept recording, and its last one is the
  // length the recorder compared with the minimum.
  EXPECT_GE(lengths[0], 40.0);
  EXPECT_LE(lengths[0], 75.0);
  EXPECT_EQ(Count(1, "DialToneDetected"), 1) << Log();
  EXPECT_EQ(Count(1, "AnswerDetected"), 1) << Log();
  EXPECT_EQ(Count(1, "Numero Discado: 5551234"), 1) << Log();
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(EndToEndTest, UnansweredAndShortCallsAreDeleted) {
  Board("[board]\nports = 2\n[port 1]\nsource = simulator\nscenario = " +
        WriteFile("p1.txt", "at 3 unanswered dial=5550000 ringback=5\nend 60\n").string() +
        "\n[port 2]\nsource = simulator\nscenario = " +
        WriteFile("p2.txt", "at 3 outgoing dial=5550001 ringback=2 talk=5 hangup=near\nend 60\n").string() +
        "\n");
  OpenWindow();
  // The answered call on port 2 lasts about 20 s with its trailing silence: a minimum of 30 s deletes it.
  Form1->txtTempoMinimoGravacao->Text = "30";
  Start();
  Run(70);
  Shutdown();
  EXPECT_TRUE(Recordings().empty()) << Log();
  EXPECT_GE(Count(1, "Parou gravação"), 1) << Log();
  EXPECT_GE(Count(2, "AnswerDetected"), 1) << Log();
}

TEST_F(EndToEndTest, ARingDuringAnAnsweredCallSplitsTheRecording) {
  // An answered outgoing call, then a new incoming call rings on the line while the recording runs.
  Board("[board]\nports = 1\n[port 1]\nsource = wav\nfile = " +
        Capture("linha.wav",
                "at 2 outgoing dial=5551234 ringback=3 talk=30 hangup=near\n"
                "at 38 incoming rings=2 talk=30 hangup=near\nend 90\n")
            .string() +
        "\n");
  Session(100);
  EXPECT_GE(Count(1, "Ring..."), 2) << Log();
  const auto lengths = KeptLengths();
  EXPECT_GE(lengths.size(), 2u) << Log();
}

TEST_F(EndToEndTest, CallerIdAndAFurtherNumberSplitTheRecording) {
  Board("[board]\nports = 1\n[port 1]\nsource = wav\nfile = " +
        Capture("bina.wav",
                "at 2 incoming callerid=11987654321 rings=3 talk=60 second=5552222@20 hangup=near\nend 90\n")
            .string() +
        "\n");
  Session(100);
  EXPECT_EQ(Count(1, "BINA: 11987654321"), 1) << Log();
  EXPECT_EQ(Count(1, "Numero Discado: 5552222"), 1) << Log();
  EXPECT_EQ(Count(1, "Digito: A"), 1) << Log();
  EXPECT_EQ(Count(1, "Digito: 5"), 4) << Log();
  const auto lengths = KeptLengths();
  EXPECT_EQ(lengths.size(), 2u) << Log();
}

TEST_F(EndToEndTest, SeveralPortsRecordAtOnce) {
  std::string config = "[board]\nports = 3\n";
  for (int p = 1; p <= 3; ++p) {
    config += "[port " + std::to_string(p) + "]\nsource = simulator\nscenario = " +
              WriteFile("p" + std::to_string(p) + ".txt", "at " + std::to_string(2 + p) +
                                                              " outgoing dial=555000" + std::to_string(p) +
                                                              " ringback=2 talk=30 hangup=near\nend 70\n")
                  .string() +
              "\nseed = " + std::to_string(10 + p) + "\n";
  }
  Board(config);
  Session(80);
  const auto lengths = KeptLengths();
  ASSERT_EQ(lengths.size(), 3u) << Log();
  for (double s : lengths) EXPECT_GE(s, 30.0);
}

// "ShutdownQuorvel" in the middle of two answered calls: the board ends both recordings, and the window
// handles their OnRecordStop as after any stop, without a failure, keeping both files whole.
TEST_F(EndToEndTest, AShutdownDuringCallsKeepsTheirRecordingsWithoutAFailure) {
  std::string config = "[board]\nports = 2\n";
  for (int p = 1; p <= 2; ++p) {
    config += "[port " + std::to_string(p) + "]\nsource = simulator\nscenario = " +
              WriteFile("p" + std::to_string(p) + ".txt", "at 3 outgoing dial=555000" + std::to_string(p) +
                                                              " ringback=2 talk=200 hangup=near\n")
                  .string() +
              "\nseed = " + std::to_string(20 + p) + "\n";
  }
  Board(config);
  OpenWindow();
  Start();
  Run(60);
  ASSERT_TRUE(Form1->qvel->IsRecording(1) && Form1->qvel->IsRecording(2)) << Log();
  const int before = Form1->memStatus->Lines->Count();
  Shutdown();

  // Whole lines, from the click on: the shutdown's own line, then one stop per recording port.
  std::vector<std::string> after;
  const auto lines = Lines();
  for (std::size_t i = static_cast<std::size_t>(before); i < lines.size(); ++i) {
    const auto at = lines[i].find("> - ");
    ASSERT_EQ(lines[i].front(), '<') << lines[i];
    ASSERT_NE(at, std::string::npos) << lines[i];
    after.push_back(lines[i].substr(at + 4));
  }
  EXPECT_EQ(after, (std::vector<std::string>{"Quorvel Finalizada com sucesso", "(Porta 1) - Parou gravação",
                                             "(Porta 2) - Parou gravação"}))
      << Log();

  const auto lengths = KeptLengths();
  ASSERT_EQ(lengths.size(), 2u) << Log();
  for (double s : lengths) EXPECT_GE(s, 40.0);
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(EndToEndTest, TheBuiltInBoardRecordsItsDemoTraffic) {
  OpenWindow();
  Form1->Show();
  Start();
  EXPECT_EQ(Form1->qvel->GetPortCount(), 4);
  Run(240);
  Form1->Screenshot((fs::path(TESTS_OUTPUT_DIR) / "janela_com_trafego.png").string());
  Shutdown();
  EXPECT_FALSE(Form1->qvel->DriverEnabled());
  EXPECT_FALSE(KeptLengths().empty()) << Log();
  for (double s : KeptLengths()) EXPECT_GE(s, 11.0);  // nothing shorter than the minimum stays
  EXPECT_NE(Log().find("> - Quorvel Finalizada com sucesso\n"), std::string::npos);
  EXPECT_TRUE(dialogs.empty());
}

// Real lines cut tones short for a moment (a noisy line, a cordless handset, a lost packet): a 10 ms
// drop-out in the middle of every key press, of the caller id and of the number dialled during the call,
// changes neither.
TEST_F(EndToEndTest, DropOutsInsideTheKeyPressesLeaveTheCallerIdAndTheDialledNumber) {
  const auto dropOuts = [](std::vector<std::int16_t> &samples, const auto &truth) {
    for (const auto &segment : truth) {
      if (segment.kind != "dtmf") continue;
      const auto from = static_cast<std::size_t>((segment.startMs + segment.endMs) / 2 - 5) * 8;
      std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(from), 80, std::int16_t{0});
    }
  };
  Board("[board]\nports = 1\n[port 1]\nsource = wav\nfile = " +
        Capture("bina_cortes.wav",
                "at 2 incoming callerid=11987654321 rings=3 talk=60 second=5552222@20 hangup=near\nend 90\n",
                7, dropOuts)
            .string() +
        "\n");
  Session(100);
  EXPECT_EQ(Count(1, "BINA: 11987654321"), 1) << Log();
  EXPECT_EQ(Count(1, "Numero Discado: 5552222"), 1) << Log();
  EXPECT_EQ(Count(1, "Digito: A"), 1) << Log();
  EXPECT_EQ(Count(1, "Digito: 1"), 3) << Log();
  EXPECT_EQ(Count(1, "Digito: 2"), 5) << Log();
  EXPECT_EQ(Count(1, "Digito: 5"), 4) << Log();
}

// Mains hum from a ground loop, 50 Hz with its harmonics at -25 dBm0, coming and going every 3 s all along
// the line, and one incoming call: one "Ring..." per burst of the call's ring, and nothing more.
TEST_F(EndToEndTest, IntermittentMainsHumRingsOnlyWithTheCallsRing) {
  const auto hum = [](std::vector<std::int16_t> &samples, const auto &) {
    const double peak = 32767.0 / 1.43549 * std::pow(10.0, -25.0 / 20.0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double t = static_cast<double>(i) / 8000.0;
      if (std::fmod(t, 6.0) >= 3.0) continue;  // 3 s on, 3 s off
      const double w = 2.0 * std::numbers::pi * 50.0 * t;
      const double v = samples[i] + peak * (std::sin(w) + 0.5 * std::sin(2 * w) + 0.3 * std::sin(3 * w));
      samples[i] = static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    }
  };
  Board("[board]\nports = 1\n[port 1]\nsource = wav\nfile = " +
        Capture("zumbido.wav", "at 10 incoming rings=3 talk=30 hangup=near\nend 70\n", 7, hum).string() +
        "\n");
  Session(80);
  EXPECT_EQ(Count(1, "Ring..."), 3) << Log();
  EXPECT_EQ(Count(1, " Ligação Entrante"), 3) << Log();
}

}  // namespace
