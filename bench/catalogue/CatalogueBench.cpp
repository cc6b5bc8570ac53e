// The catalogue's speed on SQLite and on PostgreSQL, side by side: inserts a second (batched), a search by
// number prefix and by date range over 1,000,000 rows (p50 and p95 of single searches), and the next page
// of 50 rows after a first one. The PostgreSQL figures use a server of the benchmark's own (Debian's server
// binaries, as the tests use); without them only SQLite runs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "catalogue/Catalogue.h"
#include "catalogue/PostgresDb.h"
#include "catalogue/SqliteDb.h"
#include "tests/support/ScratchPostgres.h"

namespace {

namespace fs = std::filesystem;
using catalogue::CallRecord;
using catalogue::SearchQuery;

constexpr std::int64_t kRows = 1000000;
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
      server = std::make_unique<testsupport::ScratchPostgres>();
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
  r.callerId = i % 2 == 0 ? "11" + std::to_string(100000000 + (i * 7919) % 900000000) : "";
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

// A million rows, made by the store itself (as inserting them one by one would take minutes).
void FillMillion(bool postgres, const catalogue::CatalogueLocation &where) {
  catalogue::OpenCatalogue(where);  // the schema
  // The calls as Row() makes them, and a recording for each answered one.
  const char *calls =
      "INSERT INTO calls (recorder_id, call_id, port, direction, caller_id, caller_digits, dialled_number, "
      "dialled_digits, rings, outcome, answer_type, start_ms, end_ms, recorded_ms, lost_ms, events) "
      "SELECT 'r' || (i % 4), 'c' || i, i % 60 + 1, i % 3, c, c, d, d, 2, CASE WHEN i % 3 <> 0 THEN 1 ELSE 2 "
      "END, "
      "-1, 1700000000000 + i * 60000, 1700000000000 + i * 60000 + 45000, CASE WHEN i % 3 <> 0 THEN 45000 "
      "ELSE 0 "
      "END, 0, '' FROM (SELECT i, CASE WHEN i % 2 = 0 THEN '11' || (100000000 + (i * 7919) % 900000000) ELSE "
      "'' "
      "END AS c, CASE WHEN i % 2 = 1 THEN '55' || (1000000 + (i * 104729) % 9000000) ELSE '' END AS d FROM ";
  const char *recordings =
      "INSERT INTO recordings (call_row, recorder_id, part, file_path, status, start_ms, end_ms, "
      "recorded_ms, "
      "stop_status, min_seconds, file_size, file_format, sha256, lost_ms) SELECT id, recorder_id, 1, "
      "'m/Gravacao_' || id || '.wav', 1, start_ms, end_ms, 45000, 0, 0, 720044, 'pcm16', ";
  if (postgres) {
    catalogue::PostgresDb db(where.postgresUrl);
    db.Exec(std::string(calls) + "generate_series(0::bigint, 999999) AS i) AS n");
    db.Exec(std::string(recordings) + "repeat('a', 64), 0 FROM calls WHERE outcome = 1");
    // Vacuumed as a table that grew over months is by the server's autovacuum, so that the reads that
    // need only an index are read from it alone.
    db.Exec("VACUUM ANALYZE calls");
    db.Exec("VACUUM ANALYZE recordings");
  } else {
    catalogue::SqliteDb db((fs::path(where.recordingsFolder) / catalogue::kSqliteCatalogueName).string());
    db.Exec(std::string("WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < 999999) ") +
            calls + "s) AS n; " + recordings +
            "printf('%.64c', 'a'), 0 FROM calls WHERE outcome = 1; ANALYZE");
  }
}

catalogue::Catalogue &MillionStore(bool postgres) {
  static std::unique_ptr<catalogue::Catalogue> open[2];
  auto &store = open[postgres ? 1 : 0];
  if (!store) {
    const auto where = TheStores().Location(postgres, "million");
    FillMillion(postgres, where);
    store = catalogue::OpenCatalogue(where);
  }
  return *store;
}

// Single searches, timed one by one: the p50 and p95 in milliseconds.
void Latencies(benchmark::State &state, bool postgres, const std::function<SearchQuery(int)> &query) {
  if (postgres && TheStores().postgresUrl.empty()) {
    state.SkipWithError("no PostgreSQL server binaries");
    return;
  }
  auto &store = MillionStore(postgres);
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

// Part of a number, as people write it: found through the trigram index.
SearchQuery ByContains(int n) {
  static const char *parts[] = {"9876", "(11) 1234", "3456-7", "55 123", "001", "7777", "2345", "1010"};
  SearchQuery q;
  q.number = parts[n % 8];
  q.match = SearchQuery::Match::Contains;
  return q;
}

SearchQuery ByDay(int n) {
  SearchQuery q;
  q.fromMs = kFirstStart + static_cast<std::int64_t>((n * 7919) % 600) * 1440 * kMinute;
  q.toMs = *q.fromMs + 1440 * kMinute;
  return q;
}

void NextPage(benchmark::State &state, bool postgres) {
  if (postgres && TheStores().postgresUrl.empty()) {
    state.SkipWithError("no PostgreSQL server binaries");
    return;
  }
  auto &store = MillionStore(postgres);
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

BENCHMARK(SqliteInserts)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PostgresInserts)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SqlitePrefix)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(PostgresPrefix)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteContains)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(PostgresContains)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteDay)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(PostgresDay)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteNextPage)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(PostgresNextPage)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
