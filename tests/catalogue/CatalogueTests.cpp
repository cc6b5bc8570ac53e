// The catalogue's API on both stores: what is stored comes back whole, searches select and order as asked,
// pages follow each other by keyset, and bad stores are refused with one clear line, untouched.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "catalogue/Catalogue.h"
#include "catalogue/PostgresDb.h"
#include "catalogue/SqlCatalogue.h"
#include "catalogue/SqliteDb.h"
#include "tests/support/ScratchPostgres.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using catalogue::CallEvent;
using catalogue::CallRecord;
using catalogue::Direction;
using catalogue::EventKind;
using catalogue::Outcome;
using catalogue::Recording;
using catalogue::RecordingStatus;
using catalogue::SearchQuery;
using testsupport::ReadAll;

// One server for every PostgreSQL test of the program.
testsupport::ScratchPostgres &Server() {
  static testsupport::ScratchPostgres server;
  return server;
}

// A call with one kept recording of its own file.
CallRecord Record(const std::string &file, std::int64_t startMs) {
  CallRecord r;
  r.recorderId = "gravador-1";
  r.callId = "c-" + file;
  r.port = 1;
  r.outcome = catalogue::Outcome::Answered;
  r.startMs = startMs;
  r.endMs = startMs + 30000;
  Recording g;
  g.filePath = file;
  g.startMs = startMs;
  g.endMs = startMs + 30000;
  g.recordedMs = 30000;
  g.fileFormat = "pcm16";
  r.recordings.push_back(g);
  return r;
}

const std::string &FileOf(const CallRecord &r) {
  return r.recordings.at(0).filePath;
}

// The ids of the rows a search must find, in its order.
template <typename Wanted>
std::vector<std::int64_t> InSearchOrder(const std::vector<CallRecord> &rows, Wanted &&wanted, bool newest) {
  std::vector<std::pair<std::int64_t, std::int64_t>> keys;  // (start, id)
  for (const auto &r : rows)
    if (wanted(r)) keys.push_back({r.startMs, r.id});
  std::sort(keys.begin(), keys.end());
  if (newest) std::reverse(keys.begin(), keys.end());
  std::vector<std::int64_t> ids;
  for (const auto &k : keys) ids.push_back(k.second);
  return ids;
}

// The ids of every page of a search, each page after the previous one's cursor.
std::vector<std::int64_t> EveryPage(catalogue::Catalogue &store, SearchQuery q) {
  std::vector<std::int64_t> ids;
  for (int pages = 0; pages < 100; ++pages) {
    const auto page = store.Search(q);
    for (const auto &r : page.rows) ids.push_back(r.id);
    if (!page.next) break;
    q.after = page.next;
  }
  return ids;
}

enum class Store { Sqlite, Postgres };

void PrintTo(Store s, std::ostream *os) {
  *os << (s == Store::Sqlite ? "SQLite" : "PostgreSQL");
}

class CatalogueTest : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    catalogue::CatalogueLocation where{folder_.string(), ""};
    if (GetParam() == Store::Postgres) {
      if (testsupport::ScratchPostgres::BinDir().empty()) {
        GTEST_SKIP()
            << "PostgreSQL server binaries are not installed (postgresql-15): PostgreSQL tests skipped";
      }
      ASSERT_TRUE(Server().Ok()) << Server().Error();
      where.postgresUrl = Server().NewDatabase();
    }
    location_ = where;
    store_ = catalogue::OpenCatalogue(where);
  }
  void TearDown() override { store_.reset(); }  // before its folder goes

  // Ids of a search's rows, in order.
  std::vector<std::int64_t> Ids(const SearchQuery &q) {
    std::vector<std::int64_t> ids;
    for (const auto &r : store_->Search(q).rows) ids.push_back(r.id);
    return ids;
  }

  testsupport::TempFolder temp_;
  const fs::path &folder_ = temp_.Path();
  catalogue::CatalogueLocation location_;
  std::unique_ptr<catalogue::Catalogue> store_;
};

TEST_P(CatalogueTest, ACallComesBackWholeWithItsRecordingsAndAFileHasOneRow) {
  CallRecord r = Record("Gravacao_20240303090507.wav", 1709456707000);
  r.callId = "gravador-1:1:7";
  r.direction = Direction::Incoming;
  r.callerId = "11987654321";
  r.dialledNumber = "5552222, 0800 11";
  r.rings = 4;
  r.answerType = 3;
  r.lostMs = 2400;
  r.recordings[0].part = 1;
  r.recordings[0].stopStatus = 1;
  r.recordings[0].fileSize = 480044;
  r.recordings[0].sha256 = std::string(64, 'a');
  r.recordings[0].minSeconds = 5;
  r.recordings[0].lostMs = 2400;
  Recording second = r.recordings[0];
  second.part = 2;
  second.filePath = "Gravacao_20240303090607.wav";
  second.status = RecordingStatus::Deleted;
  second.lostMs = 0;
  r.recordings.push_back(second);
  r.events = {{EventKind::Ring, 0, ""},
              {EventKind::Digit, 900, "A"},
              {EventKind::Answer, 5200, "3"},
              {EventKind::Digit, 20000, "#"},
              {EventKind::Fax, 25000, "odd:;%text"}};
  r.id = store_->Insert(r);
  ASSERT_GT(r.id, 0);
  auto stored = store_->Get(r.id);
  ASSERT_TRUE(stored);
  for (std::size_t i = 0; i < r.recordings.size(); ++i) {
    EXPECT_GT(stored->recordings.at(i).id, 0);
    r.recordings[i].id = stored->recordings[i].id;
  }
  EXPECT_EQ(stored, r);
  EXPECT_EQ(store_->Call(r.callId), r);
  EXPECT_EQ(store_->FindFile("gravador-1", second.filePath), r);
  EXPECT_EQ(store_->FindFile("gravador-2", second.filePath), std::nullopt);
  EXPECT_EQ(store_->Get(r.id + 1000), std::nullopt);
  EXPECT_EQ(store_->Call("chamada-9"), std::nullopt);

  // A missed call: one row, its caller id and rings, no recording.
  CallRecord missed;
  missed.recorderId = "gravador-1";
  missed.callId = "perdida";
  missed.port = 2;
  missed.direction = Direction::Incoming;
  missed.callerId = "5117829505";
  missed.rings = 6;
  missed.outcome = Outcome::Missed;
  missed.startMs = 1709456800000;
  missed.endMs = missed.startMs + 30000;
  missed.id = store_->Insert(missed);
  EXPECT_EQ(store_->Get(missed.id), missed);

  // The same call stored again (after a crash, by a rebuild) replaces its row and keeps its ids.
  CallRecord again = r;
  again.callerId = "";
  again.outcome = Outcome::NotAnswered;
  again.recordings[0].sha256 = std::string(64, 'b');
  EXPECT_EQ(store_->Insert(again), r.id);
  EXPECT_EQ(store_->Get(r.id), again);
  EXPECT_EQ(store_->Search({}).rows.size(), 2u);

  store_->SetStatus(r.recordings[0].id, RecordingStatus::Missing);
  EXPECT_EQ(store_->Get(r.id)->recordings[0].status, RecordingStatus::Missing);
}

TEST_P(CatalogueTest, ABatchStoresAnyTextAsItIsAndUpdatesTheFilesItAlreadyHas) {
  // Texts that a store's own formats give a meaning: separators, line ends, escapes, quotes, an end of
  // data, a NULL, a pattern.
  const std::string texts[] = {
      "a\tb",   "linha\nnova", "cr\rlf\r\n",        "barra\\",    "\\N",
      "\\.",    "\\.\n",       "'aspas'",           "\"duplas\"", "100%_",
      "\\t\\n", "fim\\",       "\xC3\xA7\xC3\xA3o", " ",
  };
  std::vector<CallRecord> rows;
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    CallRecord r = Record(texts[i] + "/" + std::to_string(i) + ".wav", 1000 + static_cast<std::int64_t>(i));
    r.recorderId = texts[i];
    r.callId = texts[i];
    r.callerId = texts[i];
    r.dialledNumber = texts[i];
    r.recordings[0].fileFormat = texts[i];
    r.recordings[0].sha256 = texts[i];
    r.events = {{EventKind::Fax, 5, texts[i]}};
    rows.push_back(r);
  }
  store_->InsertBatch(rows);
  for (auto &r : rows) {
    const auto stored = store_->FindFile(r.recorderId, FileOf(r));
    ASSERT_TRUE(stored) << FileOf(r);
    ASSERT_EQ(stored->recordings.size(), 1u);
    r.id = stored->id;
    r.recordings[0].id = stored->recordings[0].id;
    EXPECT_EQ(*stored, r) << FileOf(r);
  }
  // The same calls again, changed: their rows change and keep their ids.
  for (auto &r : rows) r.callerId += "+";
  store_->InsertBatch(rows);
  for (const auto &r : rows) EXPECT_EQ(store_->Get(r.id), r) << FileOf(r);
  SearchQuery all;
  all.limit = 1000;
  EXPECT_EQ(store_->Search(all).rows.size(), rows.size());
}

TEST_P(CatalogueTest, ABatchOfSeveralMegabytesArrivesWholeInTheOrderGiven) {
  // Sent to PostgreSQL in pieces: a row cut between two pieces, or a piece left unsent, shows here.
  std::vector<CallRecord> rows;
  for (int i = 0; i < 3000; ++i) {
    CallRecord r = Record("lote/" + std::to_string(i) + ".wav", 1000 + i);
    r.events = {{EventKind::Fax, i, std::string(700, static_cast<char>('a' + i % 26))}};
    Recording second = r.recordings[0];
    second.part = 2;
    second.filePath += ".2";
    r.recordings.push_back(second);
    rows.push_back(r);
  }
  store_->InsertBatch(rows);
  SearchQuery all;
  all.limit = 1000;
  all.newestFirst = false;
  std::vector<CallRecord> stored;
  for (;;) {
    const auto page = store_->Search(all);
    stored.insert(stored.end(), page.rows.begin(), page.rows.end());
    if (!page.next) break;
    all.after = page.next;
  }
  ASSERT_EQ(stored.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    CallRecord expected = rows[i];
    expected.id = stored[i].id;
    ASSERT_EQ(stored[i].recordings.size(), 2u) << i;
    for (std::size_t k = 0; k < 2; ++k) expected.recordings[k].id = stored[i].recordings[k].id;
    ASSERT_EQ(stored[i], expected) << i;
    if (i > 0) {
      EXPECT_GT(stored[i].id, stored[i - 1].id) << "new calls take their ids in the batch's order";
    }
  }
}

TEST_P(CatalogueTest, TheRecordingsOfOneCallComeInPartOrderAndAFileBelongsToOneCall) {
  CallRecord call = Record("Gravacao_2.wav", 1002);
  call.callId = "chamada-1";
  call.recordings[0].part = 2;
  for (int part : {1, 3}) {
    Recording g = call.recordings[0];
    g.part = part;
    g.filePath = "Gravacao_" + std::to_string(part) + ".wav";
    call.recordings.push_back(g);
  }
  std::vector<CallRecord> rows{call, Record("outra.wav", 5000)};
  // A call twice in one batch: the last is the one kept, as with one insert after the other.
  rows.push_back(Record("outra.wav", 6000));
  store_->InsertBatch(rows);
  EXPECT_EQ(store_->FindFile("gravador-1", "outra.wav")->startMs, 6000);
  EXPECT_EQ(store_->Search({}).rows.size(), 2u);
  std::vector<int> parts;
  const auto stored = store_->Call("chamada-1");
  for (const auto &r : stored->recordings) parts.push_back(r.part);
  EXPECT_EQ(parts, (std::vector<int>{1, 2, 3}));
  // A file given to another call (a rebuild that knows better) moves to it.
  CallRecord other = Record("Gravacao_3.wav", 9000);
  store_->Insert(other);
  EXPECT_EQ(store_->Call("chamada-1")->recordings.size(), 2u);
  EXPECT_EQ(store_->FindFile("gravador-1", "Gravacao_3.wav")->callId, other.callId);
  // And back, in a batch.
  store_->InsertBatch({call});
  EXPECT_EQ(store_->FindFile("gravador-1", "Gravacao_3.wav")->callId, "chamada-1");
  EXPECT_EQ(store_->Call(other.callId)->recordings.size(), 0u);
}

TEST_P(CatalogueTest, SearchesSelectAndOrderAsAsked) {
  struct Row {
    const char *file;
    std::int64_t start;
    int port;
    const char *recorder;
    Direction direction;
    const char *caller;
    const char *dialled;
    Outcome outcome;
    std::int64_t recorded;  // 0: no recording
  };
  const Row fixture[] = {
      {"a.wav", 1000, 1, "r1", Direction::Incoming, "(11) 98765-4321", "", Outcome::Answered, 60000},
      {"b.wav", 2000, 2, "r1", Direction::Outgoing, "", "555.1234", Outcome::Answered, 20000},
      {"c.wav", 3000, 1, "r2", Direction::Incoming, "1198", "", Outcome::Missed, 0},
      {"d.wav", 4000, 3, "r2", Direction::Outgoing, "", "0800 119800, 555 0000", Outcome::Answered, 90000},
      {"e.wav", 5000, 1, "r1", Direction::Unknown, "", "", Outcome::NotAnswered, 12000},
      // Texts that a careless query would read as patterns or quotes.
      {"f.wav", 6000, 2, "r1", Direction::Incoming, "12%_'", "", Outcome::Busy, 15000},
  };
  std::map<std::string, std::int64_t> id;
  for (const Row &f : fixture) {
    CallRecord r = Record(f.file, f.start);
    r.port = f.port;
    r.recorderId = f.recorder;
    r.direction = f.direction;
    r.callerId = f.caller;
    r.dialledNumber = f.dialled;
    r.outcome = f.outcome;
    r.recordings[0].recordedMs = f.recorded;
    if (f.recorded == 0) r.recordings.clear();
    id[f.file] = store_->Insert(r);
  }
  auto q = [] { return SearchQuery{}; };
  struct Case {
    const char *what;
    SearchQuery query;
    std::vector<const char *> files;
  };
  std::vector<Case> cases;
  cases.push_back({"everything, newest first", q(), {"f.wav", "e.wav", "d.wav", "c.wav", "b.wav", "a.wav"}});
  {
    SearchQuery s = q();
    s.newestFirst = false;
    cases.push_back({"everything, oldest first", s, {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav"}});
  }
  {
    SearchQuery s = q();
    s.number = "1198";
    cases.push_back({"caller prefix, by its digits", s, {"c.wav", "a.wav"}});
    s.number = "+55 (11) 98765-4321";
    cases.push_back({"a number as people write it, with the country's code", s, {"a.wav"}});
    s.number = "11 9";
    cases.push_back({"blanks inside a prefix", s, {"c.wav", "a.wav"}});
    s.number = "1198";
    s.match = SearchQuery::Match::Contains;
    cases.push_back({"caller or dialled contains", s, {"d.wav", "c.wav", "a.wav"}});
    s.number = "98765-43";
    cases.push_back({"contains, written with a dash", s, {"a.wav"}});
    s.number = "+55 11 98765 4321";
    cases.push_back({"contains, with the country's code", s, {"a.wav"}});
    s.number = "19";
    cases.push_back({"contains, shorter than a trigram", s, {"d.wav", "c.wav", "a.wav"}});
    s.number = "5550";
    cases.push_back({"contains, the second dialled number", s, {"d.wav"}});
    s.number = "555";
    s.match = SearchQuery::Match::Prefix;
    cases.push_back({"dialled prefix (of the first number)", s, {"b.wav"}});
    s.number = "12%";
    cases.push_back({"a pattern character is no digit", s, {"f.wav"}});
    s.number = "%";
    s.match = SearchQuery::Match::Contains;
    cases.push_back({"a number without digits matches none", s, {}});
    s.number = "'";
    cases.push_back({"nor does a quote", s, {}});
    s.number = "9999";
    cases.push_back({"no match", s, {}});
  }
  {
    SearchQuery s = q();
    s.fromMs = 2000;
    s.toMs = 4000;
    cases.push_back({"date range includes its start, not its end", s, {"c.wav", "b.wav"}});
  }
  {
    SearchQuery s = q();
    s.port = 1;
    s.recorderId = "r1";
    cases.push_back({"port and recorder", s, {"e.wav", "a.wav"}});
  }
  {
    SearchQuery s = q();
    s.direction = Direction::Outgoing;
    s.answered = true;
    s.minRecordedMs = 30000;
    cases.push_back({"direction, answered and length", s, {"d.wav"}});
  }
  {
    SearchQuery s = q();
    s.answered = false;
    cases.push_back({"not answered", s, {"f.wav", "e.wav", "c.wav"}});
    s.answered.reset();
    s.outcome = Outcome::Missed;
    cases.push_back({"missed, without a recording", s, {"c.wav"}});
  }
  {
    SearchQuery s = q();
    s.afterId = id["d.wav"];
    cases.push_back({"only rows stored later", s, {"f.wav", "e.wav"}});
  }
  for (const Case &c : cases) {
    std::vector<std::int64_t> expected;
    for (const char *f : c.files) expected.push_back(id[f]);
    EXPECT_EQ(Ids(c.query), expected) << c.what;
  }
}

TEST_P(CatalogueTest, PagesFollowEachOtherByKeyset) {
  // Ties of start time are ordered by id, so pages never repeat nor skip a row.
  std::vector<CallRecord> rows;
  for (int i = 0; i < 11; ++i) rows.push_back(Record("p" + std::to_string(i) + ".wav", 1000 * (i / 3)));
  store_->InsertBatch(rows);
  for (bool newest : {true, false}) {
    SearchQuery all;
    all.newestFirst = newest;
    all.limit = 1000;
    const auto expected = Ids(all);
    ASSERT_EQ(expected.size(), newest ? 11u : 12u);  // with the row the first pass stored

    SearchQuery q;
    q.newestFirst = newest;
    q.limit = 4;
    std::vector<std::int64_t> seen;
    int pages = 0;
    for (;;) {
      const auto page = store_->Search(q);
      ++pages;
      for (const auto &r : page.rows) seen.push_back(r.id);
      if (!page.next) break;
      EXPECT_EQ(page.next->id, page.rows.back().id);
      q.after = page.next;
      // A row stored meanwhile at the far end of the order does not shift the following pages.
      if (pages == 1) {
        const std::int64_t far = newest ? 99000 : -99000;
        const auto extra = store_->Insert(Record("novo" + std::to_string(newest) + ".wav", far));
        EXPECT_EQ(store_->Get(extra)->startMs, far);
      }
    }
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(seen, expected) << (newest ? "newest first" : "oldest first");
  }
  SearchQuery exact;
  exact.limit = 13;  // exactly the rows there are: no further page
  EXPECT_EQ(store_->Search(exact).rows.size(), 13u);
  EXPECT_FALSE(store_->Search(exact).next);
}

TEST_P(CatalogueTest, APrefixThatManyRowsShareFindsTheSameRowsAsARareOne) {
  // Enough rows with one prefix that a planner would rather walk the time order than the number indexes.
  std::vector<CallRecord> rows;
  for (int i = 0; i < 1500; ++i) {
    CallRecord r = Record("m" + std::to_string(i) + ".wav", 1000 * i);
    (i % 2 ? r.callerId : r.dialledNumber) = "119" + std::to_string(1000 + i);
    if (i % 7 == 0) r.callerId = "2" + std::to_string(i);
    rows.push_back(r);
  }
  // And a longer prefix of the same group that enough calls share to be read from the group in time order
  // (in both numbers of each call), beside one of fewer calls.
  for (int i = 0; i < 2400; ++i) {
    CallRecord r = Record("n" + std::to_string(i) + ".wav", 1000 * i + 500);
    r.callerId = r.dialledNumber = "1195" + std::to_string(i % 3) + std::to_string(1000 + i);
    rows.push_back(r);
  }
  std::sort(rows.begin(), rows.end(),
            [](const CallRecord &a, const CallRecord &b) { return a.startMs < b.startMs; });
  store_->InsertBatch(rows);
  for (const char *prefix : {"119", "1191499", "2", "1195", "11950"}) {
    std::vector<std::string> expected;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      if (it->callerId.rfind(prefix, 0) == 0 || it->dialledNumber.rfind(prefix, 0) == 0)
        expected.push_back(FileOf(*it));
    }
    SearchQuery q;
    q.number = prefix;
    q.limit = 1000;
    std::vector<std::string> found;
    for (;;) {
      const auto page = store_->Search(q);
      for (const auto &r : page.rows) found.push_back(FileOf(r));
      if (!page.next) break;
      q.after = page.next;
    }
    EXPECT_EQ(found, expected) << prefix;
  }
}

TEST_P(CatalogueTest, APrefixSearchFindsEachCallOfThePrefixOnceInTimeOrder) {
  // Numbers in many groups of their first digits, interleaved in time with ties of start time; some calls
  // match a prefix by both numbers; some numbers hold more than digits.
  const std::string cedilla = "\xC3\xA7";  // two bytes, one character
  std::vector<CallRecord> rows;
  for (int i = 0; i < 1200; ++i) {
    CallRecord r = Record("g" + std::to_string(i) + ".wav", 1000 * (i / 2));
    const std::string n = std::to_string(i);
    if (i % 3 == 0) r.callerId = "11" + std::to_string(i % 10) + n;       // ten groups under "11"
    if (i % 3 == 1) r.callerId = "9" + std::to_string(10 + i % 80) + n;   // eighty groups under "9"
    if (i % 3 == 2 && i % 5 == 0) r.callerId = cedilla + n;               // more than digits
    if (i % 4 == 0) r.dialledNumber = "11" + std::to_string(i / 4 % 10);  // both match "11" at times
    if (i % 4 == 2) r.dialledNumber = "95" + n;
    r.port = 1 + i % 2;
    rows.push_back(r);
  }
  store_->InsertBatch(rows);
  for (auto &r : rows) r.id = store_->FindFile(r.recorderId, FileOf(r))->id;
  struct Case {
    std::string prefix;
    std::optional<int> port;
    std::optional<std::int64_t> fromMs;
  };
  // clang-format off
  const Case cases[] = {
      {"1", {}, {}},   {"11", {}, {}},  {"11", 2, {}},      {"113", {}, {}}, {"1137", {}, {}},
      {"9", {}, {}},   {"95", {}, {}},  {"95", {}, 300000}, {"950", 1, {}},  {"951", {}, {}},
      {cedilla, {}, {}}, {cedilla + "1", {}, {}}, {"8", {}, {}},
  };
  // clang-format on
  for (const Case &c : cases) {
    for (bool newest : {true, false}) {
      const std::string digits = catalogue::DigitsOf(c.prefix);
      auto starts = [&](const std::string &number) {
        return !digits.empty() && catalogue::DigitsOf(number).rfind(digits, 0) == 0;
      };
      const auto expected = InSearchOrder(
          rows,
          [&](const CallRecord &r) {
            return (starts(r.callerId) || starts(r.dialledNumber)) && (!c.port || r.port == *c.port) &&
                   (!c.fromMs || r.startMs >= *c.fromMs);
          },
          newest);

      SearchQuery q;
      q.number = c.prefix;
      q.port = c.port;
      q.fromMs = c.fromMs;
      q.newestFirst = newest;
      q.limit = 23;
      EXPECT_EQ(EveryPage(*store_, q), expected)
          << c.prefix << (newest ? ", newest first" : ", oldest first");
    }
  }
}

TEST_P(CatalogueTest, PartOfANumberFindsTheSameCallsByTheWalkAndByTheTrigramIndex) {
  // A part most calls hold, parts few hold (one only in the oldest calls), numbers written with the
  // country's code, second dialled numbers, ties of start time, and a tenth of the calls stored long
  // after or before their time.
  std::vector<CallRecord> rows;
  for (int i = 0; i < 300; ++i) {
    CallRecord r = Record("t" + std::to_string(i) + ".wav", 1000 * ((i % 10 == 9 ? i * 7 % 300 : i) / 2));
    const std::string n = std::to_string(1000 + i);
    if (i % 3 != 2) r.callerId = "(11) 99123-" + n;
    if (i % 3 == 2) r.dialledNumber = "21 " + n;
    if (i % 5 == 0) r.dialledNumber = "0800 " + n + ", 555 " + std::to_string(7000 + i);
    if (i == 4 || i == 150 || i == 151) r.callerId = "+55 11 98765-" + n;
    r.port = 1 + i % 2;
    rows.push_back(r);
  }
  store_->InsertBatch(rows);
  for (auto &r : rows) r.id = store_->FindFile(r.recorderId, FileOf(r))->id;
  // What "holds" means: the digits of the caller or of one dialled number hold the part's digits, or those
  // without the country's code of a part written with it.
  auto holds = [](const CallRecord &r, const std::string &part) {
    std::vector<std::string> forms{catalogue::DigitsOf(part)};
    if (part[0] == '+' && forms[0].rfind("55", 0) == 0) forms.push_back(forms[0].substr(2));
    std::vector<std::string> numbers{catalogue::DigitsOf(r.callerId)};
    for (std::size_t at = 0; at <= r.dialledNumber.size();) {
      const auto comma = std::min(r.dialledNumber.find(',', at), r.dialledNumber.size());
      numbers.push_back(catalogue::DigitsOf(r.dialledNumber.substr(at, comma - at)));
      at = comma + 1;
    }
    for (const auto &f : forms)
      for (const auto &number : numbers)
        if (number.find(f) != std::string::npos) return true;
    return false;
  };
  using catalogue::ContainsTuning;
  // Looking at fewer calls than a page before choosing, so that the page is found beyond them too.
  std::vector<std::pair<const char *, std::unique_ptr<catalogue::Catalogue>>> plans;
  plans.emplace_back("walk",
                     std::make_unique<catalogue::SqlCatalogue>(catalogue::OpenSqlDb(location_),
                                                               ContainsTuning{ContainsTuning::Plan::Walk}));
  plans.emplace_back(
      "trigrams", std::make_unique<catalogue::SqlCatalogue>(catalogue::OpenSqlDb(location_),
                                                            ContainsTuning{ContainsTuning::Plan::Trigrams}));
  plans.emplace_back("chosen", std::make_unique<catalogue::SqlCatalogue>(catalogue::OpenSqlDb(location_)));
  plans.emplace_back("chosen, looking at few calls",
                     std::make_unique<catalogue::SqlCatalogue>(
                         catalogue::OpenSqlDb(location_), ContainsTuning{ContainsTuning::Plan::Choose, 7}));
  struct Case {
    std::string part;
    std::optional<int> port;
    std::optional<std::int64_t> fromMs;
  };
  // clang-format off
  const Case cases[] = {
      {"9912", {}, {}}, {"991", 2, {}}, {"99123", {}, 40000}, {"98765", {}, {}}, {"+55 11 98765", {}, {}},
      {"1150", {}, {}}, {"555 72", {}, {}}, {"0800 1004", {}, {}}, {"19", {}, {}}, {"4444", {}, {}},
  };
  // clang-format on
  for (const Case &c : cases) {
    for (bool newest : {true, false}) {
      const auto expected = InSearchOrder(
          rows,
          [&](const CallRecord &r) {
            return holds(r, c.part) && (!c.port || r.port == *c.port) &&
                   (!c.fromMs || r.startMs >= *c.fromMs);
          },
          newest);
      for (const auto &[plan, store] : plans) {
        SearchQuery q;
        q.number = c.part;
        q.match = SearchQuery::Match::Contains;
        q.port = c.port;
        q.fromMs = c.fromMs;
        q.newestFirst = newest;
        q.limit = 10;
        EXPECT_EQ(EveryPage(*store, q), expected)
            << c.part << " by " << plan << (newest ? ", newest first" : ", oldest first");
      }
    }
  }
}

TEST_P(CatalogueTest, AStoreOfRecordingRowsBecomesCallsWithTheirRecordings) {
  // A store of the previous schema (a row a kept recording), as an earlier release left it.
  catalogue::CatalogueLocation old{(folder_ / "antigo").string(), ""};
  fs::create_directories(old.recordingsFolder);
  if (GetParam() == Store::Postgres) old.postgresUrl = Server().NewDatabase();
  auto connect = [&]() -> std::shared_ptr<catalogue::SqlDb> {
    if (GetParam() == Store::Postgres) return std::make_shared<catalogue::PostgresDb>(old.postgresUrl);
    return std::make_shared<catalogue::SqliteDb>(
        (fs::path(old.recordingsFolder) / catalogue::kSqliteCatalogueName).string());
  };
  {
    auto db = connect();
    catalogue::Migrate(*db, 2);
    ASSERT_EQ(catalogue::SchemaVersion(*db), 2);
    std::string insert =
        "INSERT INTO calls (recorder_id, call_id, part, port, direction, caller_id, dialled_number, "
        "answered, "
        "answer_type, start_ms, end_ms, recorded_ms, stop_status, file_path, file_size, file_format, sha256, "
        "missing, events) VALUES (";
    for (int n = 1; n <= 19; ++n) insert += (n > 1 ? ", " : "") + db->Param(n);
    insert += ")";
    using V = std::vector<catalogue::SqlValue>;
    using I = std::int64_t;
    // Two parts of one answered incoming call (each with the rings before it), an outgoing call without
    // an answer, a row of a file gone missing, and a row without a call id (a rebuilt file).
    const V rows[] = {
        {"r1", "r1:9:1", I{1}, I{3}, I{1}, "11987654321", "", I{1}, I{2}, I{100000}, I{130000}, I{30000},
         I{0}, "a1.wav", I{4844}, "pcm16", "aa", I{0}, "0:-4000:;3:1000:2"},
        {"r1", "r1:9:1", I{2}, I{3}, I{1}, "11987654321", "", I{1}, I{2}, I{131000}, I{150000}, I{19000},
         I{0}, "a2.wav", I{3044}, "pcm16", "bb", I{0}, "0:-35000:"},
        {"r1", "r1:9:2", I{1}, I{4}, I{2}, "", "5551234", I{0}, I{-1}, I{200000}, I{220000}, I{20000}, I{1},
         "b.wav", I{3244}, "alaw", "cc", I{1}, "6:-3000:5"},
        {"r1", "", I{1}, I{0}, I{0}, "", "", I{0}, I{-1}, I{300000}, I{310000}, I{10000}, I{0}, "c.wav",
         I{44}, "pcm16", "dd", I{0}, ""},
    };
    for (const V &row : rows) db->Query(insert, row);
  }
  auto store = catalogue::OpenCatalogue(old);
  SearchQuery all;
  all.newestFirst = false;
  const auto calls = store->Search(all).rows;
  ASSERT_EQ(calls.size(), 3u);

  const CallRecord &answered = calls[0];
  EXPECT_EQ(answered.callId, "r1:9:1");
  EXPECT_EQ(answered.outcome, Outcome::Answered);
  EXPECT_EQ(answered.answerType, 2);
  EXPECT_EQ(answered.direction, Direction::Incoming);
  EXPECT_EQ(answered.port, 3);
  EXPECT_EQ(answered.startMs, 100000);
  EXPECT_EQ(answered.endMs, 150000);
  ASSERT_EQ(answered.recordings.size(), 2u);
  EXPECT_EQ(answered.recordings[0].filePath, "a1.wav");
  EXPECT_EQ(answered.recordings[1].filePath, "a2.wav");
  EXPECT_EQ(answered.recordings[1].startMs, 131000);
  EXPECT_EQ(answered.recordings[1].recordedMs, 19000);
  EXPECT_EQ(answered.recordings[1].sha256, "bb");
  // Events timed from the call's start; the ring both parts carried is there once.
  EXPECT_EQ(answered.events,
            (std::vector<CallEvent>{{EventKind::Ring, -4000, ""}, {EventKind::Answer, 1000, "2"}}));

  const CallRecord &unanswered = calls[1];
  EXPECT_EQ(unanswered.outcome, Outcome::NotAnswered);
  EXPECT_EQ(unanswered.dialledNumber, "5551234");
  ASSERT_EQ(unanswered.recordings.size(), 1u);
  EXPECT_EQ(unanswered.recordings[0].status, RecordingStatus::Missing);
  EXPECT_EQ(unanswered.recordings[0].fileFormat, "alaw");
  EXPECT_EQ(unanswered.events, (std::vector<CallEvent>{{EventKind::Digit, -3000, "5"}}));

  EXPECT_EQ(calls[2].callId, "r1:arquivo:c.wav");
  SearchQuery byNumber;
  byNumber.number = "(11) 9876";
  ASSERT_EQ(store->Search(byNumber).rows.size(), 1u);
  byNumber.number = "555-12";
  byNumber.match = SearchQuery::Match::Contains;
  ASSERT_EQ(store->Search(byNumber).rows.size(), 1u);
  store.reset();
  auto db = connect();
  EXPECT_EQ(catalogue::SchemaVersion(*db), catalogue::kSchemaVersion);
}

TEST_P(CatalogueTest, RecordersAreRegisteredOnceAndUpdated) {
  store_->RegisterRecorder({"r2", ""});
  store_->RegisterRecorder({"r1", "http://a:1"});
  store_->RegisterRecorder({"r1", "http://a:2"});
  EXPECT_EQ(store_->Recorders(), (std::vector<catalogue::RecorderInfo>{{"r1", "http://a:2"}, {"r2", ""}}));
}

TEST_P(CatalogueTest, AReopenedStoreKeepsItsRowsAndSchema) {
  const auto id = store_->Insert(Record("x.wav", 1));
  store_.reset();
  store_ = catalogue::OpenCatalogue(location_);
  ASSERT_TRUE(store_->Get(id));
  EXPECT_EQ(FileOf(*store_->Get(id)), "x.wav");
}

INSTANTIATE_TEST_SUITE_P(Stores, CatalogueTest, ::testing::Values(Store::Sqlite, Store::Postgres),
                         [](const auto &param) {
                           return param.param == Store::Sqlite ? "Sqlite" : "Postgres";
                         });

// A folder's SQLite catalogue that cannot be used is refused with one line, and its bytes stay as they were.
class BadSqliteTest : public testsupport::TempFolderTest {
 protected:
  fs::path File() const { return dir_ / catalogue::kSqliteCatalogueName; }
  std::string OpenError() {
    try {
      catalogue::OpenCatalogue({dir_.string(), ""});
    } catch (const catalogue::CatalogueError &e) {
      return e.what();
    }
    return "(opened)";
  }
};

TEST_F(BadSqliteTest, AFileThatIsNotADatabaseIsRefusedUntouched) {
  const std::string bytes = "RIFF\x10\0\0\0WAVEfmt this is not a database at all, but it is long enough";
  std::ofstream(File(), std::ios::binary) << bytes;
  EXPECT_EQ(OpenError(),
            "Catálogo de gravações inválido: " + File().string() + " não é um banco de dados SQLite");
  EXPECT_TRUE(ReadAll(File()) == bytes) << "the file was changed";
}

TEST_F(BadSqliteTest, ANewerSchemaIsRefusedAndItsRowsStay) {
  {
    auto store = catalogue::OpenCatalogue({dir_.string(), ""});
    store->Insert(Record("a.wav", 1));
  }
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO catalogue_schema VALUES (7)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(OpenError(), "Catálogo de gravações com esquema versão 7, mais novo que o suportado (" +
                             std::to_string(catalogue::kSchemaVersion) + "): atualize o programa");
  ASSERT_EQ(sqlite3_open(File().c_str(), &db), SQLITE_OK);
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM calls", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST(PostgresLoginTest, WrongUrlsAndRefusedLoginsGiveOneLineWithoutThePassword) {
  if (testsupport::ScratchPostgres::BinDir().empty())
    GTEST_SKIP() << "PostgreSQL server binaries are not installed (postgresql-15): PostgreSQL tests skipped";
  ASSERT_TRUE(Server().Ok()) << Server().Error();
  auto error = [](const std::string &url) -> std::string {
    try {
      catalogue::OpenCatalogue({"", url});
    } catch (const catalogue::CatalogueError &e) {
      return e.what();
    }
    return "(opened)";
  };
  const std::string port = std::to_string(Server().Port());
  EXPECT_EQ(error("mysql://u:pw@host/db"),
            "Endereço do PostgreSQL inválido: mysql://u:***@host/db (esperado postgresql://...)");
  const std::string refused = error(Server().UrlWithPassword("postgres", "errada"));
  EXPECT_EQ(
      refused.rfind(
          "Falha ao conectar ao PostgreSQL postgresql://postgres:***@127.0.0.1:" + port + "/postgres: ", 0),
      0u)
      << refused;
  EXPECT_NE(refused.find("password authentication failed"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("errada"), std::string::npos);
  EXPECT_EQ(refused.find('\n'), std::string::npos);
  const std::string noDatabase = error(Server().UrlWithPassword("nao_existe", Server().Password()));
  EXPECT_NE(noDatabase.find("nao_existe"), std::string::npos) << noDatabase;
  EXPECT_EQ(noDatabase.find(Server().Password()), std::string::npos);
}

TEST(RedactUrlTest, PasswordsAreHidden) {
  const std::pair<const char *, const char *> cases[] = {
      {"postgresql://u:pw@h:5432/d", "postgresql://u:***@h:5432/d"},
      {"postgresql://u@h/d", "postgresql://u@h/d"},
      {"postgresql://h/d?user=u&password=pw&sslmode=require",
       "postgresql://h/d?user=u&password=***&sslmode=require"},
      {"postgresql://h/d?password=pw", "postgresql://h/d?password=***"},
      {"postgresql://u:p:w@h/d", "postgresql://u:***@h/d"},
  };
  for (const auto &[url, shown] : cases) EXPECT_EQ(catalogue::RedactUrl(url), shown) << url;
}

TEST(Sha256Test, KnownDigestsAndAnUnreadableFile) {
  const testsupport::TempFolder dir;
  std::ofstream(dir / "abc", std::ios::binary) << "abc";
  std::ofstream(dir / "empty", std::ios::binary).close();
  EXPECT_EQ(catalogue::Sha256OfFile((dir / "abc").string()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(catalogue::Sha256OfFile((dir / "empty").string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(catalogue::Sha256OfFile((dir / "absent").string()), "");
}

class SettingsTest : public testsupport::TempFolderTest {
 protected:
  void TearDown() override { unsetenv("GRAVACAO_CONFIG"); }
  void Config(const std::string &text) {
    std::ofstream(dir_ / "gravacao.conf") << text;
    setenv("GRAVACAO_CONFIG", (dir_ / "gravacao.conf").c_str(), 1);
  }
};

TEST_F(SettingsTest, KeysAreReadAndTheHostNameIsTheDefaultId) {
  Config(
      "# um comentario\n\n  recorder_id = sala-2 \npostgresql=postgresql://u:p@h/d\nweb_address = "
      "http://h:8089\n"
      "outra_chave = de outro programa\n");
  const auto s = catalogue::LoadRecorderSettings();
  EXPECT_EQ(s.recorderId, "sala-2");
  EXPECT_EQ(s.postgresUrl, "postgresql://u:p@h/d");
  EXPECT_EQ(s.webAddress, "http://h:8089");

  // The README's lines, with their trailing comments.
  Config(
      "recorder_id = sala-2   # comment\n"
      "      recorder_id = sala-2                                        # default: the host name\n"
      "      postgresql = postgresql://gravador:SENHA@db.local:5432/gravacoes   # default: the SQLite "
      "catalogue\n");
  EXPECT_EQ(catalogue::LoadRecorderSettings().recorderId, "sala-2");
  EXPECT_EQ(catalogue::LoadRecorderSettings().postgresUrl,
            "postgresql://gravador:SENHA@db.local:5432/gravacoes");

  Config("postgresql = \n");
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(catalogue::LoadRecorderSettings().recorderId, host);
  EXPECT_EQ(catalogue::LoadRecorderSettings().postgresUrl, "");
}

TEST_F(SettingsTest, AMalformedLineIsRefusedWithItsNumber) {
  Config("recorder_id = a\npostgresql postgresql://h/d\n");
  try {
    catalogue::LoadRecorderSettings();
    FAIL() << "accepted";
  } catch (const catalogue::CatalogueError &e) {
    EXPECT_EQ(std::string(e.what()), "Configuração do gravador " + (dir_ / "gravacao.conf").string() +
                                         ", linha 2: esperado chave = valor");
  }
}

TEST_F(SettingsTest, ThePolicyOfWhatIsKeptIsReadAndAWrongValueNamesItsLineAndKey) {
  Config("retention_days = 365\narchive_after_days = 0\narchive_format = flac\nmin_free_percent = 15\n");
  const auto s = catalogue::LoadRecorderSettings();
  EXPECT_EQ(s.retentionDays, 365);
  EXPECT_EQ(s.archiveAfterDays, 0);
  EXPECT_EQ(s.archiveFormat, "flac");
  EXPECT_EQ(s.minFreePercent, 15);
  Config("recorder_id = a\n");
  EXPECT_EQ(catalogue::LoadRecorderSettings().archiveAfterDays, std::nullopt);
  EXPECT_EQ(catalogue::LoadRecorderSettings().archiveFormat, "opus");

  const struct {
    const char *line;
    const char *key;
  } bad[] = {{"retention_days = -1", "retention_days"},         {"retention_days = 30d", "retention_days"},
             {"archive_after_days = um", "archive_after_days"}, {"archive_format = mp3", "archive_format"},
             {"min_free_percent = 100", "min_free_percent"},    {"min_free_percent = ", "min_free_percent"}};
  for (const auto &b : bad) {
    Config(std::string("recorder_id = a\n") + b.line + "\n");
    try {
      catalogue::LoadRecorderSettings();
      ADD_FAILURE() << "accepted " << b.line;
    } catch (const catalogue::CatalogueError &e) {
      EXPECT_EQ(std::string(e.what()), "Configuração do gravador " + (dir_ / "gravacao.conf").string() +
                                           ", linha 2, chave " + b.key + ": valor inválido")
          << b.line;
    }
  }
}

}  // namespace
