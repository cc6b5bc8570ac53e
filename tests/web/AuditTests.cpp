// The audit: every playing of a call by a session is one entry whatever its ranges, seeks and HEADs, with the
// bytes that went out; the entries' chain shows an entry removed or altered afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "catalogue/Audit.h"
#include "catalogue/SqlCatalogue.h"
#include "tests/support/ScratchPostgres.h"
#include "tests/web/WebTestSupport.h"

namespace {

// Tests the audit trail twice over: directly on its SQL stores, and through a running web service.
// The direct tests append made-up entries, tamper with the table by SQL and compare what Check
// reports, then have four threads append to one store at once. The service tests log in over HTTP,
// fetch a recording with various ranges and read the resulting entries from a trail that the
// fixture shares with the service. An entry appears there only once its play has closed, so those
// tests stop the service, wait out the quiet time or log out before they count.
catalogue::AuditEntry Entry(const std::string &user, std::int64_t callRow, std::int64_t bytes) {
  catalogue::AuditEntry e;
  e.atMs = 1767323045000 + callRow;
  e.service = "pc1";
  e.user = user;
  e.address = "10.0.0.9";
  e.session = "s-" + user;
  e.action = "play";
  e.callRow = callRow;
  e.recorderId = "pc1";
  e.callId = "call-" + std::to_string(callRow);
  e.port = 2;
  e.file = "Gravacao_" + std::to_string(callRow) + ".wav";
  e.bytes = bytes;
  e.fileSize = 64000;
  return e;
}

// The chain on both stores: five entries, then each way of tampering with them.
void ChainFindsTampering(const catalogue::CatalogueLocation &location) {
  struct Case {
    const char *what;
    const char *sql;  // run on the store after the five entries (REHASH: entry 2 edited and hashed again)
    // The first remaining entry that no longer fits, or 0 when the chain holds. With entry 3
    // deleted it is 4, since the gap is noticed at the entry after it.
    std::int64_t brokenAt;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"untouched", "", 0, ""},
      {"a middle entry deleted", "DELETE FROM audit WHERE seq = 3", 4,
       "entries 3 to 3 are missing before entry 4"},
      {"the first entry deleted", "DELETE FROM audit WHERE seq = 1", 2,
       "entries 1 to 1 are missing before entry 2"},
      {"bytes edited", "UPDATE audit SET bytes = 10 WHERE seq = 2", 2, "entry 2 was altered"},
      {"user edited", "UPDATE audit SET user_name = 'bia' WHERE seq = 4", 4, "entry 4 was altered"},
      // An entry edited and given a hash of its own breaks the link of the entry after it.
      {"entry rehashed", "REHASH", 3, "entry 3 does not follow the entry before it"},
      {"entries renumbered", "UPDATE audit SET seq = seq + 10 WHERE seq >= 4", 14,
       "entries 4 to 13 are missing before entry 14"},
  };
  for (const auto &c : cases) {
    auto db = catalogue::OpenSqlDb(location);
    // All cases share one location, so the old table must go before the trail is made. Otherwise
    // numbering would carry on from the previous case and the first entry would not start a chain.
    db->Exec("DROP TABLE IF EXISTS audit");
    catalogue::AuditTrail trail(db);
    std::vector<catalogue::AuditEntry> stored;
    for (int i = 1; i <= 5; ++i) stored.push_back(trail.Append(Entry(i % 2 ? "ana" : "caio", i, 1000 * i)));
    // The first entry has none before it to link to, so its link is 64 zeros.
    EXPECT_EQ(stored[0].previousHash, std::string(64, '0'));
    for (std::size_t i = 1; i < stored.size(); ++i) {
      EXPECT_EQ(stored[i].seq, static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(stored[i].previousHash, stored[i - 1].hash);
    }
    if (std::string(c.sql) == "REHASH") {
      // Entry 2 gets a hash that matches its new bytes, so on its own it looks sound. Entry 3
      // still holds the old hash as its previousHash, which is why the break is reported at 3 and
      // not 2.
      auto edited = stored[1];
      edited.bytes = 1;
      // Param supplies the placeholder text, so the same statement serves both stores.
      db->Query("UPDATE audit SET bytes = 1, hash = " + db->Param(1) + " WHERE seq = 2",
                {catalogue::AuditHash(edited)});
    } else if (*c.sql) {
      db->Exec(c.sql);
    }
    const auto check = trail.Check();
    EXPECT_EQ(check.ok, c.brokenAt == 0) << c.what;
    EXPECT_EQ(check.brokenAt, c.brokenAt) << c.what;
    EXPECT_EQ(check.problem, c.problem) << c.what;
  }
  // Search by user, call and period, newest first.
  auto db = catalogue::OpenSqlDb(location);
  // Reads the table as the last case left it: entries 4 and 5 are now 14 and 15, so the numbers
  // are 1, 2, 3, 14 and 15. Adding a case at the end of the list changes the results expected
  // below.
  catalogue::AuditTrail trail(db);
  const auto seqs = [&](const catalogue::AuditQuery &q) {
    std::vector<std::int64_t> out;
    for (const auto &e : trail.Search(q)) out.push_back(e.seq);
    return out;
  };
  catalogue::AuditQuery byUser;
  byUser.user = "ana";
  // Odd entries belong to ana: 1, 3 and 5, the last renumbered to 15.
  EXPECT_EQ(seqs(byUser), (std::vector<std::int64_t>{15, 3, 1}));
  catalogue::AuditQuery byCall;
  byCall.callRow = 2;
  EXPECT_EQ(seqs(byCall), (std::vector<std::int64_t>{2}));
  catalogue::AuditQuery byTime;
  // The period includes its start and excludes its end: calls 2 and 3 match, while call 4, exactly
  // at toMs, does not.
  byTime.fromMs = 1767323045000 + 2;
  byTime.toMs = 1767323045000 + 4;
  EXPECT_EQ(seqs(byTime), (std::vector<std::int64_t>{3, 2}));
  catalogue::AuditQuery page;
  page.limit = 2;
  // beforeSeq is exclusive, so a page continues from the last number already seen: below 15 come
  // 14 and then 3, across the gap.
  page.beforeSeq = 15;
  EXPECT_EQ(seqs(page), (std::vector<std::int64_t>{14, 3}));
}

TEST(AuditTrail, TheChainFindsDeletedAndEditedEntriesOnSqlite) {
  webtest::TempFolder folder;
  ChainFindsTampering({folder.path().string(), ""});
}

TEST(AuditTrail, TheChainFindsDeletedAndEditedEntriesOnPostgres) {
  if (testsupport::ScratchPostgres::BinDir().empty())
    GTEST_SKIP() << "the PostgreSQL server binaries are not installed";
  testsupport::ScratchPostgres server;
  ASSERT_TRUE(server.Ok()) << server.Error();
  ChainFindsTampering({"", server.NewDatabase()});
}

TEST(AuditTrail, ServicesAppendingAtOnceKeepOneChain) {
  webtest::TempFolder folder;
  const catalogue::CatalogueLocation location{folder.path().string(), ""};
  // Opens the store once and lets it go, so the four threads start on a catalogue that already
  // exists.
  catalogue::AuditTrail{catalogue::OpenSqlDb(location)};
  std::vector<std::thread> services;
  for (int s = 0; s < 4; ++s) {
    // The number s is captured by value because the loop changes it while the threads run;
    // location can be a reference because the threads are joined before it goes.
    services.emplace_back([&, s] {
      catalogue::AuditTrail trail(
          catalogue::OpenSqlDb(location));  // a connection of its own, as each service
      for (int i = 0; i < 25; ++i) trail.Append(Entry("u" + std::to_string(s), i, i));
    });
  }
  for (auto &service : services) service.join();
  const auto check = catalogue::AuditTrail(catalogue::OpenSqlDb(location)).Check();
  EXPECT_TRUE(check.ok) << check.problem;
  // Four services with 25 entries each; an append that was lost or took a number already used
  // would show here or in the chain check.
  EXPECT_EQ(check.entries, 100);
}

// The service with two sessions of one account and a recording, its audit in the folder's catalogue.
class ServiceAuditTest : public testing::Test {
 protected:
  ServiceAuditTest() {
    webtest::WriteWav(folder.path() / "Gravacao_x.wav", 0, 4);
    std::ifstream in(folder.path() / "Gravacao_x.wav", std::ios::binary);
    // Taken from the file on disk, so the expected byte counts follow the real recording. The
    // ranges used below need it to be longer than 40000 bytes.
    size = static_cast<std::int64_t>(std::string(std::istreambuf_iterator<char>(in), {}).size());
    id = store.Insert(webtest::Record("Gravacao_x.wav", 10, 3));
    trail = catalogue::OpenAuditTrail({folder.path().string(), ""});
  }

  // The default quiet time of a minute is meant to outlast a test, leaving plays open until the
  // service stops; a test of the quiet time itself passes a short one.
  web::WebOptions Options(std::chrono::milliseconds quiet = std::chrono::minutes(1)) {
    web::WebOptions options;
    options.recordingsFolder = folder.path();
    options.serviceName = "pc1";
    options.accounts.emplace();
    options.accounts->Add("ana", hash);
    options.audit = trail;
    options.auditQuiet = quiet;
    // The callback keeps a pointer to the fixture, so the service must stop before the fixture
    // goes. The lock is there because lines may arrive on the service's threads.
    options.accessLog = [this](const std::string &line) {
      std::lock_guard lock(mutex);
      log.push_back(line);
    };
    return options;
  }

  // Each call logs in afresh, giving the same account another session. Only the name=value part of
  // the cookie, up to the first semicolon, is sent back.
  static httplib::Headers Session(webtest::RunningService &service) {
    auto login = service.Client()->Post("/login", httplib::Params{{"user", "ana"}, {"password", "certa"}});
    const auto header = login->get_header_value("Set-Cookie");
    return {{"Cookie", header.substr(0, header.find(';'))}};
  }

  // Returns the body bytes received, which is 0 for a HEAD, or -1 with a failed expectation when
  // no response came.
  static std::int64_t Fetch(webtest::RunningService &service, const httplib::Headers &session,
                            const std::string &path, const std::string &range = "", bool head = false) {
    httplib::Headers headers = session;
    if (!range.empty()) headers.emplace("Range", range);
    auto client = service.Client();
    auto response = head ? client->Head(path, headers) : client->Get(path, headers);
    EXPECT_TRUE(response) << path << " " << range;
    return response ? static_cast<std::int64_t>(response->body.size()) : -1;
  }

  std::string Audio() const { return "/api/calls/" + std::to_string(id) + "/audio"; }

  static const std::string hash;
  // Declared before trail, so it is destroyed after it: the trail's store lives in this folder.
  webtest::TempFolder folder;
  webtest::MemoryCatalogue store;
  std::shared_ptr<catalogue::AuditTrail> trail;
  std::int64_t id = 0;
  std::int64_t size = 0;
  std::mutex mutex;
  std::vector<std::string> log;
};
// Must hash the same password that Session posts, or no login would succeed.
const std::string ServiceAuditTest::hash = web::HashPassword("certa");

TEST_F(ServiceAuditTest, EachSessionsPlayingIsOneEntryWhateverItsRanges) {
  std::int64_t firstBytes = 0, secondBytes = 0, downloadBytes = 0;
  {
    // The inner block matters: leaving it stops the service, which writes the plays still open.
    webtest::RunningService service(store, Options());
    const auto first = Session(service), second = Session(service);
    // A player: its first range, seeks forwards and back, and the whole file; HEADs in between.
    for (const std::string range : {"bytes=0-", "bytes=40000-", "bytes=100-199", "", "bytes=-500"})
      firstBytes += Fetch(service, first, Audio(), range);
    EXPECT_EQ(Fetch(service, first, Audio(), "", true), 0);
    // A range that skips the first byte is a playing all the same.
    secondBytes += Fetch(service, second, Audio(), "bytes=1-");
    Fetch(service, second, Audio(), "bytes=1-", true);
    downloadBytes += Fetch(service, first, Audio() + "?download=1");
    // A session that only asks HEAD plays nothing.
    Fetch(service, Session(service), Audio(), "", true);
    EXPECT_TRUE(trail->Search({}).empty());  // the plays are open until they go quiet or the service stops
  }
  const auto entries = trail->Search({});
  ASSERT_EQ(entries.size(), 3u);
  // Keyed by session and action together, because the first session has both a play and a
  // download.
  std::map<std::pair<std::string, std::string>, catalogue::AuditEntry> bySession;
  for (const auto &e : entries) bySession[{e.session, e.action}] = e;
  ASSERT_EQ(bySession.size(), 3u);
  std::int64_t plays = 0;
  for (const auto &[key, e] : bySession) {
    EXPECT_EQ(e.user, "ana");
    EXPECT_EQ(e.address, "127.0.0.1");
    EXPECT_EQ(e.service, "pc1");
    EXPECT_EQ(e.callRow, id);
    EXPECT_EQ(e.port, 3);
    EXPECT_EQ(e.file, "Gravacao_x.wav");
    EXPECT_EQ(e.fileSize, size);
    EXPECT_EQ(e.session.size(), 16u);
    if (e.action == "download") {
      EXPECT_EQ(e.bytes, downloadBytes);
    } else {
      ++plays;
      // Nothing here ties an entry's session to a particular login, so a play may carry either
      // total.
      EXPECT_TRUE(e.bytes == firstBytes || e.bytes == secondBytes) << e.bytes;
    }
  }
  EXPECT_EQ(plays, 2);
  // The five ranges give size, size - 40000, 100, size and 500 bytes. The sum can exceed the file
  // size, as bytes counts what was sent, repeats included.
  EXPECT_EQ(firstBytes, size * 3 - 40000 + 100 + 500);
  EXPECT_EQ(secondBytes, size - 1);
  EXPECT_TRUE(trail->Check().ok);
  std::lock_guard lock(mutex);
  EXPECT_EQ(log.size(), 3u);  // the access log: one line per playing as well
}

TEST_F(ServiceAuditTest, APlayQuietForAWhileIsWrittenAndAFurtherRequestIsAnotherPlaying) {
  webtest::RunningService service(store, Options(std::chrono::milliseconds(100)));
  const auto session = Session(service);
  Fetch(service, session, Audio(), "bytes=0-99");
  // Polls for up to about four seconds, then returns a fresh count, so one entry too many fails
  // the test just as one too few does.
  const auto written = [&](std::size_t count) {
    for (int i = 0; i < 200 && trail->Search({}).size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return trail->Search({}).size();
  };
  EXPECT_EQ(written(1), 1u);
  Fetch(service, session, Audio(), "bytes=100-199");
  EXPECT_EQ(written(2), 2u);
  // A logout writes the session's open play at once.
  Fetch(service, session, Audio(), "bytes=200-299");
  service.Client()->Post("/logout", session, "", "text/plain");
  // Checked without polling, since the logout itself must have written the entry.
  EXPECT_EQ(trail->Search({}).size(), 3u);
  // Search gives the newest first, so this is the play closed by the logout: bytes 200 to 299, 100
  // in all.
  EXPECT_EQ(trail->Search({})[0].bytes, 100);
}

}  // namespace
