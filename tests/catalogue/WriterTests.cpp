// The writer thread: what it is handed ends in the store even when the store fails for a while (a server
// that stops, a bad catalogue file, a full disk), each failure gives one line, and a process killed between
// a file's close and its row's commit loses no row after the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>

#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueWriter.h"
#include "tests/support/ScratchPostgres.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using catalogue::CallRecord;
using catalogue::CatalogueWriter;
using testsupport::ReadAll;

// A recording as the board leaves it: a closed 8 kHz 16-bit WAV of ms of tone.
void WriteRecording(const fs::path &file, int ms) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE *f = sf_open(file.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << file;
  std::vector<short> samples(static_cast<std::size_t>(ms) * 8);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<short>(3000 * std::sin(static_cast<double>(i) * 0.55));
  sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

CallRecord Kept(const std::string &name, std::int64_t startMs) {
  CallRecord r;
  r.recorderId = "r1";
  r.callId = "c-" + name;
  r.port = 1;
  r.startMs = startMs;
  r.endMs = startMs + 1000;
  r.filePath = name;
  return r;
}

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

class WriterTest : public ::testing::Test {
 protected:
  // A case that starts afresh midway runs TearDown and SetUp again: a new folder each time.
  void SetUp() override {
    temp_.emplace();
    folder_ = temp_->Path();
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
    return o;
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(logMutex_);
    return log_;
  }
  // Kept files 0..n-1 of a test, handed to the writer.
  void HandOver(CatalogueWriter &w, int from, int to) {
    for (int i = from; i < to; ++i) {
      const std::string name = "Gravacao_202403030905" + std::to_string(10 + i) + ".wav";
      WriteRecording(folder_ / name, 1000 + i);
      w.Submit(Kept(name, 1000 * i));
    }
  }
  fs::path Db() const { return folder_ / catalogue::kSqliteCatalogueName; }

  std::optional<testsupport::TempFolder> temp_;
  fs::path folder_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(WriterTest, TheFileTellsItsFactsAndTheRowIsStored) {
  CatalogueWriter w(Options());
  HandOver(w, 0, 3);
  ASSERT_TRUE(w.WaitStored(10s));
  auto store = catalogue::OpenCatalogue({folder_.string(), ""});
  const auto r = store->FindFile("r1", "Gravacao_20240303090511.wav");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->recordedMs, 1001);
  EXPECT_EQ(r->fileFormat, "pcm16");
  EXPECT_EQ(r->fileSize, static_cast<std::int64_t>(fs::file_size(folder_ / r->filePath)));
  EXPECT_EQ(r->sha256, catalogue::Sha256OfFile((folder_ / r->filePath).string()));
  EXPECT_EQ(store->Recorders(), (std::vector<catalogue::RecorderInfo>{{"r1", ""}}));
  EXPECT_TRUE(Log().empty());
}

TEST_F(WriterTest, ABadCatalogueFileGivesOneLineAndTheRowsWaitUntilItIsUsable) {
  struct Case {
    const char *name;
    std::function<void(const fs::path &)> spoil;
    std::function<std::string(const fs::path &)> line;  // of the catalogue file
  };
  const Case cases[] = {
      {"not a database",
       [](const fs::path &db) { std::ofstream(db, std::ios::binary) << std::string(4096, 'x'); },
       [](const fs::path &db) {
         return "Catálogo de gravações inválido: " + db.string() + " não é um banco de dados SQLite";
       }},
      {"a newer schema",
       [](const fs::path &db) {
         sqlite3 *h = nullptr;
         sqlite3_open(db.c_str(), &h);
         sqlite3_exec(h,
                      "CREATE TABLE catalogue_schema (version INTEGER NOT NULL); INSERT INTO "
                      "catalogue_schema VALUES (9)",
                      nullptr, nullptr, nullptr);
         sqlite3_close(h);
       },
       [](const fs::path &) {
         return "Catálogo de gravações com esquema versão 9, mais novo que o suportado (2): atualize o "
                "programa";
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    log_.clear();
    c.spoil(Db());
    const std::string before = ReadAll(Db());
    CatalogueWriter w(Options());
    HandOver(w, 0, 2);
    std::this_thread::sleep_for(300ms);  // several retries
    HandOver(w, 2, 3);
    EXPECT_FALSE(w.WaitSafe(300ms));
    EXPECT_EQ(Log(), std::vector<std::string>{c.line(Db())});
    EXPECT_TRUE(ReadAll(Db()) == before) << "the file was changed";

    // The user moves the bad file away: the rows that waited are stored.
    fs::rename(Db(), folder_ / "catalogo-antigo");
    ASSERT_TRUE(w.WaitStored(10s));
    EXPECT_EQ(Log().back(), "Catálogo de gravações disponível novamente");
    auto store = catalogue::OpenCatalogue({folder_.string(), ""});
    catalogue::SearchQuery all;
    EXPECT_EQ(store->Search(all).rows.size(), 3u);
  }
}

TEST_F(WriterTest, AFullDiskGivesOneLineDamagesNothingAndTheRowsFollowWhenThereIsRoom) {
  if (geteuid() != 0 || mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=600k") != 0)
    GTEST_SKIP() << "a small file system for a full disk needs root and mount (not permitted here)";
  struct Unmount {
    fs::path p;
    ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
  } unmount{folder_};
  {
    CatalogueWriter w(Options());
    HandOver(w, 0, 2);
    ASSERT_TRUE(w.WaitStored(10s));
  }
  CatalogueWriter w(Options());
  {
    // Everything left of the disk goes to one file.
    std::ofstream filler(folder_ / "enche", std::ios::binary);
    const std::string block(4096, 'z');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  // The recording's file is already there: the disk fills up between the file and its row.
  for (int i = 2; i < 4; ++i) {
    CallRecord r = Kept("sem-espaco-" + std::to_string(i) + ".wav", 9000 + i);
    w.Submit(r);
  }
  EXPECT_FALSE(w.WaitSafe(500ms));
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0], "Disco cheio: o catálogo de gravações " + Db().string() + " não pôde ser gravado");

  fs::remove(folder_ / "enche");
  ASSERT_TRUE(w.WaitStored(10s));
  auto store = catalogue::OpenCatalogue({folder_.string(), ""});
  EXPECT_EQ(store->Search({}).rows.size(), 4u);
  EXPECT_EQ(IntegrityOf(Db()), "ok");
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

TEST_F(WriterTest, AKillBetweenTheFilesCloseAndItsRowsCommitLosesNoRow) {
  const pid_t pid = Child([&] {
    auto o = Options();
    o.beforeStore = [] { kill(getpid(), SIGKILL); };
    CatalogueWriter w(o);
    HandOver(w, 0, 1);
    w.WaitSafe(10s);
  });
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_TRUE(fs::exists(folder_ / "Gravacao_20240303090510.wav"));
  // The file is older than the next start; the next start gives it its row from the file.
  std::this_thread::sleep_for(20ms);
  CatalogueWriter w(Options());
  std::optional<CallRecord> row;
  for (int i = 0; i < 200 && !row; ++i) {
    std::this_thread::sleep_for(20ms);
    if (fs::exists(Db()))
      row = catalogue::OpenCatalogue({folder_.string(), ""})->FindFile("r1", "Gravacao_20240303090510.wav");
  }
  ASSERT_TRUE(row);
  EXPECT_EQ(row->recordedMs, 1000);
  EXPECT_EQ(row->sha256, catalogue::Sha256OfFile((folder_ / row->filePath).string()));
  EXPECT_EQ(IntegrityOf(Db()), "ok");
  EXPECT_EQ(Log(), std::vector<std::string>{
                       "Catálogo de gravações: 1 gravações sem registro recuperadas dos arquivos"});
}

TEST_F(WriterTest, KillsAtAnyMomentLeaveAnIntactCatalogueAndEveryFileWithOneRow) {
  std::mt19937 rng(20240303);
  int next = 0;
  for (int round = 0; round < 6; ++round) {
    const int from = next;
    const pid_t pid = Child([&] {
      CatalogueWriter w(Options());
      for (int i = from;; ++i) {
        const std::string name = "k" + std::to_string(i) + ".wav";
        WriteRecording(folder_ / name, 200);
        w.Submit(Kept(name, i));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 250)(rng)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (fs::exists(Db())) {
      ASSERT_EQ(IntegrityOf(Db()), "ok") << "round " << round;
    }
    while (fs::exists(folder_ / ("k" + std::to_string(next) + ".wav"))) ++next;
  }
  std::this_thread::sleep_for(20ms);
  {
    CatalogueWriter w(Options());
    std::this_thread::sleep_for(50ms);
    w.WaitStored(10s);
    w.Stop(10s);
  }
  auto store = catalogue::OpenCatalogue({folder_.string(), ""});
  std::size_t withRow = 0;
  for (int i = 0; i < next; ++i) {
    const std::string name = "k" + std::to_string(i) + ".wav";
    if (store->FindFile("r1", name)) ++withRow;
  }
  catalogue::SearchQuery all;
  all.limit = 1000;
  std::size_t rows = 0;
  for (auto page = store->Search(all);; page = store->Search(all)) {
    rows += page.rows.size();
    if (!page.next) break;
    all.after = page.next;
  }
  EXPECT_GT(next, 6);
  EXPECT_EQ(rows, withRow);  // no row twice, none for a file that is not there
  // Every file has its row, but one a kill cut before its header was written (at most one a round): that
  // one is not a sound file, and only reported.
  EXPECT_GE(withRow + 6, static_cast<std::size_t>(next));
  EXPECT_EQ(IntegrityOf(Db()), "ok");
}

TEST_F(WriterTest, AStoppedServerLosesNoRowAndTheOutboxIsDeliveredWhenItIsBack) {
  if (testsupport::ScratchPostgres::BinDir().empty())
    GTEST_SKIP() << "PostgreSQL server binaries are not installed (postgresql-15): PostgreSQL tests skipped";
  testsupport::ScratchPostgres server;
  ASSERT_TRUE(server.Ok()) << server.Error();
  const std::string url = server.NewDatabase();
  CatalogueWriter w(Options(url));
  HandOver(w, 0, 2);
  ASSERT_TRUE(w.WaitStored(20s));

  ASSERT_TRUE(server.Stop());
  HandOver(w, 2, 5);
  EXPECT_TRUE(w.WaitSafe(5s));  // in the outbox
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(w.WaitStored(10ms));
  const auto down = Log();
  ASSERT_EQ(down.size(), 1u) << testing::PrintToString(down);
  EXPECT_EQ(down[0].rfind("Erro no PostgreSQL postgresql://postgres:***@127.0.0.1:", 0), 0u) << down[0];
  EXPECT_EQ(down[0].find(server.Password()), std::string::npos);

  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(w.WaitStored(30s));
  EXPECT_EQ(Log().back().rfind("Catálogo PostgreSQL postgresql://postgres:***@", 0), 0u) << Log().back();
  auto remote = catalogue::OpenCatalogue({"", url});
  EXPECT_EQ(remote->Search({}).rows.size(), 5u);
  auto local = catalogue::OpenCatalogue({folder_.string(), ""});
  EXPECT_TRUE(local->Search({}).rows.empty());  // the local catalogue holds only the outbox
  w.Stop(5s);
  sqlite3 *h = nullptr;
  sqlite3_open(Db().c_str(), &h);
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(h, "SELECT COUNT(*) FROM outbox", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 0);
  sqlite3_finalize(st);
  sqlite3_close(h);
}

}  // namespace
