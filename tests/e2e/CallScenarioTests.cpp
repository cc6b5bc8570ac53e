// The record of calls through the real window and the real board on the test clock: each scenario of the
// line simulator gives the calls the line carried, with their outcomes and their recordings, as the facts
// the catalogue link hands on.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "catalogue/CallFacts.h"
#include "platform/quorvel/sim/LineSimulator.h"
#include "platform/quorvel/sim/Scenario.h"
#include "platform/shell/Shell.h"
#include "platform/vcl/Forms.h"
#include "recorder/CatalogueLink.h"
#include "recorder/MainWindow.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WindowTestSupport.h"

namespace {

namespace fs = std::filesystem;
using catalogue::CallFact;
using catalogue::Direction;
using catalogue::Outcome;
using catalogue::RecordingStatus;
using Kind = catalogue::CallFact::Kind;

// A call as its facts tell it, in a form a table can spell out.
struct Call {
  Direction direction = Direction::Unknown;
  Outcome outcome = Outcome::InProgress;
  int rings = 0;
  std::string callerId;
  std::string dialled;  // the numbers dialled, separated by blanks
  int kept = 0;         // recordings kept
  bool operator==(const Call &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Call &c) {
  return out << "{direction " << static_cast<int>(c.direction) << ", outcome " << static_cast<int>(c.outcome)
             << ", rings " << c.rings << ", callerId '" << c.callerId << "', dialled '" << c.dialled
             << "', kept " << c.kept << "}";
}

class CallScenarioTest : public testsupport::WindowTestBase {
 protected:
  void SetUp() override {
    recordings_ = shell::ExecutableFolder() / "Gravacoes";
    fs::remove_all(recordings_);
    WindowTestBase::SetUp();
    catalogue::CatalogueWriter::Options o;
    o.recordingsFolder = recordings_.string();
    o.recorderId = "gravador-teste";
    o.recoverAtStart = false;
    link_ = std::make_unique<LigacaoAoCatalogo>(o);
    link_->DefineNotas([this](const CallFact &f) { facts_.push_back(f); });
  }

  void TearDown() override {
    if (Form1) {
      if (Form1->qvel->DriverEnabled()) Form1->btnShutDownQuorvel->Click();
      delete Form1;
      Form1 = nullptr;
    }
    link_.reset();
    unsetenv("QUORVEL_CONFIG");
    WindowTestBase::TearDown();
    fs::remove_all(recordings_);
  }

  // One port replaying a capture of the scenario, rendered by the line simulator.
  void CaptureBoard(const std::string &scenario) {
    std::string error;
    auto parsed = quorvel::sim::ParseScenario(scenario, &error);
    ASSERT_TRUE(parsed) << error;
    quorvel::sim::LineSimulator sim(*parsed, 7);
    const fs::path file = work_.Path() / "linha.wav";
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *out = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    std::vector<std::int16_t> frame(80);
    while (!sim.Ended()) {
      sim.Render(frame);
      sf_write_short(out, frame.data(), static_cast<sf_count_t>(frame.size()));
    }
    sf_close(out);
    std::ofstream(work_.Path() / "quorvel.conf")
        << "[board]\nports = 1\n[port 1]\nsource = wav\nfile = " << file.string() << "\n";
    setenv("QUORVEL_CONFIG", (work_.Path() / "quorvel.conf").c_str(), 1);
  }

  // The window, "StartQuorvel", seconds of line time, "ShutdownQuorvel".
  void RunWindow(int seconds) {
    vcl::Application->CreateForm(Form1);
    Form1->Registro.Define(link_.get());
    Form1->btnStartQuorvel->Click();
    ASSERT_TRUE(Form1->qvel->DriverEnabled());
    for (int s = 0; s < seconds; ++s) Clock().Advance(1000);
    Form1->btnShutDownQuorvel->Click();
    Clock().Advance(1000);
  }

  // The calls the facts tell, in the order they began.
  std::vector<Call> Calls() const {
    std::vector<std::string> order;
    std::map<std::string, Call> calls;
    for (const CallFact &f : facts_) {
      if (f.kind == Kind::CallBegan) order.push_back(f.callId);
      Call &c = calls[f.callId];
      switch (f.kind) {
        case Kind::CallBegan:
          c.direction = f.direction;
          break;
        case Kind::Event:
          if (f.direction != Direction::Unknown) c.direction = f.direction;
          break;
        case Kind::CallerId:
          c.callerId = f.number;
          break;
        case Kind::Dialled:
          c.dialled += (c.dialled.empty() ? "" : " ") + f.number;
          break;
        case Kind::RecordingStarted:
          break;
        case Kind::RecordingStopped:
          if (f.status == RecordingStatus::Kept) ++c.kept;
          break;
        case Kind::CallEnded:
          c.outcome = f.outcome;
          c.rings = f.rings;
          break;
      }
    }
    std::vector<Call> out;
    for (const auto &id : order) out.push_back(calls.at(id));
    return out;
  }

  // What holds for the facts of any line: each call begins first and ends last, once; every recording
  // started is stopped once; the monotonic times never go back; the files kept are the folder's.
  void ExpectSoundFacts() const {
    std::map<std::string, int> begun, ended, started, stopped;
    std::vector<std::string> kept;
    std::int64_t mono = 0;
    for (const CallFact &f : facts_) {
      EXPECT_EQ(f.callId.rfind("gravador-teste:", 0), 0u) << f.callId;
      EXPECT_EQ(f.runId, facts_.front().runId);
      EXPECT_FALSE(f.runId.empty());
      EXPECT_GE(f.monoMs, mono);
      mono = f.monoMs;
      if (f.kind == Kind::CallBegan) ++begun[f.callId];
      EXPECT_EQ(begun[f.callId], 1) << "a fact before its call began, or a call begun twice";
      EXPECT_EQ(ended[f.callId], 0) << "a fact after its call ended";
      if (f.kind == Kind::CallEnded) ++ended[f.callId];
      if (f.kind == Kind::RecordingStarted) ++started[f.file];
      if (f.kind == Kind::RecordingStopped) ++stopped[f.file];
      if (f.kind == Kind::RecordingStopped && f.status == RecordingStatus::Kept) kept.push_back(f.file);
    }
    for (const auto &[id, n] : begun) EXPECT_EQ(ended[id], 1) << id << " never ended";
    EXPECT_EQ(started, stopped);
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(recordings_))
      if (e.path().extension() == ".wav") files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, files);
  }

  std::string Dump() const {
    std::ostringstream out;
    for (const CallFact &f : facts_)
      out << static_cast<int>(f.kind) << " " << f.callId.substr(f.callId.rfind(':') + 1) << " t=" << f.monoMs
          << " dir=" << static_cast<int>(f.direction) << " ev=" << static_cast<int>(f.eventKind) << " '"
          << f.detail << "' n='" << f.number << "' file=" << f.file << " part=" << f.part
          << " rec=" << f.recordedSeconds << " st=" << static_cast<int>(f.status)
          << " out=" << static_cast<int>(f.outcome) << " rings=" << f.rings << "\n";
    return out.str();
  }

  fs::path recordings_;
  const testsupport::TempFolder work_;
  std::unique_ptr<LigacaoAoCatalogo> link_;
  std::vector<CallFact> facts_;
};

TEST_F(CallScenarioTest, EachScenarioGivesTheCallsTheLineCarried) {
  struct Case {
    const char *what;
    std::string scenario;
    int seconds;
    std::vector<Call> calls;
  };
  const Direction In = Direction::Incoming, Out = Direction::Outgoing;
  const std::vector<Case> cases = {
      {"an answered incoming call",
       "at 2 incoming callerid=11987654321 rings=3 talk=40 hangup=near\nend 90\n",
       100,
       {{In, Outcome::Answered, 3, "11987654321", "", 1}}},
      {"a missed incoming call",
       "at 2 incoming callerid=4133334444 rings=5 answer=no\nend 60\n",
       70,
       {{In, Outcome::Missed, 5, "4133334444", "", 0}}},
      {"an answered outgoing call",
       "at 3 outgoing dial=5551234 ringback=2 talk=40 hangup=near\nend 80\n",
       90,
       {{Out, Outcome::Answered, 0, "", "5551234", 1}}},
      {"an unanswered outgoing call",
       "at 3 unanswered dial=5550000 ringback=5\nend 60\n",
       70,
       {{Out, Outcome::NotAnswered, 0, "", "5550000", 0}}},
      {"a busy outgoing call",
       "at 3 busy dial=5559999 tone=4\nend 40\n",
       50,
       {{Out, Outcome::Busy, 0, "", "5559999", 0}}},
      // In a call the board reports rings but no dial tone: the ring of a quick call after the hang-up
      // tells it apart, though the window's cycle made its first piece of the previous recording.
      {"a quick incoming call after a hang-up",
       "at 2 incoming callerid=11987654321 rings=2 talk=30 hangup=near\n"
       "at 36 incoming callerid=4133334444 rings=4 answer=no\nend 90\n",
       100,
       {{In, Outcome::Answered, 2, "11987654321", "", 1}, {In, Outcome::Missed, 4, "4133334444", "", 0}}},
      // A quick outgoing call after the hang-up: nothing on the line tells it from a further number dialled
      // in the call, and the window's cycle keeps its ringback as the call's next part.
      {"a quick outgoing call joined to the previous recording",
       "at 2 outgoing dial=5551234 ringback=2 talk=30 hangup=near\nat 36 unanswered dial=5550000 ringback=3\n"
       "end 90\n",
       100,
       {{Out, Outcome::Answered, 0, "", "5551234 5550000", 2}}},
      // The shutdown closes the recording of a call in progress: the call ends with it, and it was talk.
      {"a call in progress at the shutdown",
       "at 2 incoming callerid=11987654321 rings=2 talk=200\nend 240\n",
       60,
       {{In, Outcome::Answered, 2, "11987654321", "", 1}}},
      {"a fax call",
       "at 2 fax incoming rings=2 duration=20\nend 60\n",
       70,
       {{In, Outcome::Fax, 2, "", "", 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    facts_.clear();
    CaptureBoard(c.scenario);
    RunWindow(c.seconds);
    EXPECT_EQ(Calls(), c.calls) << Dump();
    ExpectSoundFacts();
  }
}

}  // namespace
