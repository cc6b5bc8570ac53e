// The writer: every fact noted is on the record after a kill at any moment, a fault of the store or the
// folder, or a step of the wall clock; each kept recording carries its call's facts; a store that fails
// gives one line and the facts wait in the journal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>

#include "catalogue/CallFacts.h"
#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueWriter.h"
#include "catalogue/FactsChunk.h"
#include "catalogue/Journal.h"
#include "catalogue/SqlCatalogue.h"
#include "catalogue/SqliteDb.h"
#include "tests/support/ScratchPostgres.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wav.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using catalogue::CallFact;
using catalogue::CallRecord;
using catalogue::CatalogueWriter;
using catalogue::Direction;
using catalogue::EventKind;
using catalogue::Outcome;
using catalogue::RecordingStatus;
using Kind = catalogue::CallFact::Kind;
using testsupport::ReadAll;

// A recording as the board leaves it: an 8 kHz 16-bit WAV of ms of tone, with the board's note when given.
void WriteRecording(const fs::path &file, int ms, const std::string &boardNote = "") {
  testsupport::WriteWav(file, testsupport::Sine(3000, 0.55, static_cast<std::size_t>(ms) * 8), 8000,
                        testsupport::kWavPcm16, boardNote);
}

sf_count_t FramesOf(const fs::path &file) {
  SF_INFO info{};
  SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
  if (!f) return -1;
  sf_close(f);
  return info.frames;
}

// The facts of one call of a line as the recorder notes them, on a run's clocks: wall is what the wall
// clock said at the call's first fact (each later fact adds its monotonic time to it, unless a case steps
// it); mono the monotonic clock then.
struct Line {
  std::string run = "run-1";
  int port = 1;
  std::int64_t wall = 1709456707000;
  std::int64_t mono = 5000;
  std::int64_t step = 0;  // added to the wall clock from the next fact on

  CallFact Fact(Kind kind, const std::string &call, std::int64_t afterMs) {
    mono += afterMs;
    wall += afterMs;
    CallFact f;
    f.kind = kind;
    f.callId = call;
    f.port = port;
    f.wallMs = wall + step;
    f.monoMs = mono;
    f.runId = run;
    return f;
  }
  // An answered incoming call with one kept recording of its file.
  std::vector<CallFact> Answered(const std::string &call, const std::string &file, int seconds) {
    std::vector<CallFact> out;
    CallFact began = Fact(Kind::CallBegan, call, 0);
    began.direction = Direction::Incoming;
    out.push_back(began);
    CallFact ring = Fact(Kind::Event, call, 100);
    ring.eventKind = EventKind::Ring;
    out.push_back(ring);
    CallFact bina = Fact(Kind::CallerId, call, 400);
    bina.number = "11987654321";
    out.push_back(bina);
    CallFact started = Fact(Kind::RecordingStarted, call, 3000);
    started.file = file;
    started.part = 1;
    started.minSeconds = 2;
    out.push_back(started);
    CallFact answer = Fact(Kind::Event, call, 200);
    answer.eventKind = EventKind::Answer;
    answer.detail = "1";
    out.push_back(answer);
    CallFact stopped = Fact(Kind::RecordingStopped, call, seconds * 1000 - 200);
    stopped.file = file;
    stopped.recordedSeconds = seconds;
    stopped.status = RecordingStatus::Kept;
    out.push_back(stopped);
    CallFact ended = Fact(Kind::CallEnded, call, 100);
    ended.outcome = Outcome::Answered;
    ended.rings = 1;
    out.push_back(ended);
    return out;
  }
  // A call that rang and nobody talked: no recording.
  std::vector<CallFact> Missed(const std::string &call, const std::string &number, int rings) {
    std::vector<CallFact> out;
    CallFact began = Fact(Kind::CallBegan, call, 0);
    began.direction = Direction::Incoming;
    out.push_back(began);
    for (int i = 0; i < rings; ++i) {
      CallFact ring = Fact(Kind::Event, call, 4000);
      ring.eventKind = EventKind::Ring;
      out.push_back(ring);
      if (i == 0) {
        CallFact bina = Fact(Kind::CallerId, call, 300);
        bina.number = number;
        out.push_back(bina);
      }
    }
    CallFact ended = Fact(Kind::CallEnded, call, 6000);
    ended.outcome = Outcome::Missed;
    ended.rings = rings;
    out.push_back(ended);
    return out;
  }
};

std::string IntegrityOf(const fs::path &db) {
  sqlite3 *h = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      result = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return result;
}

// A child process runs a writer and dies by SIGKILL; the parent looks at what it left.
pid_t Child(const std::function<void()> &body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  return pid;
}

// The folder read-only for new files (a bind mount of itself), as a folder whose mode was changed while
// files were open: what is open stays writable.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const fs::path &folder) : folder_(folder) {
    ok_ = mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
          mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyFolder() { umount2(folder_.c_str(), MNT_DETACH); }
  bool Ok() const { return ok_; }

 private:
  fs::path folder_;
  bool ok_ = false;
};

class WriterTest : public ::testing::Test {
 public:
  // A case that starts afresh midway runs TearDown and SetUp again: a new folder each time.
  void SetUp() override {
    temp_.emplace();
    folder_ = temp_->Path();
    log_.clear();
  }
  void TearDown() override { temp_.reset(); }
  CatalogueWriter::Options Options(const std::string &postgresUrl = "") {
    CatalogueWriter::Options o;
    o.recordingsFolder = folder_.string();
    o.postgresUrl = postgresUrl;
    o.recorderId = "r1";
    o.retry = 50ms;
    o.log = [this](const std::string &line) {
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    };
    o.warn = [this](const std::string &line) {
      std::lock_guard lock(logMutex_);
      log_.push_back("stderr: " + line);
    };
    return o;
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(logMutex_);
    return log_;
  }
  fs::path Db() const { return folder_ / catalogue::kSqliteCatalogueName; }
  fs::path Journal() const { return folder_ / catalogue::kJournalName; }
  // Calls from..to-1 of a test: each an answered call with its file, noted.
  void NoteCalls(CatalogueWriter &w, Line &line, int from, int to) {
    for (int i = from; i < to; ++i) {
      const std::string file = "Gravacao_" + std::to_string(20240303090500 + i) + ".wav";
      const auto facts = line.Answered("c" + std::to_string(i), file, 3);
      for (const auto &f : facts) {
        if (f.kind == Kind::RecordingStopped) WriteRecording(folder_ / file, 3000);
        w.Note(f);
      }
    }
  }
  std::unique_ptr<catalogue::Catalogue> Store() { return catalogue::OpenCatalogue({folder_.string(), ""}); }
  // What an earlier run left of facts: on the record, all noted by a writer that stopped; else the first
  // `journaled` of them only in the journal of a run killed before it stored them.
  void EarlierRun(const std::vector<CallFact> &facts, bool stored, std::size_t journaled) {
    if (stored) {
      CatalogueWriter w(Options());
      for (const CallFact &f : facts) w.Note(f);
      EXPECT_TRUE(w.Stop(5s));
    } else {
      std::ofstream journal(Journal());
      for (std::size_t i = 0; i < journaled; ++i) journal << catalogue::FactLine(facts.at(i)) << '\n';
    }
  }
  // A start that recovers what the earlier run left, and stops.
  void RecoveringStart() {
    CatalogueWriter w(Options());
    ASSERT_TRUE(w.WaitStored(10s));
    EXPECT_TRUE(w.Stop(5s));
  }

  std::optional<testsupport::TempFolder> temp_;
  fs::path folder_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(WriterTest, ACallIsStoredFromItsFactsAndItsRecordingCarriesThem) {
  Line line;
  CatalogueWriter w(Options());
  NoteCalls(w, line, 0, 1);
  for (const auto &f : line.Missed("perdida", "66 99905-9856", 5)) w.Note(f);
  ASSERT_TRUE(w.WaitStored(10s));
  auto store = Store();

  const auto call = store->Call("c0");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->recorderId, "r1");
  EXPECT_EQ(call->direction, Direction::Incoming);
  EXPECT_EQ(call->callerId, "11987654321");
  EXPECT_EQ(call->outcome, Outcome::Answered);
  EXPECT_EQ(call->rings, 1);
  EXPECT_EQ(call->answerType, 1);
  EXPECT_EQ(call->endMs - call->startMs, 100 + 400 + 3000 + 200 + 2800 + 100);
  // Events are timed from the call's first sign; the ring came before the recording.
  ASSERT_EQ(call->events.size(), 2u);
  EXPECT_EQ(call->events[0], (catalogue::CallEvent{EventKind::Ring, 100, ""}));
  EXPECT_EQ(call->events[1], (catalogue::CallEvent{EventKind::Answer, 3700, "1"}));
  ASSERT_EQ(call->recordings.size(), 1u);
  const auto &r = call->recordings[0];
  const fs::path file = folder_ / r.filePath;
  EXPECT_EQ(r.status, RecordingStatus::Kept);
  EXPECT_EQ(r.startMs - call->startMs, 3500);
  EXPECT_EQ(r.minSeconds, 2);
  EXPECT_EQ(r.recordedMs, 3000);
  EXPECT_EQ(r.fileFormat, "pcm16");
  EXPECT_EQ(r.fileSize, static_cast<std::int64_t>(fs::file_size(file)));
  EXPECT_EQ(r.sha256, catalogue::Sha256OfFile(file.string()));
  // The file is still the same sound, and carries the call's final facts.
  EXPECT_EQ(FramesOf(file), 24000);
  const auto chunks = catalogue::ReadFileChunks(file.string());
  ASSERT_TRUE(chunks);
  const auto told = catalogue::CallOfFactsJson(chunks->facts);
  ASSERT_TRUE(told) << chunks->facts;
  EXPECT_EQ(told->callId, "c0");
  EXPECT_EQ(told->callerId, "11987654321");
  EXPECT_EQ(told->outcome, Outcome::Answered);
  EXPECT_EQ(told->events, call->events);

  const auto missed = store->Call("perdida");
  ASSERT_TRUE(missed);
  EXPECT_EQ(missed->outcome, Outcome::Missed);
  EXPECT_EQ(missed->callerId, "66 99905-9856");
  EXPECT_EQ(missed->rings, 5);
  EXPECT_TRUE(missed->recordings.empty());
  catalogue::SearchQuery byNumber;
  byNumber.number = "(66) 99905-9856";
  ASSERT_EQ(store->Search(byNumber).rows.size(), 1u);

  EXPECT_EQ(store->Recorders(), (std::vector<catalogue::RecorderInfo>{{"r1", ""}}));
  EXPECT_TRUE(Log().empty()) << testing::PrintToString(Log());
  EXPECT_EQ(fs::file_size(Journal()), 0u);  // everything is in the store
}

// Calls that end one after the other, as on many busy lines, are gathered into a few stores, not one
// store (and one wake-up) for each fact; no waiter hurries the writer here.
TEST_F(WriterTest, CallsEndingOneAfterTheOtherAreStoredInAFewTransactions) {
  Line line;
  auto o = Options();
  std::atomic<int> stores{0};
  o.beforeStore = [&] { ++stores; };
  CatalogueWriter w(o);
  for (int i = 0; i < 20; ++i) {
    NoteCalls(w, line, i, i + 1);
    std::this_thread::sleep_for(20ms);
  }
  // The journal is emptied once the store holds every call.
  for (int i = 0; i < 200 && !(fs::exists(Db()) && fs::file_size(Journal()) == 0); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(fs::file_size(Journal()), 0u);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(Store()->Call("c" + std::to_string(i))) << i;
  EXPECT_LE(stores.load(), 6);
  EXPECT_TRUE(w.Stop(5s));
}

// A call stored again and again while it goes on (each digit) rewrites its own row each time, and the rows
// of its recordings only when they change; the stored call ends up whole.
TEST_F(WriterTest, ACallStoredAgainRewritesOnlyTheRecordingsThatChanged) {
  Line line;
  const std::string file = "Gravacao_20240303090500.wav";
  const auto facts = line.Answered("c0", file, 3);  // began, ring, callerId, started, answer, stopped, ended
  CatalogueWriter w(Options());
  for (std::size_t i = 0; i < 4; ++i) w.Note(facts[i]);
  ASSERT_TRUE(w.WaitStored(10s));
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
  const auto exec = [&](const std::string &sql) {
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
  };
  const auto rewrites = [&] {
    sqlite3_stmt *st = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM rewrites", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return n;
  };
  exec(
      "CREATE TABLE rewrites (file TEXT); CREATE TRIGGER rewritten AFTER UPDATE ON recordings BEGIN "
      "INSERT INTO rewrites VALUES (new.file_path); END");

  for (int digit = 0; digit < 3; ++digit) {
    CallFact f = line.Fact(Kind::Event, "c0", 300);
    f.eventKind = EventKind::Digit;
    f.detail = std::to_string(digit);
    w.Note(f);
    ASSERT_TRUE(w.WaitStored(10s));
  }
  EXPECT_EQ(rewrites(), 0);
  ASSERT_TRUE(Store()->Call("c0"));
  EXPECT_EQ(Store()->Call("c0")->events.size(), 4u);  // the ring and the digits

  WriteRecording(folder_ / file, 3000);
  for (std::size_t i = 4; i < facts.size(); ++i) w.Note(facts[i]);
  ASSERT_TRUE(w.WaitStored(10s));
  EXPECT_GE(rewrites(), 1);
  sqlite3_close(db);
  const auto call = Store()->Call("c0");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->outcome, Outcome::Answered);
  ASSERT_EQ(call->recordings.size(), 1u);
  EXPECT_EQ(call->recordings[0].status, RecordingStatus::Kept);
  EXPECT_EQ(call->recordings[0].recordedMs, 3000);
  EXPECT_EQ(call->recordings[0].sha256, catalogue::Sha256OfFile((folder_ / file).string()));
  EXPECT_TRUE(w.Stop(5s));
}

// The voluntary context switches of this process's thread of that name so far (-1: none such).
long SwitchesOfThread(const std::string &name) {
  std::error_code ec;
  for (const auto &task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    if (!std::getline(comm, n) || n != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

// Facts that keep coming, as on busy lines, wake the writer's thread once a gather, not once for the first
// fact of each batch and again at its end.
TEST_F(WriterTest, FactsThatKeepComingWakeTheWriterOnceAGather) {
  Line line;
  CatalogueWriter w(Options());
  NoteCalls(w, line, 0, 1);
  ASSERT_TRUE(w.WaitStored(10s));  // the catalogue is made
  const long before = SwitchesOfThread("catalogo");
  ASSERT_GE(before, 0);
  const auto start = std::chrono::steady_clock::now();
  std::size_t noted = 0;
  for (; std::chrono::steady_clock::now() - start < 2s; ++noted) {
    CallFact f = line.Fact(Kind::Event, "longa", 10);
    f.eventKind = EventKind::Digit;
    f.detail = std::to_string(noted % 10);
    w.Note(f);
    std::this_thread::sleep_for(10ms);
  }
  const long wakeUps = SwitchesOfThread("catalogo") - before;
  EXPECT_LE(wakeUps, 12);  // 2 s of gathers of 250 ms, and a few to spare (about 15 for two a batch)
  ASSERT_TRUE(w.WaitStored(10s));
  const auto call = Store()->Call("longa");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->events.size(), noted);
}

TEST_F(WriterTest, TheBoardsNoteOfLostAudioStaysInTheFileAndIsOnTheRecord) {
  Line line;
  const std::string file = "Gravacao_20240303090500.wav";
  CatalogueWriter w(Options());
  for (const auto &f : line.Answered("c0", file, 3)) {
    if (f.kind == Kind::RecordingStopped)
      WriteRecording(folder_ / file, 3000, "quorvel: audio perdido 2400 ms");
    w.Note(f);
  }
  ASSERT_TRUE(w.WaitStored(10s));
  const auto call = Store()->Call("c0");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->lostMs, 2400);
  EXPECT_EQ(call->recordings.at(0).lostMs, 2400);
  // The board's item is still in the file, beside the facts.
  const auto chunks = catalogue::ReadFileChunks((folder_ / file).string());
  ASSERT_TRUE(chunks);
  EXPECT_EQ(chunks->lostMs, 2400);
  EXPECT_TRUE(catalogue::CallOfFactsJson(chunks->facts));
  EXPECT_EQ(FramesOf(folder_ / file), 24000);
}

// A recording whose file cannot even be looked at (here a link to itself) is said, is on the record as
// missing, and the writer goes on with the next call.
TEST_F(WriterTest, ARecordingThatCannotBeLookedAtIsSaidAndTheWriterGoesOn) {
  Line line;
  const std::string file = "Gravacao_20240303090500.wav";
  CatalogueWriter w(Options());
  for (const auto &f : line.Answered("c0", file, 3)) {
    if (f.kind == Kind::RecordingStopped) fs::create_symlink(file, folder_ / file);
    w.Note(f);
  }
  ASSERT_TRUE(w.WaitStored(10s));
  NoteCalls(w, line, 1, 2);
  ASSERT_TRUE(w.WaitStored(10s));
  const auto call = Store()->Call("c0");
  ASSERT_TRUE(call);
  ASSERT_EQ(call->recordings.size(), 1u);
  EXPECT_EQ(call->recordings[0].status, catalogue::RecordingStatus::Missing);
  EXPECT_TRUE(Store()->Call("c1"));
  const auto log = Log();
  ASSERT_EQ(log.size(), 1u) << testing::PrintToString(log);
  EXPECT_EQ(
      log[0].rfind("Gravação " + file + ": os fatos da chamada não puderam ser gravados no arquivo (", 0), 0u)
      << log[0];
}

TEST_F(WriterTest, FaultsOfTheCatalogueAndTheFolderLoseNoFactAndAreSaidOnce) {
  struct Case {
    const char *name;
    std::function<std::function<void()>(WriterTest &)> fault;  // does the fault; gives its undoing
    const char *line;                                          // the start of the one line about it
  };
  const Case cases[] = {
      {"the catalogue deleted",
       [](WriterTest &t) {
         fs::remove(t.Db());
         fs::remove(t.Db().string() + "-wal");
         fs::remove(t.Db().string() + "-shm");
         return [] {};
       },
       "Catálogo de gravações "},
      {"the catalogue overwritten",
       [](WriterTest &t) {
         // Another file put in its place, as an editor or a copy does.
         const fs::path other = t.folder_ / "outro";
         std::ofstream(other, std::ios::binary) << std::string(8192, 'x');
         fs::rename(other, t.Db());
         return [] {};
       },
       "Catálogo de gravações "},
      // What the writer has open stays writable, as a file whose mode changed does: nothing to say, nothing
      // lost.
      {"the catalogue made read-only",
       [](WriterTest &t) {
         const std::string db = t.Db().string();
         if (mount(db.c_str(), db.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
             mount(nullptr, db.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
           ADD_FAILURE() << "bind mount refused";
         return [db] { umount2(db.c_str(), MNT_DETACH); };
       },
       ""},
      {"the folder read-only for a while",
       [](WriterTest &t) {
         auto ro = std::make_shared<ReadOnlyFolder>(t.folder_);
         if (!ro->Ok()) ADD_FAILURE() << "bind mount refused";
         return [ro]() mutable { ro.reset(); };
       },
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Line line;
    CatalogueWriter w(Options());
    NoteCalls(w, line, 0, 3);
    ASSERT_TRUE(w.WaitStored(10s));
    auto undo = c.fault(*this);
    std::this_thread::sleep_for(100ms);
    std::vector<CallFact> later;
    for (int i = 3; i < 6; ++i)
      for (const auto &f : line.Missed("m" + std::to_string(i), "119000000" + std::to_string(i), 2)) {
        w.Note(f);
        later.push_back(f);
      }
    std::this_thread::sleep_for(300ms);  // several turns of the writer under the fault
    undo();
    ASSERT_TRUE(w.WaitStored(10s));
    auto store = Store();
    for (int i = 0; i < 3; ++i) {
      const auto call = store->Call("c" + std::to_string(i));
      ASSERT_TRUE(call) << i;
      EXPECT_EQ(call->callerId, "11987654321");
      EXPECT_EQ(call->recordings.size(), 1u);
    }
    for (int i = 3; i < 6; ++i) {
      const auto call = store->Call("m" + std::to_string(i));
      ASSERT_TRUE(call) << i;
      EXPECT_EQ(call->callerId, "119000000" + std::to_string(i));
      EXPECT_EQ(call->outcome, Outcome::Missed);
    }
    EXPECT_EQ(IntegrityOf(Db()), "ok");
    const auto log = Log();
    if (*c.line) {
      ASSERT_EQ(log.size(), 1u) << testing::PrintToString(log);
      EXPECT_EQ(log[0].rfind(c.line, 0), 0u) << log[0];
    } else {
      EXPECT_TRUE(log.empty()) << testing::PrintToString(log);
    }
  }
}

TEST_F(WriterTest, ADamagedCatalogueIsMovedAsideAndMadeAgainFromTheRecordings) {
  Line line;
  {
    CatalogueWriter w(Options());
    NoteCalls(w, line, 0, 3);
    ASSERT_TRUE(w.WaitStored(10s));
  }
  const std::string damaged = std::string(4096, 'x');
  std::ofstream(Db(), std::ios::binary) << damaged;
  CatalogueWriter w(Options());
  for (const auto &f : line.Missed("m", "5117829505", 2)) w.Note(f);
  ASSERT_TRUE(w.WaitStored(10s));
  auto store = Store();
  for (const char *id : {"c0", "c1", "c2", "m"}) {
    const auto call = store->Call(id);
    ASSERT_TRUE(call) << id;
    EXPECT_FALSE(call->callerId.empty()) << id;
  }
  EXPECT_EQ(store->Call("c1")->outcome, Outcome::Answered);
  EXPECT_EQ(store->Call("c1")->events.size(), 2u);
  // Never deleted: kept beside, as it was.
  std::optional<fs::path> aside;
  for (const auto &e : fs::directory_iterator(folder_))
    if (e.path().filename().string().find(".danificado-") != std::string::npos &&
        e.path().extension() != ".sqlite-wal")
      aside = e.path();
  ASSERT_TRUE(aside);
  EXPECT_TRUE(ReadAll(*aside) == damaged);
  const auto log = Log();
  ASSERT_EQ(log.size(), 1u) << testing::PrintToString(log);
  EXPECT_EQ(log[0].rfind("Catálogo de gravações inválido: ", 0), 0u) << log[0];
}

TEST_F(WriterTest, ACatalogueThatCannotBeWrittenIsSaidOnceAndTheFactsWaitInTheJournal) {
  {
    auto store = Store();  // made by the service, before this user runs the window
  }
  Line line;
  // The journal writable (the folder is the group's), the catalogue not: a read-only bind of the catalogue
  // alone, as a file of mode 0644 is to a member of the group.
  std::ofstream(Journal()).close();
  if (mount(Db().c_str(), Db().c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "bind mounts are not permitted here";
  ASSERT_EQ(mount(nullptr, Db().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
  struct Unmount {
    fs::path p;
    ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
  } unmount{Db()};
  CatalogueWriter::Stopped stopped;
  {
    CatalogueWriter w(Options());
    for (const auto &f : line.Missed("m1", "5117829505", 3)) w.Note(f);
    EXPECT_TRUE(w.WaitSafe(1s));  // in the journal
    EXPECT_FALSE(w.WaitStored(300ms));
    stopped = w.Stop(200ms);
  }
  EXPECT_TRUE(stopped.finished);
  EXPECT_EQ(stopped.waiting, 6u);
  EXPECT_EQ(stopped.inMemory, 0u);
  EXPECT_EQ(stopped.where, Journal().string());
  EXPECT_EQ(catalogue::WaitingLine(stopped),
            "Catálogo de gravações: 6 fatos de chamadas não gravados esperam em " + Journal().string() +
                " (gravados na próxima partida)");
  const auto log = Log();
  std::size_t warnings = 0;
  for (const auto &l : log)
    if (l.rfind("stderr: ", 0) == 0) {
      ++warnings;
      EXPECT_NE(l.find(Db().string()), std::string::npos) << l;
      EXPECT_NE(l.find("usuário root"), std::string::npos) << l;
      EXPECT_NE(l.find("chmod g+w"), std::string::npos) << l;
    }
  EXPECT_EQ(warnings, 1u) << testing::PrintToString(log);
  umount2(Db().c_str(), MNT_DETACH);
  // The next start stores what waited.
  CatalogueWriter w(Options());
  ASSERT_TRUE(w.WaitStored(10s));
  for (int i = 0; i < 200 && !Store()->Call("m1"); ++i) std::this_thread::sleep_for(20ms);
  const auto call = Store()->Call("m1");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->rings, 3);
}

TEST_F(WriterTest, WallClockStepsNeverGiveAnEndBeforeAStartNorLoseAFile) {
  struct Case {
    const char *name;
    std::int64_t stepMs;  // the wall clock's step while the call goes on
    bool crash;           // the run is killed during the recording, and the next run's clock is stepped
  };
  const Case cases[] = {
      {"back an hour mid-call", -3600000, false},
      {"forward an hour mid-call", 3600000, false},
      {"back an hour across a crash", -3600000, true},
      {"forward an hour across a crash", 3600000, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string file = "Gravacao_20240303090500.wav";
    Line line;
    auto facts = line.Answered("c0", file, 3);
    if (!c.crash) {
      CatalogueWriter w(Options());
      for (std::size_t i = 0; i < facts.size(); ++i) {
        if (i >= 4) facts[i].wallMs += c.stepMs;  // after the recording began
        if (facts[i].kind == Kind::RecordingStopped) WriteRecording(folder_ / file, 3000);
        w.Note(facts[i]);
      }
      ASSERT_TRUE(w.WaitStored(10s));
    } else {
      const pid_t pid = Child([&] {
        CatalogueWriter w(Options());
        for (std::size_t i = 0; i < 4; ++i) w.Note(facts[i]);  // up to the recording's start
        WriteRecording(folder_ / file, 3000);                  // the board's file, closed by the crash
        kill(getpid(), SIGKILL);
      });
      waitpid(pid, nullptr, 0);
      // The file's times say nothing to the next run, whose clock is far from the crashed one's.
      fs::last_write_time(folder_ / file,
                          fs::file_time_type::clock::now() + std::chrono::milliseconds(c.stepMs));
      CatalogueWriter w(Options());
      for (int i = 0; i < 250 && !(fs::exists(Db()) && Store()->Call("c0")); ++i)
        std::this_thread::sleep_for(20ms);
      w.WaitStored(5s);
    }
    const auto call = Store()->Call("c0");
    ASSERT_TRUE(call);
    EXPECT_GE(call->endMs, call->startMs);
    ASSERT_EQ(call->recordings.size(), 1u);
    const auto &r = call->recordings[0];
    EXPECT_EQ(r.status, RecordingStatus::Kept);
    EXPECT_GE(r.startMs, call->startMs);
    EXPECT_GE(r.endMs, r.startMs);
    EXPECT_LE(r.endMs, call->endMs);
    EXPECT_EQ(r.recordedMs, 3000);
    if (!c.crash) {
      EXPECT_EQ(call->endMs - call->startMs, 6600);  // the monotonic length, whatever the step
    } else {
      EXPECT_EQ(call->callerId, "11987654321");
    }
  }
}

TEST_F(WriterTest, TheJournalOfACrashedRunClosesItsCallsFromTheirFiles) {
  // A run killed with four calls going on: a long enough recording, one shorter than the minimum of the
  // time, one another process still writes, and a missed call that had not ended.
  Line line;
  auto kept = line.Answered("longa", "longa.wav", 3);
  auto shortOne = line.Answered("curta", "curta.wav", 3);
  auto writing = line.Answered("escrita", "escrita.wav", 3);
  auto missed = line.Missed("tocando", "5117829505", 3);
  const pid_t pid = Child([&] {
    CatalogueWriter w(Options());
    for (auto *facts : {&kept, &shortOne, &writing}) {
      for (std::size_t i = 0; i < 4; ++i) w.Note((*facts)[i]);  // up to RecordingStarted (minimum 2 s)
    }
    for (std::size_t i = 0; i + 1 < missed.size(); ++i) w.Note(missed[i]);
    WriteRecording(folder_ / "longa.wav", 2500);
    WriteRecording(folder_ / "curta.wav", 1500);
    WriteRecording(folder_ / "escrita.wav", 2500);
    kill(getpid(), SIGKILL);
  });
  waitpid(pid, nullptr, 0);
  const int held = ::open((folder_ / "escrita.wav").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  CatalogueWriter w(Options());
  for (int i = 0; i < 250 && !(fs::exists(Db()) && Store()->Call("tocando")); ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(w.WaitStored(10s));
  auto store = Store();

  const auto longa = store->Call("longa");
  ASSERT_TRUE(longa);
  EXPECT_EQ(longa->recordings.at(0).status, RecordingStatus::Kept);
  EXPECT_EQ(longa->recordings.at(0).recordedMs, 2500);
  EXPECT_EQ(longa->outcome, Outcome::Answered);
  EXPECT_EQ(longa->callerId, "11987654321");
  EXPECT_TRUE(catalogue::CallOfFactsJson(catalogue::ReadFileChunks((folder_ / "longa.wav").string())->facts));

  const auto curta = store->Call("curta");
  ASSERT_TRUE(curta);
  EXPECT_EQ(curta->recordings.at(0).status, RecordingStatus::Fragment);
  EXPECT_EQ(curta->outcome, Outcome::Missed);  // it rang, and no talk was kept

  // The file still written is no call's audio yet: its call waits, and the file is left as it is.
  const auto escrita = store->Call("escrita");
  ASSERT_TRUE(escrita);
  EXPECT_EQ(escrita->recordings.at(0).status, RecordingStatus::Recording);
  EXPECT_TRUE(catalogue::ReadFileChunks((folder_ / "escrita.wav").string())->facts.empty());

  const auto tocando = store->Call("tocando");
  ASSERT_TRUE(tocando);
  EXPECT_EQ(tocando->outcome, Outcome::Missed);
  EXPECT_EQ(tocando->callerId, "5117829505");
  EXPECT_EQ(tocando->rings, 3);
  EXPECT_GE(tocando->endMs, tocando->startMs);
  ::close(held);
  const auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0],
            "Catálogo de gravações: 4 chamadas recuperadas do diário (3 interrompidas, 1 fragmentos, 1 "
            "arquivos em gravação)");
}

// A run deleted x.wav by its rules; a later run, its wall clock gone back, gave the name again and was
// killed before it noted the file. The deletion is known from the journal the crash left, or from the
// record once the journal was emptied; either way the file is a call of its own, as the folder alone
// tells it, and the start that recovered it empties the journal.
TEST_F(WriterTest, AFileUnderTheNameOfADeletedRecordingGetsARowOfItsOwn) {
  struct Case {
    const char *what;
    bool stored;  // the deletion is on the record; else only in the journal of a run killed before its end
  };
  for (const Case &c : {Case{"in the journal", false}, Case{"on the record", true}}) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Line line;
    auto facts = line.Answered("apagada", "x.wav", 3);
    ASSERT_EQ(facts[5].kind, Kind::RecordingStopped);
    facts[5].status = RecordingStatus::Deleted;
    EarlierRun(facts, c.stored, 6);
    WriteRecording(folder_ / "x.wav", 2500);
    RecoveringStart();

    auto store = Store();
    const auto owner = store->FindFile("r1", "x.wav");
    ASSERT_TRUE(owner);
    EXPECT_NE(owner->callId, "apagada");
    ASSERT_EQ(owner->recordings.size(), 1u);
    EXPECT_EQ(owner->recordings[0].status, RecordingStatus::Kept);
    EXPECT_EQ(owner->recordings[0].recordedMs, 2500);
    const auto deleted = store->Call("apagada");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->callerId, "11987654321");
    EXPECT_EQ(fs::file_size(Journal()), 0u);
  }
}

// A run killed just after a recording's file was made, before the recording's first fact: the file carries
// nothing but its sound. Shorter than the minimum the recorder had then (known from the journal the crash
// left, or from the record once that was stored), it is a fragment, no call's audio; as long as it, a call's.
TEST_F(WriterTest, AFileLeftBeforeItsFirstFactIsAFragmentWhenShorterThanTheMinimum) {
  struct Case {
    const char *what;
    int ms;
    bool stored;  // the earlier call is on the record; else only in the journal
    RecordingStatus status;
  };
  for (const Case &c : {Case{"just made, the minimum in the journal", 0, false, RecordingStatus::Fragment},
                        Case{"shorter, the minimum on the record", 1500, true, RecordingStatus::Fragment},
                        Case{"as long as the minimum", 2000, false, RecordingStatus::Kept}}) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Line line;
    const auto earlier = line.Answered("anterior", "a.wav", 3);  // minimum 2 s
    WriteRecording(folder_ / "a.wav", 3000);
    EarlierRun(earlier, c.stored, earlier.size());
    const std::string name = "Gravacao_20240303091000.wav";
    WriteRecording(folder_ / name, c.ms);
    RecoveringStart();

    auto store = Store();
    const auto call = store->FindFile("r1", name);
    ASSERT_TRUE(call);
    ASSERT_EQ(call->recordings.size(), 1u);
    EXPECT_EQ(call->recordings[0].status, c.status);
    EXPECT_EQ(call->recordings[0].recordedMs, c.ms);
    EXPECT_EQ(call->outcome, c.status == RecordingStatus::Kept ? Outcome::Answered : Outcome::Missed);
    const auto before = store->Call("anterior");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->recordings.at(0).status, RecordingStatus::Kept);
  }
}

TEST_F(WriterTest, EveryFactNotedBeforeAKillIsOnTheRecord) {
  // A child notes the facts of calls (each with a caller id, a dialled number and a recording) and tells
  // the parent, through a pipe, each fact once Note returned; it is killed at random moments.
  std::mt19937 rng(20240303);
  std::vector<CallFact> told;
  int nextCall = 0;
  for (int round = 0; round < 12; ++round) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int first = nextCall;
    const pid_t pid = Child([&] {
      ::close(pipeFds[0]);
      CatalogueWriter w(Options());
      Line line;
      line.run = "run-" + std::to_string(round);
      for (int i = first;; ++i) {
        const std::string call = "k" + std::to_string(i);
        const std::string file = call + ".wav";
        auto facts = line.Answered(call, file, 1);
        CallFact dialled = line.Fact(Kind::Dialled, call, 10);
        dialled.number = "0800 555 " + std::to_string(1000 + i);
        facts.insert(facts.begin() + 3, dialled);
        for (std::size_t n = 0; n < facts.size(); ++n) {
          if (facts[n].kind == Kind::RecordingStopped) WriteRecording(folder_ / file, 1000);
          w.Note(facts[n]);
          const std::string index = std::to_string(i) + " " + std::to_string(n) + "\n";
          if (::write(pipeFds[1], index.data(), index.size()) < 0) _exit(1);
        }
      }
    });
    ::close(pipeFds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 200)(rng)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    std::istringstream in(text);
    int call = -1, fact = -1, last = first - 1;
    while (in >> call >> fact) {
      CallFact f;
      f.callId = "k" + std::to_string(call);
      f.kind = fact == 3   ? Kind::Dialled
               : fact == 2 ? Kind::CallerId
               : fact == 7 ? Kind::CallEnded
               : fact == 4 ? Kind::RecordingStarted
                           : Kind::Event;
      if (fact == 2 || fact == 3 || fact == 4 || fact == 7) told.push_back(f);
      if (fact == 3) told.back().number = "0800 555 " + std::to_string(1000 + call);
      last = std::max(last, call);
    }
    nextCall = last + 1;
  }
  ASSERT_GT(told.size(), 12u);
  CatalogueWriter w(Options());
  for (int i = 0; i < 250 && !fs::exists(Db()); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(w.WaitStored(20s));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(w.WaitStored(20s));
  auto store = Store();
  for (const CallFact &f : told) {
    const auto call = store->Call(f.callId);
    ASSERT_TRUE(call) << f.callId;
    switch (f.kind) {
      case Kind::CallerId:
        EXPECT_EQ(call->callerId, "11987654321") << f.callId;
        break;
      case Kind::Dialled:
        EXPECT_EQ(call->dialledNumber, f.number) << f.callId;
        break;
      case Kind::RecordingStarted:
        ASSERT_EQ(call->recordings.size(), 1u) << f.callId;
        EXPECT_EQ(call->recordings[0].filePath, f.callId + ".wav");
        break;
      default:
        EXPECT_EQ(call->outcome, Outcome::Answered) << f.callId;
        EXPECT_EQ(call->recordings.at(0).status, RecordingStatus::Kept) << f.callId;
    }
  }
  EXPECT_EQ(IntegrityOf(Db()), "ok");
}

TEST_F(WriterTest, AStoppedServerLosesNoFactAndTheJournalIsDeliveredWhenItIsBack) {
  if (testsupport::ScratchPostgres::BinDir().empty())
    GTEST_SKIP() << "PostgreSQL server binaries are not installed (postgresql-15): PostgreSQL tests skipped";
  testsupport::ScratchPostgres server;
  ASSERT_TRUE(server.Ok()) << server.Error();
  const std::string url = server.NewDatabase();
  Line line;
  CatalogueWriter w(Options(url));
  NoteCalls(w, line, 0, 2);
  ASSERT_TRUE(w.WaitStored(20s));

  ASSERT_TRUE(server.Stop());
  NoteCalls(w, line, 2, 5);
  EXPECT_TRUE(w.WaitSafe(1s));  // in the journal
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(w.WaitStored(10ms));
  EXPECT_GT(fs::file_size(Journal()), 0u);
  const auto down = Log();
  ASSERT_EQ(down.size(), 1u) << testing::PrintToString(down);
  EXPECT_EQ(down[0].rfind("Erro no PostgreSQL postgresql://postgres:***@127.0.0.1:", 0), 0u) << down[0];
  EXPECT_EQ(down[0].find(server.Password()), std::string::npos);

  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(w.WaitStored(30s));
  EXPECT_EQ(Log().back().rfind("Catálogo PostgreSQL postgresql://postgres:***@", 0), 0u) << Log().back();
  auto remote = catalogue::OpenCatalogue({"", url});
  EXPECT_EQ(remote->Search({}).rows.size(), 5u);
  EXPECT_EQ(remote->Call("c4")->recordings.at(0).status, RecordingStatus::Kept);
  EXPECT_FALSE(fs::exists(Db()));  // no local catalogue beside a server
  w.Stop(5s);
  EXPECT_EQ(fs::file_size(Journal()), 0u);
}

TEST_F(WriterTest, RowsAnOlderRecorderLeftInItsOutboxReachTheServer) {
  if (testsupport::ScratchPostgres::BinDir().empty())
    GTEST_SKIP() << "PostgreSQL server binaries are not installed (postgresql-15): PostgreSQL tests skipped";
  testsupport::ScratchPostgres server;
  ASSERT_TRUE(server.Ok()) << server.Error();
  const std::string url = server.NewDatabase();
  {
    // The local catalogue of the previous version, with two rows of one call not yet delivered.
    catalogue::SqliteDb local(Db().string());
    catalogue::Migrate(local, 2);
    for (int part : {1, 2})
      local.Query(
          "INSERT INTO outbox (recorder_id, call_id, part, port, direction, caller_id, dialled_number, "
          "answered, answer_type, start_ms, end_ms, recorded_ms, stop_status, file_path, file_size, "
          "file_format, sha256, missing, events) VALUES ('r1', 'antiga', ?1, 2, 1, '11987654321', '', 1, "
          "1, ?2, ?3, 20000, 0, ?4, 100, 'pcm16', 'aa', 0, '')",
          {std::int64_t{part}, std::int64_t{part * 30000}, std::int64_t{part * 30000 + 20000},
           "p" + std::to_string(part) + ".wav"});
  }
  {
    CatalogueWriter w(Options(url));
    for (int i = 0; i < 250 && !catalogue::OpenCatalogue({"", url})->Call("antiga"); ++i)
      std::this_thread::sleep_for(20ms);
  }
  const auto call = catalogue::OpenCatalogue({"", url})->Call("antiga");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->outcome, Outcome::Answered);
  EXPECT_EQ(call->recordings.size(), 2u);
  catalogue::SqliteDb local(Db().string());
  EXPECT_EQ(catalogue::AsInt(local.Query("SELECT COUNT(*) FROM outbox", {})[0][0]), 0);
}

// A journal line is written byte for byte as the versions before wrote it (a nlohmann object of the
// fact's members), so that a journal and the facts chunks of the recordings stay what they were, and it
// reads back as the fact it was, odd strings included.
TEST(JournalLine, IsWrittenAsEarlierVersionsWroteItAndReadsBackAsItsFact) {
  using nlohmann::json;
  const auto earlier = [](const CallFact &f) {
    constexpr const char *kinds[] = {"began", "event", "callerId", "dialled", "started", "stopped", "ended"};
    json j = {{"k", kinds[static_cast<int>(f.kind)]},
              {"call", f.callId},
              {"port", f.port},
              {"wall", f.wallMs},
              {"mono", f.monoMs},
              {"run", f.runId}};
    switch (f.kind) {
      case Kind::CallBegan:
        j["direction"] = static_cast<int>(f.direction);
        break;
      case Kind::Event:
        j["event"] = static_cast<int>(f.eventKind);
        j["detail"] = f.detail;
        if (f.direction != Direction::Unknown) j["direction"] = static_cast<int>(f.direction);
        break;
      case Kind::CallerId:
      case Kind::Dialled:
        j["number"] = f.number;
        break;
      case Kind::RecordingStarted:
        j["file"] = f.file;
        j["part"] = f.part;
        j["min"] = f.minSeconds;
        break;
      case Kind::RecordingStopped:
        j["file"] = f.file;
        j["stop"] = f.stopStatus;
        j["seconds"] = f.recordedSeconds;
        j["status"] = static_cast<int>(f.status);
        break;
      case Kind::CallEnded:
        j["outcome"] = static_cast<int>(f.outcome);
        j["rings"] = f.rings;
        break;
    }
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
  };

  // Strings a line must escape: quotes, backslashes, control characters, DEL, accented and cut UTF-8.
  const std::string odd[] = {
      "",        "a\"b\\c", std::string("nul\0x", 5), "tab\tnl\nesc\x1b", "del\x7f", "Ligação",
      "cut\xc3", "\xff\xfe"};
  Line line;
  std::vector<CallFact> facts = line.Answered("c-1", "Gravacao_20240303090507.wav", 5);
  for (const CallFact &f : line.Missed("c-2", "11999", 2)) facts.push_back(f);
  CallFact dialled = line.Fact(Kind::Dialled, "c-3", 10);
  dialled.number = "0,11 2345";
  facts.push_back(dialled);
  CallFact outgoing = line.Fact(Kind::Event, "c-3", 10);
  outgoing.eventKind = EventKind::Busy;
  outgoing.direction = Direction::Outgoing;
  facts.push_back(outgoing);
  CallFact negative = line.Fact(Kind::RecordingStopped, "c-3", 10);
  negative.stopStatus = -3;
  negative.monoMs = -1;
  facts.push_back(negative);
  for (const std::string &s : odd) {
    CallFact f = line.Fact(Kind::Event, s, 1);
    f.detail = s;
    f.runId = s;
    facts.push_back(f);
    CallFact file = line.Fact(Kind::RecordingStarted, "c-4", 1);
    file.file = s;
    facts.push_back(file);
    CallFact number = line.Fact(Kind::CallerId, "c-4", 1);
    number.number = s;
    facts.push_back(number);
  }

  for (const CallFact &f : facts) {
    const std::string written = catalogue::FactLine(f);
    ASSERT_EQ(written, earlier(f));
    const auto back = catalogue::FactOfLine(written);
    if (f.callId.empty()) {
      EXPECT_FALSE(back) << written;  // a fact without a call is no fact
      continue;
    }
    ASSERT_TRUE(back) << written;
    EXPECT_EQ(catalogue::FactLine(*back), written);
  }
}

}  // namespace
