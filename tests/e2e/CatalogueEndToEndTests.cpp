// The catalogue end to end: the real window and the real board on the test clock, with the recorder's
// register handing kept recordings to the catalogue's writer. Line captures made by the line simulator go
// in; the rows must match the simulator's ground truth and the files the recorder kept, and the facts the
// link hands on must give the calls the line carried, with their outcomes and recordings.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "catalogue/CallFacts.h"
#include "catalogue/Catalogue.h"
#include "catalogue/Journal.h"
#include "platform/quorvel/sim/LineSimulator.h"
#include "platform/quorvel/sim/Scenario.h"
#include "platform/quorvel/sim/SipTraffic.h"
#include "platform/shell/Shell.h"
#include "platform/timing/Clock.h"
#include "platform/vcl/Forms.h"
#include "recorder/CatalogueLink.h"
#include "recorder/Channels.h"
#include "recorder/MainWindow.h"
#include "tests/support/ListenerSignals.h"
#include "tests/support/ScenarioAudio.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wav.h"
#include "tests/support/WindowTestSupport.h"

namespace {

namespace fs = std::filesystem;
using catalogue::CallFact;
using catalogue::Direction;

// A kept recording with its call's facts, its events timed from the recording's start (negative before it).
struct CallRecord {
  std::string recorderId, callId, callerId, dialledNumber, filePath, fileFormat, sha256;
  int part = 0, port = 0, answerType = -1;
  Direction direction = Direction::Unknown;
  bool answered = false, missing = false;
  std::int64_t startMs = 0, endMs = 0, recordedMs = 0, fileSize = 0;
  std::vector<catalogue::CallEvent> events;
  bool operator==(const CallRecord &) const = default;
};

// The kept recordings of the calls (a missing file was kept too), one row each.
std::vector<CallRecord> Flat(const std::vector<catalogue::CallRecord> &calls) {
  std::vector<CallRecord> rows;
  for (const auto &c : calls)
    for (const auto &r : c.recordings) {
      if (r.status != catalogue::RecordingStatus::Kept && r.status != catalogue::RecordingStatus::Missing)
        continue;
      CallRecord row{c.recorderId,
                     c.callId,
                     c.callerId,
                     c.dialledNumber,
                     r.filePath,
                     r.fileFormat,
                     r.sha256,
                     r.part,
                     c.port,
                     c.answerType,
                     c.direction,
                     c.outcome == catalogue::Outcome::Answered,
                     r.status == catalogue::RecordingStatus::Missing,
                     r.startMs,
                     r.endMs,
                     r.recordedMs,
                     r.fileSize,
                     c.events};
      for (auto &e : row.events) e.offsetMs += c.startMs - r.startMs;
      rows.push_back(std::move(row));
    }
  return rows;
}

// The call a recording belongs to, without its part (the window gives each kept recording as a call).
std::string CallOf(const std::string &callId) {
  return callId.substr(0, callId.rfind(':'));
}
using catalogue::EventKind;
using catalogue::Outcome;
using catalogue::RecordingStatus;
using quorvel::sim::TruthSegment;
using testsupport::ReadAll;

std::int64_t Ms(timing::Clock::WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

class CatalogueEndToEndTest : public testsupport::WindowTestBase {
 protected:
  void SetUp() override {
    recordings_ = shell::ExecutableFolder() / "Gravacoes";
    fs::remove_all(recordings_);
    WindowTestBase::SetUp();
    catalogue::CatalogueWriter::Options o;
    o.recordingsFolder = recordings_.string();
    o.recorderId = "gravador-teste";
    o.retry = std::chrono::milliseconds(50);
    o.log = [this](const std::string &line) { catalogueLog_.push_back(line); };
    link_ = std::make_unique<LigacaoAoCatalogo>(o);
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

  // One port replaying a capture of the scenario, rendered by the line simulator; keeps its ground truth.
  void CaptureBoard(const std::string &scenario) {
    std::string error;
    auto rendered = testsupport::RenderScenario(scenario, 7, &error);
    ASSERT_TRUE(rendered) << error;
    const fs::path file = work_ / "linha.wav";
    testsupport::WriteWav(file, rendered->audio);
    truth_ = std::move(rendered->truth);
    std::ofstream(work_ / "quorvel.conf")
        << "[board]\nports = 1\n[port 1]\nsource = wav\nfile = " << file.string() << "\n";
    setenv("QUORVEL_CONFIG", (work_ / "quorvel.conf").c_str(), 1);
  }

  // One port following the SIP phone 1001 in a capture of the call.
  void SipBoard(const quorvel::sim::SipCallPlan &call) {
    std::string error;
    ASSERT_TRUE(quorvel::sim::WritePcap(work_ / "calls.pcap", quorvel::sim::RenderSipCall(call), &error))
        << error;
    std::ofstream(work_ / "quorvel.conf")
        << "[board]\nports = 1\n[port 1]\nsource = sip\npcap = calls.pcap\nextension = 1001\n";
    setenv("QUORVEL_CONFIG", (work_ / "quorvel.conf").c_str(), 1);
  }

  // The window, "StartQuorvel", seconds of line time, "ShutdownQuorvel"; returns the window's log.
  std::vector<std::string> RunWindow(int seconds, const std::string &minimum = "") {
    vcl::Application->CreateForm(Form1);
    Form1->Registro.Define(link_.get());
    if (!minimum.empty()) Form1->txtTempoMinimoGravacao->Text = minimum;
    wallStart_ = Ms(Clock().WallNow());
    Form1->btnStartQuorvel->Click();
    EXPECT_TRUE(Form1->qvel->DriverEnabled());
    for (int s = 0; s < seconds; ++s) Clock().Advance(1000);
    Form1->btnShutDownQuorvel->Click();
    Clock().Advance(1000);
    std::vector<std::string> lines;
    for (int i = 0; i < Form1->memStatus->Lines->Count(); ++i)
      lines.push_back(Form1->memStatus->Lines->Strings(i));
    return lines;
  }

  // A session (see RunWindow); then the rows, oldest first.
  std::vector<CallRecord> Session(int seconds, const std::string &minimum = "") {
    log_ = RunWindow(seconds, minimum);
    EXPECT_TRUE(link_->Writer().WaitStored(std::chrono::seconds(20)));
    if (!fs::exists(recordings_ / catalogue::kSqliteCatalogueName)) return {};
    auto store = catalogue::OpenCatalogue({recordings_.string(), ""});
    catalogue::SearchQuery q;
    q.newestFirst = false;
    return Flat(store->Search(q).rows);
  }

  std::vector<std::string> KeptFiles() const {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(recordings_, ec))
      if (e.path().extension() == ".wav") files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
  }
  std::vector<TruthSegment> Truth(const std::string &kind) const {
    std::vector<TruthSegment> out;
    for (const auto &s : truth_)
      if (s.kind == kind) out.push_back(s);
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.startMs < b.startMs; });
    return out;
  }
  // A row matches its file: name, size, digest, format and length.
  void ExpectFileFacts(const CallRecord &r) const {
    const fs::path file = recordings_ / r.filePath;
    ASSERT_TRUE(fs::exists(file)) << r.filePath;
    EXPECT_EQ(r.fileSize, static_cast<std::int64_t>(fs::file_size(file)));
    EXPECT_EQ(r.sha256, catalogue::Sha256OfFile(file.string()));
    EXPECT_EQ(r.fileFormat, "pcm16");
    SF_INFO info{};
    SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(r.recordedMs, info.frames * 1000 / info.samplerate);
    EXPECT_NEAR(static_cast<double>(r.endMs - r.startMs), static_cast<double>(r.recordedMs), 1500);
    EXPECT_EQ(r.recorderId, "gravador-teste");
    EXPECT_FALSE(r.missing);
  }
  std::vector<std::string> Names(const std::vector<CallRecord> &rows) const {
    std::vector<std::string> names;
    for (const auto &r : rows) names.push_back(r.filePath);
    std::sort(names.begin(), names.end());
    return names;
  }
  static int Count(const CallRecord &r, EventKind kind) {
    return static_cast<int>(
        std::count_if(r.events.begin(), r.events.end(), [&](const auto &e) { return e.kind == kind; }));
  }

  const testsupport::TempFolder workFolder_;
  const fs::path &work_ = workFolder_.Path();
  fs::path recordings_;
  std::vector<TruthSegment> truth_;
  std::int64_t wallStart_ = 0;
  std::vector<std::string> catalogueLog_;
  std::vector<std::string> log_;  // the window's, of the latest session
  std::unique_ptr<LigacaoAoCatalogo> link_;
};

TEST_F(CatalogueEndToEndTest, AnIncomingCallWithCallerIdGivesOneRowThatMatchesTheLine) {
  CaptureBoard("at 2 incoming callerid=11987654321 rings=3 talk=40 hangup=near\nend 90\n");
  const auto rows = Session(100);
  ASSERT_EQ(rows.size(), 1u) << testing::PrintToString(KeptFiles());
  EXPECT_EQ(Names(rows), KeptFiles());
  const CallRecord &r = rows[0];
  ExpectFileFacts(r);
  EXPECT_EQ(r.callerId, "11987654321");
  EXPECT_EQ(r.dialledNumber, "");
  EXPECT_EQ(r.direction, Direction::Incoming);
  EXPECT_TRUE(r.answered);
  EXPECT_EQ(r.port, 1);
  // The audio before the first ring and each ring split the recording: the three pieces before the talk were
  // deleted, and the talk is the call's fourth recording.
  EXPECT_EQ(r.part, 4);

  // The recording holds the whole conversation and ends within the silence time after it.
  const auto talk = Truth("talk");
  ASSERT_EQ(talk.size(), 1u);
  EXPECT_LE(r.startMs, wallStart_ + talk[0].startMs + 1000);
  EXPECT_GE(r.endMs, wallStart_ + talk[0].endMs);
  EXPECT_LE(r.endMs, wallStart_ + talk[0].endMs + 8000 + 2000);
  // Its events are the line's: the rings (before the recording began: negative times), each at its time.
  const auto rings = Truth("ring");
  ASSERT_EQ(Count(r, EventKind::Ring), static_cast<int>(rings.size()));
  std::size_t i = 0;
  for (const auto &e : r.events) {
    if (e.kind != EventKind::Ring) continue;
    EXPECT_NEAR(static_cast<double>(r.startMs + e.offsetMs),
                static_cast<double>(wallStart_ + rings[i].startMs), 1500)
        << "ring " << i;
    ++i;
  }
  EXPECT_EQ(r.answerType, -1);  // no answer detection is armed on an incoming call
  std::string digits;
  for (const auto &e : r.events)
    if (e.kind == EventKind::Digit) digits += e.detail;
  EXPECT_EQ(digits, "A11987654321C");
}

TEST_F(CatalogueEndToEndTest, AnOutgoingCallGivesItsDialledNumber) {
  CaptureBoard("at 3 outgoing dial=5551234 ringback=2 talk=40 hangup=near\nend 80\n");
  const auto rows = Session(90);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Names(rows), KeptFiles());
  ExpectFileFacts(rows[0]);
  EXPECT_EQ(rows[0].dialledNumber, "5551234");
  EXPECT_EQ(rows[0].callerId, "");
  EXPECT_EQ(rows[0].direction, Direction::Outgoing);
  EXPECT_TRUE(rows[0].answered);
  EXPECT_EQ(Count(rows[0], EventKind::DialTone), 1);
}

TEST_F(CatalogueEndToEndTest, DeletedRecordingsLeaveNoRow) {
  // An unanswered call, then an answered one shorter than a minimum of 30 s.
  CaptureBoard(
      "at 3 unanswered dial=5550000 ringback=5\nat 40 outgoing dial=5550001 ringback=2 talk=5 hangup=near\n"
      "end 90\n");
  const auto rows = Session(100, "30");
  EXPECT_TRUE(KeptFiles().empty());
  EXPECT_TRUE(rows.empty()) << rows.size() << " rows, first " << rows[0].filePath;
  EXPECT_TRUE(catalogueLog_.empty()) << catalogueLog_[0];
}

TEST_F(CatalogueEndToEndTest, ASplitCallGivesLinkedRows) {
  // The further number dialled during the talk splits the recording into two parts of one call.
  CaptureBoard("at 2 incoming callerid=11987654321 rings=3 talk=60 second=5552222@20 hangup=near\nend 90\n");
  const auto rows = Session(100);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Names(rows), KeptFiles());
  for (const auto &r : rows) {
    ExpectFileFacts(r);
    EXPECT_EQ(r.callerId, "11987654321");
    EXPECT_EQ(r.direction, Direction::Incoming);
    EXPECT_EQ(CallOf(r.callId), CallOf(rows[0].callId));
  }
  // Parts count every recording begun in the call (the pieces between the rings too, which are deleted).
  EXPECT_LT(rows[0].part, rows[1].part);
  EXPECT_EQ(rows[0].dialledNumber, "5552222");  // the call's number
  EXPECT_LE(rows[0].endMs, rows[1].startMs + 500);
}

}  // namespace

namespace {

TEST_F(CatalogueEndToEndTest, ARingDuringAnOutgoingCallBeginsAnotherCall) {
  // An answered outgoing call, then a new incoming call rings on the line while the recording runs.
  CaptureBoard(
      "at 2 outgoing dial=5551234 ringback=3 talk=30 hangup=near\n"
      "at 38 incoming callerid=4133334444 rings=2 talk=30 hangup=near\nend 90\n");
  const auto rows = Session(100);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(Names(rows), KeptFiles());
  const CallRecord &first = rows.front();
  const CallRecord &last = rows.back();
  EXPECT_EQ(first.direction, Direction::Outgoing);
  EXPECT_EQ(first.dialledNumber, "5551234");
  EXPECT_EQ(first.callerId, "");
  EXPECT_EQ(last.direction, Direction::Incoming);
  EXPECT_EQ(last.callerId, "4133334444");
  EXPECT_EQ(last.dialledNumber, "");
  EXPECT_NE(CallOf(first.callId), CallOf(last.callId));
}

}  // namespace

namespace {

// A catalogue that cannot be used changes nothing of the recording: the window logs the same lines and keeps
// the same files as with a sound catalogue; the catalogue gives one line of its own and loses nothing.
TEST_F(CatalogueEndToEndTest, AnUnusableCatalogueLeavesTheRecordingAsItIs) {
  const std::string scenario = "at 2 incoming callerid=11987654321 rings=3 talk=40 hangup=near\nend 90\n";
  CaptureBoard(scenario);
  const auto expectedLog = RunWindow(100);
  const auto expectedFiles = KeptFiles();
  ASSERT_EQ(expectedFiles.size(), 1u);
  ASSERT_TRUE(link_->Writer().WaitStored(std::chrono::seconds(20)));

  const fs::path db = recordings_ / catalogue::kSqliteCatalogueName;
  struct Case {
    const char *what;
    std::function<void()> spoil;  // before the session
    std::string postgresUrl;
    std::function<void(const std::string &)> line;  // checks the one catalogue line
    bool stored;                                    // in a catalogue made anew; else waiting in the journal
  };
  const auto notADatabase = [&] {
    fs::create_directories(recordings_);
    std::ofstream(db, std::ios::binary) << std::string(4096, 'x');
  };
  const auto newerSchema = [&] {
    fs::create_directories(recordings_);
    sqlite3 *h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_exec(
        h,
        "CREATE TABLE catalogue_schema (version INTEGER NOT NULL); INSERT INTO catalogue_schema VALUES (9)",
        nullptr, nullptr, nullptr);
    sqlite3_close(h);
  };
  const Case cases[] = {
      {"not a database", notADatabase, "",
       [&](const std::string &l) {
         const std::string head = "Catálogo de gravações inválido: " + db.string() +
                                  " não é um banco de dados SQLite; guardado como " + db.string() +
                                  ".danificado-";
         EXPECT_EQ(l.rfind(head, 0), 0u) << l;
       },
       true},
      {"a newer schema", newerSchema, "",
       [](const std::string &l) {
         EXPECT_EQ(l, "Catálogo de gravações com esquema versão 9, mais novo que o suportado (" +
                          std::to_string(catalogue::kSchemaVersion) + "): atualize o programa");
       },
       false},
      // Nothing listens on port 1: the server is down from the start.
      {"a PostgreSQL server that does not answer", [] {},
       "postgresql://gravador:segredo@127.0.0.1:1/gravacoes",
       [](const std::string &l) {
         const std::string head =
             "Falha ao conectar ao PostgreSQL postgresql://gravador:***@127.0.0.1:1/gravacoes: ";
         EXPECT_EQ(l.rfind(head, 0), 0u) << l;
         EXPECT_GT(l.size(), head.size()) << l;
         EXPECT_EQ(l.find("segredo"), std::string::npos) << l;
       },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    catalogue::CatalogueWriter::Options o;
    o.recordingsFolder = recordings_.string();
    o.postgresUrl = c.postgresUrl;
    o.recorderId = "gravador-teste";
    o.retry = std::chrono::milliseconds(50);
    // Written by the writer's thread, read once it has stopped.
    auto lines = std::make_shared<std::vector<std::string>>();
    o.log = [lines](const std::string &line) { lines->push_back(line); };
    link_.reset();
    link_ = std::make_unique<LigacaoAoCatalogo>(o);
    c.spoil();
    const std::string before = fs::exists(db) ? ReadAll(db) : "";
    CaptureBoard(scenario);

    EXPECT_EQ(RunWindow(100), expectedLog);
    EXPECT_EQ(KeptFiles(), expectedFiles);
    EXPECT_TRUE(link_->Writer().WaitSafe(std::chrono::milliseconds(500)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several retries: still one line
    const auto stopped = link_->Writer().Stop(std::chrono::milliseconds(1000));
    EXPECT_EQ(static_cast<bool>(stopped), c.stored)
        << stopped.waiting << " " << testing::PrintToString(*lines);
    ASSERT_EQ(lines->size(), 1u) << testing::PrintToString(*lines);
    c.line(lines->front());
    const std::string journal = ReadAll(recordings_ / catalogue::kJournalName);
    if (c.stored) {
      EXPECT_EQ(Flat(catalogue::OpenCatalogue({recordings_.string(), ""})->Search({}).rows).at(0).callerId,
                "11987654321");
      continue;
    }
    if (!before.empty()) {
      EXPECT_TRUE(ReadAll(db) == before) << "the catalogue file was changed";
    }
    // The call's facts wait in the journal for the store, whole.
    EXPECT_NE(journal.find(expectedFiles[0]), std::string::npos);
    EXPECT_NE(journal.find("11987654321"), std::string::npos);
  }
}

}  // namespace

namespace {

// The samples of a kept recording.
std::vector<std::int16_t> Samples(const fs::path &file) {
  SF_INFO info{};
  SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(f ? info.frames : 0));
  if (f) sf_read_short(f, samples.data(), info.frames), sf_close(f);
  return samples;
}

// Whether `sent`, from its first to its last non-zero sample, is in `kept` sample for sample.
bool Holds(const std::vector<std::int16_t> &kept, const std::vector<std::int16_t> &sent) {
  const auto first = std::find_if(sent.begin(), sent.end(), [](auto s) { return s != 0; });
  const auto last = std::find_if(sent.rbegin(), sent.rend(), [](auto s) { return s != 0; }).base();
  if (first >= last) return false;
  const auto at = std::search(kept.begin(), kept.end(), first, std::min(first + 160, last));
  return kept.end() - at >= last - first && std::equal(first, last, at);
}

// A SIP phone's call in a capture: the window logs and catalogues it as an analogue line's, and the kept
// file holds what the talking side sent, sample for sample.
class SipEndToEndTest : public CatalogueEndToEndTest {
 protected:
  void ExpectKeptAsSent(bool outgoing, const std::string &logged) {
    quorvel::sim::SipCallPlan call;
    call.outgoing = outgoing;
    call.number = outgoing ? "5551234" : "11987654321";
    call.ringS = outgoing ? 4 : 7;
    call.talkS = 20;
    // The talking side speaks for the whole talk; the other side is silent.
    call.peerAudio.assign(160000, 0);
    call.phoneAudio.assign(160000, 0);
    auto &talker = outgoing ? call.peerAudio : call.phoneAudio;
    talker = quorvel::test::Signal().Speech(20000, -18, 5).Samples();
    SipBoard(call);
    const auto rows = Session(60);
    ASSERT_EQ(rows.size(), 1u) << testing::PrintToString(log_);
    EXPECT_TRUE(std::any_of(log_.begin(), log_.end(), [&](const std::string &l) {
      return l.find(logged) != std::string::npos;
    })) << testing::PrintToString(log_);
    const CallRecord &r = rows[0];
    ExpectFileFacts(r);
    EXPECT_EQ(r.direction, outgoing ? Direction::Outgoing : Direction::Incoming);
    EXPECT_EQ(outgoing ? r.dialledNumber : r.callerId, call.number);
    EXPECT_EQ(outgoing ? r.callerId : r.dialledNumber, "");
    EXPECT_TRUE(r.answered);
    EXPECT_TRUE(Holds(Samples(recordings_ / r.filePath), quorvel::sim::ThroughCodec(0, talker)))
        << "the kept file does not hold the call's audio as it was sent";
  }
};

TEST_F(SipEndToEndTest, AnOutgoingSipCallIsItsDialledNumberAndTheFarEndsAudio) {
  ExpectKeptAsSent(true, "Numero Discado: 5551234");
}

TEST_F(SipEndToEndTest, AnIncomingSipCallIsItsCallerIdAndThePhonesAudio) {
  ExpectKeptAsSent(false, "BINA: 11987654321");
}

using Kind = catalogue::CallFact::Kind;

// A call as its facts tell it, in a form a table can spell out.
struct Call {
  Direction direction = Direction::Unknown;
  Outcome outcome = Outcome::InProgress;
  int rings = 0;
  std::string callerId;
  std::string dialled;  // the numbers dialled, separated by ", "
  int kept = 0;         // recordings kept
  bool operator==(const Call &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Call &c) {
  return out << "{direction " << static_cast<int>(c.direction) << ", outcome " << static_cast<int>(c.outcome)
             << ", rings " << c.rings << ", callerId '" << c.callerId << "', dialled '" << c.dialled
             << "', kept " << c.kept << "}";
}

// The record of calls: the calls the catalogue made of the facts the link noted, and those facts.
class CallScenarioTest : public CatalogueEndToEndTest {
 protected:
  void SetUp() override {
    CatalogueEndToEndTest::SetUp();
    facts_.clear();
    link_->Observa([this](const CallFact &f) { facts_.push_back(f); });
  }

  // The calls in the catalogue, oldest first.
  std::vector<Call> Calls() {
    EXPECT_TRUE(link_->Writer().WaitStored(std::chrono::seconds(20)));
    auto store = catalogue::OpenCatalogue({recordings_.string(), ""});
    catalogue::SearchQuery q;
    q.newestFirst = false;
    std::vector<Call> out;
    for (const catalogue::CallRecord &r : store->Search(q).rows) {
      Call c{r.direction, r.outcome, r.rings, r.callerId, r.dialledNumber, 0};
      for (const auto &g : r.recordings) c.kept += g.status == RecordingStatus::Kept ? 1 : 0;
      out.push_back(c);
    }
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
       {{Out, Outcome::Answered, 0, "", "5551234, 5550000", 2}}},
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
    CaptureBoard(c.scenario);
    RunWindow(c.seconds);
    EXPECT_EQ(Calls(), c.calls) << Dump();
    ExpectSoundFacts();
  }
}

}  // namespace
