// The catalogue's speed on SQLite and on PostgreSQL, side by side: inserts a second (batched), a search by
// number prefix, by part of a number and by date range over a store of many calls (p50 and p95 of single
// searches), and the next page of 50 rows after a first one. On PostgreSQL the searches run while a fleet
// of recorders writes into the same store: each a writer of its own (its connection, its journal), all
// together a call at a time of their lines. The PostgreSQL figures use a server of the benchmark's own
// (Debian's server binaries, as the tests use); without them only SQLite runs. The sizes of the stores and
// of their indexes, per million calls, are printed once each store is filled.
//
//   bench_catalogue [--calls=N] [--recorders=N] [--lines=N] [--call-every=SECONDS] [benchmark flags]
//
// --calls: the calls of the searched store (default 100000; 10000000 for the fleet's figures);
// --recorders (default 100), --lines of each (default 60), a call of each line every --call-every seconds
// (default 120): the writers on PostgreSQL (--recorders=0: none).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueWriter.h"
#include "catalogue/PostgresDb.h"
#include "catalogue/SqliteDb.h"
#include "tests/support/ScratchPostgres.h"

namespace {

namespace fs = std::filesystem;
using catalogue::CallRecord;
using catalogue::SearchQuery;

// The command line's own settings.
std::int64_t gCalls = 100000;
int gRecorders = 100;
int gLines = 60;
int gCallEverySeconds = 120;
constexpr std::int64_t kFirstStart = 1700000000000;  // one call a minute from here
constexpr std::int64_t kMinute = 60000;

struct Stores {
  fs::path folder;
  std::unique_ptr<testsupport::ScratchPostgres> server;
  std::string postgresUrl;  // empty when no server could run

  Stores() {
    char pattern[] = "/tmp/catalogue-bench-XXXXXX";
    folder = mkdtemp(pattern);
    if (!testsupport::ScratchPostgres::BinDir().empty()) {
      // A connection for each writer of the fleet, and the benchmark's own.
      server = std::make_unique<testsupport::ScratchPostgres>(std::max(60, gRecorders + 40));
      if (server->Ok()) postgresUrl = server->NewDatabase();
    }
  }
  ~Stores() {
    server.reset();
    fs::remove_all(folder);
  }
  catalogue::CatalogueLocation Location(bool postgres, const std::string &name) const {
    fs::create_directories(folder / name);
    return {(folder / name).string(), postgres ? postgresUrl : ""};
  }
};

Stores &TheStores() {
  static Stores stores;
  return stores;
}

CallRecord Row(std::int64_t i) {
  CallRecord r;
  r.recorderId = "r" + std::to_string(i % 4);
  r.callId = "c" + std::to_string(i);
  r.port = static_cast<int>(i % 60 + 1);
  r.direction = static_cast<catalogue::Direction>(i % 3);
  r.callerId = i % 2 == 0 ? "11" + std::to_string(100000000 + (i * 2654435761) % 900000000) : "";
  r.dialledNumber = i % 2 == 1 ? "55" + std::to_string(1000000 + (i * 104729) % 9000000) : "";
  r.outcome = i % 3 != 0 ? catalogue::Outcome::Answered : catalogue::Outcome::Missed;
  r.startMs = kFirstStart + i * kMinute;
  r.endMs = r.startMs + 45000;
  if (r.outcome == catalogue::Outcome::Missed) return r;  // a missed call has no recording
  catalogue::Recording g;
  g.startMs = r.startMs;
  g.endMs = r.endMs;
  g.recordedMs = 45000;
  g.filePath = "Gravacao_" + std::to_string(i) + ".wav";
  g.fileSize = 720044;
  g.fileFormat = "pcm16";
  g.sha256 = std::string(64, 'a');
  r.recordings.push_back(g);
  return r;
}

void Inserts(benchmark::State &state, bool postgres) {
  if (postgres && TheStores().postgresUrl.empty()) {
    state.SkipWithError("no PostgreSQL server binaries");
    return;
  }
  auto store = catalogue::OpenCatalogue(TheStores().Location(postgres, postgres ? "" : "inserts"));
  const std::int64_t batch = state.range(0);
  // New files in every run of the benchmark (it runs more than once, into the same store): inserts, never
  // updates of the rows of an earlier run.
  static std::int64_t nextOf[2] = {0, 50000000};
  std::int64_t &next = nextOf[postgres ? 1 : 0];
  for (auto _ : state) {
    std::vector<CallRecord> rows;
    for (std::int64_t i = 0; i < batch; ++i) rows.push_back(Row(next++));
    store->InsertBatch(rows);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}

// The store's size and its indexes', per million calls, on standard error.
void PrintSizes(bool postgres, const catalogue::CatalogueLocation &where, std::int64_t calls) {
  const double millions = static_cast<double>(calls) / 1e6;
  const auto line = [&](const std::string &name, std::int64_t bytes) {
    std::fprintf(stderr, "%-10s %-28s %10.1f MB per million calls\n", postgres ? "PostgreSQL" : "SQLite",
                 name.c_str(), static_cast<double>(bytes) / 1e6 / millions);
  };
  if (postgres) {
    catalogue::PostgresDb db(where.postgresUrl);
    for (const auto &row : db.Query("SELECT c.relname, pg_relation_size(c.oid) FROM pg_class c JOIN "
                                    "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'public' "
                                    "AND c.relkind IN ('r', 'i', 'p', 'I') ORDER BY c.relname",
                                    {}))
      line(catalogue::AsText(row[0]), catalogue::AsInt(row[1]));
    line("(database)", catalogue::AsInt(db.Query("SELECT pg_database_size(current_database())", {})[0][0]));
    return;
  }
  const auto file = fs::path(where.recordingsFolder) / catalogue::kSqliteCatalogueName;
  catalogue::SqliteDb db(file.string());
  for (const auto &row : db.Query("SELECT name, SUM(pgsize) FROM dbstat GROUP BY name ORDER BY name", {}))
    line(catalogue::AsText(row[0]), catalogue::AsInt(row[1]));
  line("(file)", static_cast<std::int64_t>(fs::file_size(file)));
}

// The searched store's calls, made by the store itself a million at a time (as inserting them one by one
// would take hours).
void Fill(bool postgres, const catalogue::CatalogueLocation &where) {
  catalogue::OpenCatalogue(where);  // the schema
  // The calls as Row() makes them, and a recording for each answered one.
  const char *calls =
      "INSERT INTO calls (recorder_id, call_id, port, direction, caller_id, caller_digits, dialled_number, "
      "dialled_digits, rings, outcome, answer_type, start_ms, end_ms, recorded_ms, lost_ms, events) "
      "SELECT 'r' || (i % 4), 'c' || i, i % 60 + 1, i % 3, c, c, d, d, 2, CASE WHEN i % 3 <> 0 THEN 1 ELSE 2 "
      "END, "
      "-1, 1700000000000 + i * 60000, 1700000000000 + i * 60000 + 45000, CASE WHEN i % 3 <> 0 THEN 45000 "
      "ELSE 0 "
      "END, 0, '' FROM (SELECT i, CASE WHEN i % 2 = 0 THEN '11' || (100000000 + (i * 2654435761) % "
      "900000000) ELSE "
      "'' "
      "END AS c, CASE WHEN i % 2 = 1 THEN '55' || (1000000 + (i * 104729) % 9000000) ELSE '' END AS d FROM ";
  const char *recordings =
      "INSERT INTO recordings (call_row, recorder_id, part, file_path, status, start_ms, end_ms, "
      "recorded_ms, "
      "stop_status, min_seconds, file_size, file_format, sha256, lost_ms) SELECT id, recorder_id, 1, "
      "'m/Gravacao_' || id || '.wav', 1, start_ms, end_ms, 45000, 0, 0, 720044, 'pcm16', ";
  const auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<catalogue::SqlDb> db;
  if (postgres)
    db = std::make_unique<catalogue::PostgresDb>(where.postgresUrl);
  else
    db = std::make_unique<catalogue::SqliteDb>(
        (fs::path(where.recordingsFolder) / catalogue::kSqliteCatalogueName).string());
  constexpr std::int64_t kChunk = 1000000;
  for (std::int64_t first = 0; first < gCalls; first += kChunk) {
    const std::int64_t last = std::min(gCalls, first + kChunk) - 1;
    const std::string from = std::to_string(first), to = std::to_string(last);
    if (postgres) {
      db->Exec("BEGIN; " + std::string(calls) + "generate_series(" + from + "::bigint, " + to +
               ") AS i) AS n; " + recordings +
               "repeat('a', 64), 0 FROM calls WHERE outcome = 1 AND id > (SELECT COALESCE(MAX(call_row), 0) "
               "FROM recordings); COMMIT");
    } else {
      db->Exec(
          "BEGIN; WITH RECURSIVE s(i) AS (SELECT " + from + " UNION ALL SELECT i + 1 FROM s WHERE i < " + to +
          ") " + calls + "s) AS n; " + recordings +
          "printf('%.64c', 'a'), 0 FROM calls WHERE outcome = 1 AND id > (SELECT COALESCE(MAX(call_row), 0) "
          "FROM recordings); COMMIT");
    }
    std::fprintf(stderr, "%s: %lld calls after %.0f s\n", postgres ? "PostgreSQL" : "SQLite",
                 static_cast<long long>(last + 1),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  // Vacuumed as a table that grew over months is by the server's autovacuum, so that the reads that need
  // only an index are read from it alone.
  for (const char *table : {"calls", "recordings"})
    db->Exec(std::string(postgres ? "VACUUM " : "") + "ANALYZE " + table);
  db.reset();
  PrintSizes(postgres, where, gCalls);
}

// A fleet of recorders writing into one PostgreSQL store: each a writer of its own, with its folder (its
// journal) and its connection, handed a call of each of its lines every so many seconds. The calls are the
// newest of the store, as a fleet's would be.
class Fleet {
 public:
  Fleet(const std::string &url, const fs::path &folder) {
    for (int k = 0; k < gRecorders; ++k) {
      catalogue::CatalogueWriter::Options o;
      o.recordingsFolder = (folder / ("gravador-" + std::to_string(k))).string();
      fs::create_directories(o.recordingsFolder);
      o.postgresUrl = url;
      o.recorderId = "frota-" + std::to_string(k);
      o.log = [](const std::string &line) { std::fprintf(stderr, "frota: %s\n", line.c_str()); };
      o.recoverAtStart = false;
      writers_.push_back(std::make_unique<catalogue::CatalogueWriter>(o));
    }
    if (!writers_.empty()) pacer_ = std::thread([this] { Pace(); });
  }
  ~Fleet() {
    stop_ = true;
    if (pacer_.joinable()) pacer_.join();
    for (auto &w : writers_) w->Stop(std::chrono::seconds(30));
    if (!writers_.empty())
      std::fprintf(stderr, "frota: %d recorders of %d lines handed %llu calls to their writers\n", gRecorders,
                   gLines, static_cast<unsigned long long>(submitted_.load()));
  }

 private:
  // The fleet's calls, evenly over time: all its lines together start this many calls a second.
  void Pace() {
    const double perSecond = double(gRecorders) * gLines / std::max(1, gCallEverySeconds);
    const auto start = std::chrono::steady_clock::now();
    std::int64_t n = 0;
    while (!stop_) {
      const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(double(n) / perSecond));
      std::this_thread::sleep_until(due);
      CallRecord r = Row(n);
      const auto k = static_cast<std::size_t>(n) % writers_.size();
      r.recorderId = "frota-" + std::to_string(k);
      r.callId = "frota-" + std::to_string(n);
      r.startMs = kFirstStart + (gCalls + n) * kMinute;
      r.endMs = r.startMs + 45000;
      for (auto &g : r.recordings) {
        g.startMs = r.startMs;
        g.endMs = r.endMs;
      }
      writers_[k]->Submit(r);
      ++n;
      ++submitted_;
    }
  }

  std::vector<std::unique_ptr<catalogue::CatalogueWriter>> writers_;
  std::thread pacer_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> submitted_{0};
};

std::unique_ptr<Fleet> gFleet;  // stopped by main before the server

catalogue::Catalogue &SearchedStore(bool postgres) {
  static std::unique_ptr<catalogue::Catalogue> open[2];
  auto &store = open[postgres ? 1 : 0];
  if (!store) {
    const auto where = TheStores().Location(postgres, "searched");
    Fill(postgres, where);
    store = catalogue::OpenCatalogue(where);
    if (postgres) gFleet = std::make_unique<Fleet>(where.postgresUrl, TheStores().folder / "fleet");
  }
  return *store;
}

// Single searches, timed one by one: the p50 and p95 in milliseconds.
void Latencies(benchmark::State &state, bool postgres, const std::function<SearchQuery(int)> &query) {
  if (postgres && TheStores().postgresUrl.empty()) {
    state.SkipWithError("no PostgreSQL server binaries");
    return;
  }
  auto &store = SearchedStore(postgres);
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    const SearchQuery q = query(n++);
    const auto t0 = std::chrono::steady_clock::now();
    const auto page = store.Search(q);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(page);
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (page.rows.empty()) state.SkipWithError("a search found nothing");
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  }
}

SearchQuery ByPrefix(int n) {
  static const char *prefixes[] = {"1110", "1123", "115", "1199", "5512", "554", "1187", "5599"};
  SearchQuery q;
  q.number = prefixes[n % 8];
  return q;
}

// Part of a number, as people write it: pieces that many calls hold (in every area code) and rare ones, a
// whole number and the seven digits of a local one among them, whose calls are among the oldest of the store.
SearchQuery ByContains(int n) {
  static const char *parts[] = {"9876", "(11) 1234", "3456-7", "55 123",          "001",
                                "7777", "2345",      "1010",   "(11) 52688-9478", "137-4433"};
  SearchQuery q;
  q.number = parts[n % 10];
  q.match = SearchQuery::Match::Contains;
  return q;
}

SearchQuery ByDay(int n) {
  SearchQuery q;
  const std::int64_t days = std::max<std::int64_t>(1, gCalls / 1440 - 1);  // whole days of the store
  q.fromMs = kFirstStart + (std::int64_t{n} * 7919) % days * 1440 * kMinute;
  q.toMs = *q.fromMs + 1440 * kMinute;
  return q;
}

void NextPage(benchmark::State &state, bool postgres) {
  if (postgres && TheStores().postgresUrl.empty()) {
    state.SkipWithError("no PostgreSQL server binaries");
    return;
  }
  auto &store = SearchedStore(postgres);
  std::vector<std::pair<SearchQuery, catalogue::Cursor>> firsts;
  for (int n = 0; n < 16; ++n) {
    SearchQuery q = n % 2 ? ByPrefix(n) : ByDay(n);
    const auto page = store.Search(q);
    if (page.next) firsts.push_back({q, *page.next});
  }
  Latencies(state, postgres, [&](int n) {
    SearchQuery q = firsts[static_cast<std::size_t>(n) % firsts.size()].first;
    q.after = firsts[static_cast<std::size_t>(n) % firsts.size()].second;
    return q;
  });
}

void SqliteInserts(benchmark::State &s) {
  Inserts(s, false);
}
void PostgresInserts(benchmark::State &s) {
  Inserts(s, true);
}
void SqlitePrefix(benchmark::State &s) {
  Latencies(s, false, ByPrefix);
}
void PostgresPrefix(benchmark::State &s) {
  Latencies(s, true, ByPrefix);
}
void SqliteContains(benchmark::State &s) {
  Latencies(s, false, ByContains);
}
void PostgresContains(benchmark::State &s) {
  Latencies(s, true, ByContains);
}
void SqliteDay(benchmark::State &s) {
  Latencies(s, false, ByDay);
}
void PostgresDay(benchmark::State &s) {
  Latencies(s, true, ByDay);
}
void SqliteNextPage(benchmark::State &s) {
  NextPage(s, false);
}
void PostgresNextPage(benchmark::State &s) {
  NextPage(s, true);
}

BENCHMARK(SqliteInserts)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PostgresInserts)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SqlitePrefix)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(PostgresPrefix)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteContains)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(PostgresContains)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteDay)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(PostgresDay)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteNextPage)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(PostgresNextPage)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // The benchmark's own flags; the others are Google Benchmark's.
  std::vector<char *> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&](const char *name) -> const char * {
      const std::string n = std::string("--") + name + "=";
      return a.rfind(n, 0) == 0 ? argv[i] + n.size() : nullptr;
    };
    if (const char *v = value("calls")) {
      gCalls = std::max<std::int64_t>(1000, std::atoll(v));
    } else if (const char *r = value("recorders")) {
      gRecorders = std::max(0, std::atoi(r));
    } else if (const char *l = value("lines")) {
      gLines = std::max(1, std::atoi(l));
    } else if (const char *e = value("call-every")) {
      gCallEverySeconds = std::max(1, std::atoi(e));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gFleet.reset();
  return 0;
}
