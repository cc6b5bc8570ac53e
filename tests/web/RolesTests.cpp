// Roles and lines: what each kind of account gets from every endpoint.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "catalogue/SqlCatalogue.h"
#include "tests/web/WebTestSupport.h"

using nlohmann::json;

namespace {

// Calls on pc1 lines 1 and 2 and on pc2 line 3, a call of two recordings on pc1 line 1, and four accounts.
class RolesTest : public testing::Test {
 protected:
  // Files go to disk before the rows that name them, so a 404 in the tests comes from the
  // account's lines and not from an absent recording.
  RolesTest() {
    for (const std::string file : {"a.wav", "b.wav", "c.wav", "d1.wav", "d2.wav"})
      webtest::WriteWav(folder.path() / file, 0, 1);
    // The start time grows with the number of ids so far: 1000, 2000, 3000 and 4000 ms for a to d.
    // That keeps ids and start times in the same order.
    auto add = [&](const std::string &file, const std::string &recorder, int line) {
      auto r = webtest::Record(file, 1000 * static_cast<std::int64_t>(ids.size() + 1), line);
      r.recorderId = recorder;
      if (file == "d1.wav") {
        // The second recording begins as a copy of the first, then takes its own part number and
        // file. push_back may move the elements, so the code indexes the vector again instead of
        // holding a reference.
        r.recordings.push_back(r.recordings[0]);
        r.recordings[1].part = 2;
        r.recordings[1].filePath = "d2.wav";
      }
      ids.push_back(store.Insert(r));
    };
    add("a.wav", "pc1", 1);
    add("b.wav", "pc1", 2);
    add("c.wav", "pc2", 3);
    add("d1.wav", "pc1", 1);
    // Both names have to be registered, since the recorder lists expected further down are made of
    // them. No service address is given, as these tests ask for no audio of a second service.
    store.RegisterRecorder({"pc1", ""});
    store.RegisterRecorder({"pc2", ""});
  }

  // Each call builds a new set of accounts and opens an audit trail in the test's folder. A test
  // that wants one more account or a handle on the trail changes or copies the result before
  // starting its service.
  web::WebOptions Options() {
    web::WebOptions options;
    options.recordingsFolder = folder.path();
    options.accounts.emplace();
    const std::string hash = Hash();
    options.accounts->Add("admin", hash, {web::Role::Administrator, {}});
    options.accounts->Add("auditor", hash, {web::Role::Auditor, {}});
    options.accounts->Add("line1", hash, {web::Role::Listener, {{"pc1", 1, 1}}});
    options.accounts->Add("pc2", hash, {web::Role::Listener, {{"pc2", 0, 0}}});
    options.audit = catalogue::OpenAuditTrail({folder.path().string(), ""});
    return options;
  }

  // The accounts share one password. The static local is computed on the first call and kept for
  // the rest of the run, so further calls and tests don't hash it again.
  static const std::string &Hash() {
    static const std::string hash = web::HashPassword("certa");
    return hash;
  }

  // Holds the recordings and also the audit database. The services are locals of the tests, so
  // they end before the folder and the store they work on are destroyed.
  webtest::TempFolder folder;
  webtest::MemoryCatalogue store;
  std::vector<std::int64_t> ids;  // a, b, c, d
};

// Logs in once per account, then checks two things: the status of each path for each account, and
// which rows or recorders the answers list. A right status alone would not show that a search
// leaks rows of other lines.
TEST_F(RolesTest, EveryEndpointAnswersByRoleAndLines) {
  webtest::RunningService service(store, Options());
  std::map<std::string, httplib::Headers> sessions;
  for (const std::string user : {"admin", "auditor", "line1", "pc2"}) {
    auto login = service.Client()->Post("/login", httplib::Params{{"user", user}, {"password", "certa"}});
    const auto header = login->get_header_value("Set-Cookie");
    ASSERT_FALSE(header.empty()) << user;
    // Set-Cookie carries attributes after the first semicolon. A browser sends back just the
    // name=value before it, so the rest is cut off here.
    sessions[user] = {{"Cookie", header.substr(0, header.find(';'))}};
  }
  const auto call = [&](int index) {
    return "/api/calls/" + std::to_string(ids[static_cast<std::size_t>(index)]);
  };
  struct Case {
    std::string path;
    std::map<std::string, int> status;  // by user
  };
  // The two refusals differ on purpose. 403 means the role may not use the endpoint at all; 404
  // means the call is on a line the listener doesn't hear, answered like an id that doesn't exist
  // so that the call is not revealed.
  const std::map<std::string, int> heardByAll = {
      {"admin", 200}, {"auditor", 403}, {"line1", 200}, {"pc2", 200}};
  const std::map<std::string, int> line1Only = {
      {"admin", 200}, {"auditor", 403}, {"line1", 200}, {"pc2", 404}};
  const std::map<std::string, int> line2Only = {
      {"admin", 200}, {"auditor", 403}, {"line1", 404}, {"pc2", 404}};
  const std::map<std::string, int> pc2Only = {{"admin", 200}, {"auditor", 403}, {"line1", 404}, {"pc2", 200}};
  const std::map<std::string, int> auditors = {
      {"admin", 200}, {"auditor", 200}, {"line1", 403}, {"pc2", 403}};
  // Audio, download and peaks are listed apart from the call itself, because each path must apply
  // the lines on its own. Call 3 is asked for part 2, so the check is also seen to cover a later
  // part.
  const std::vector<Case> cases = {
      {"/api/calls", heardByAll},
      {call(0), line1Only},
      {call(0) + "/audio", line1Only},
      {call(0) + "/audio?download=1", line1Only},
      {call(0) + "/peaks", line1Only},
      {call(3) + "/audio?part=2", line1Only},
      {call(3) + "/peaks?part=2", line1Only},
      {call(1), line2Only},
      {call(1) + "/audio", line2Only},
      {call(1) + "/peaks", line2Only},
      {call(2), pc2Only},
      {call(2) + "/audio", pc2Only},
      {call(2) + "/peaks", pc2Only},
      {"/api/audit", auditors},
      {"/api/audit?user=line1", auditors},
      {"/api/audit/check", auditors},
      {"/audit", auditors},
      {"/api/recorders", {{"admin", 200}, {"auditor", 200}, {"line1", 200}, {"pc2", 200}}},
      {"/api/me", {{"admin", 200}, {"auditor", 200}, {"line1", 200}, {"pc2", 200}}},
  };
  for (const auto &c : cases) {
    // Nineteen paths by four accounts make 76 requests. The message names the account and the
    // path, as one loop covers them all.
    for (const auto &[user, status] : c.status) {
      auto response = service.Client()->Get(c.path, sessions[user]);
      ASSERT_TRUE(response) << c.path;
      EXPECT_EQ(response->status, status) << user << " " << c.path;
    }
  }
  // What each one finds: only the rows of the lines it hears, with their parts.
  struct Found {
    std::string user;
    std::string path;
    std::string field;  // "rows", "parts" or "" for a list
    std::set<std::string> values;
  };
  const auto id = [&](int index) { return std::to_string(ids[static_cast<std::size_t>(index)]); };
  for (const auto &f : std::vector<Found>{
           {"admin", "/api/calls", "rows", {id(0), id(1), id(2), id(3)}},
           {"line1", "/api/calls", "rows", {id(0), id(3)}},
           {"line1", "/api/calls?line=2", "rows", {}},
           {"line1", "/api/calls?recorder=pc2", "rows", {}},
           {"pc2", "/api/calls", "rows", {id(2)}},
           {"admin", "/api/recorders", "", {"pc1", "pc2"}},
           {"line1", "/api/recorders", "", {"pc1"}},
           {"pc2", "/api/recorders", "", {"pc2"}},
           {"auditor", "/api/recorders", "", {}},
       }) {
    const json body = json::parse(service.Client()->Get(f.path, sessions[f.user])->body);
    std::set<std::string> values;
    // An empty field name means the body is itself the list. Rows are compared by id and recorders
    // by name, in a set, so the order of the answer plays no part here.
    for (const auto &item : f.field.empty() ? body : body[f.field])
      values.insert(f.field.empty() ? item["recorderId"].get<std::string>()
                                    : std::to_string(item["id"].get<std::int64_t>()));
    EXPECT_EQ(values, f.values) << f.user << " " << f.path;
  }
  EXPECT_EQ(json::parse(service.Client()->Get("/api/me", sessions["auditor"])->body)["role"], "auditor");
}

// Only an administrator puts a call under a legal hold, with a reason, and lifts it; each is an entry of the
// chained audit with who, when and why, and the call's page shows the hold.
TEST_F(RolesTest, OnlyAnAdministratorHoldsACallAndEachChangeIsAudited) {
  auto options = Options();
  // Taken before the options go to the service, so the test reads the very trail the service
  // writes to.
  const auto audit = options.audit;
  webtest::RunningService service(store, options);
  std::map<std::string, httplib::Headers> sessions;
  for (const std::string user : {"admin", "auditor", "line1"}) {
    auto login = service.Client()->Post("/login", httplib::Params{{"user", user}, {"password", "certa"}});
    const auto header = login->get_header_value("Set-Cookie");
    sessions[user] = {{"Cookie", header.substr(0, header.find(';'))}};
  }
  const std::string call = "/api/calls/" + std::to_string(ids[0]);
  // Gives -1 when no answer came at all, so a broken connection fails the comparison instead of
  // dereferencing an empty result.
  const auto post = [&](const std::string &user, const std::string &path, const httplib::Params &form) {
    auto response = service.Client()->Post(path, sessions[user], form);
    return response ? response->status : -1;
  };
  // The first three fail on the role, though line1 hears this call. The others come from the
  // administrator: no reason, one of blanks, one of 501 characters, and a call that doesn't exist.
  const struct {
    const char *user;
    std::string path;
    httplib::Params form;
    int status;
  } refused[] = {
      {"line1", call + "/hold", {{"reason", "processo 1"}}, 403},
      {"auditor", call + "/hold", {{"reason", "processo 1"}}, 403},
      {"line1", call + "/release", {}, 403},
      {"admin", call + "/hold", {}, 400},
      {"admin", call + "/hold", {{"reason", "   "}}, 400},
      {"admin", call + "/hold", {{"reason", std::string(501, 'x')}}, 400},
      {"admin", "/api/calls/999999/hold", {{"reason", "processo 1"}}, 404},
  };
  for (const auto &c : refused) {
    EXPECT_EQ(post(c.user, c.path, c.form), c.status) << c.user << " " << c.path;
    // The status is not enough: a request could be refused after the store was changed, so the
    // hold is looked up after each one.
    EXPECT_FALSE(store.Get(ids[0])->hold) << c.user << " " << c.path;
  }
  // A page of another origin cannot put one either.
  auto headers = sessions["admin"];
  // The session is the administrator's and valid, and the form has a reason, so the foreign Origin
  // is what brings the 403.
  headers.emplace("Origin", "http://elsewhere.example");
  EXPECT_EQ(service.Client()->Post(call + "/hold", headers, httplib::Params{{"reason", "x"}})->status, 403);
  // Refused attempts leave no entry, which is why exactly two are expected at the end.
  EXPECT_TRUE(audit->Search({}).empty());

  auto held =
      service.Client()->Post(call + "/hold", sessions["admin"], httplib::Params{{"reason", "processo 1"}});
  ASSERT_EQ(held->status, 200);
  EXPECT_EQ(json::parse(held->body)["call"]["hold"]["reason"], "processo 1");
  EXPECT_EQ(json::parse(held->body)["call"]["hold"]["by"], "admin");
  EXPECT_EQ(store.Get(ids[0])->hold->reason, "processo 1");
  const json shown = json::parse(service.Client()->Get(call, sessions["line1"])->body);
  EXPECT_EQ(shown["call"]["hold"]["reason"], "processo 1") << "every listener of the line sees the hold";

  // Lifting a hold needs no reason in the form.
  EXPECT_EQ(post("admin", call + "/release", {}), 200);
  EXPECT_FALSE(store.Get(ids[0])->hold);
  const auto entries = audit->Search({});
  ASSERT_EQ(entries.size(), 2u);
  // The search gives the newest entry first, so the hold, made earlier, is at index 1.
  EXPECT_EQ(entries[1].action, "hold");
  EXPECT_EQ(entries[0].action, "release");
  for (const auto &e : entries) {
    EXPECT_EQ(e.user, "admin");
    // This holds for the release too, whose form was empty: its entry repeats the reason of the
    // hold it lifts.
    EXPECT_EQ(e.note, "processo 1");
    EXPECT_EQ(e.callRow, ids[0]);
  }
  EXPECT_TRUE(audit->Check().ok);
  // A note altered afterwards breaks the chain like any other field.
  auto db = catalogue::OpenSqlDb({folder.path().string(), ""});
  // Writes to the table directly, past the trail, so the stored chain no longer agrees with the
  // row. The check above passed on the same entries before this change.
  db->Exec("UPDATE audit SET note = 'outro' WHERE action = 'hold'");
  EXPECT_FALSE(audit->Check().ok);
}

// A listener of some lines pages through only their calls, each once, in order, however the lines' calls
// interleave.
TEST_F(RolesTest, AListenersPagesWalkItsLinesCallsOnce) {
  for (int i = 0; i < 120; ++i) {
    // Four calls in a row share a start time, lines run from 1 to 6 and each fifth call is on pc2.
    // Pages of 7 therefore end in the middle of equal start times, where the id has to decide.
    auto r = webtest::Record("a.wav", 10'000 + 1000 * (i / 4), 1 + i % 6);
    r.recorderId = i % 5 == 0 ? "pc2" : "pc1";
    r.recordings[0].filePath = "p" + std::to_string(i) + ".wav";
    store.Insert(r);
  }
  auto options = Options();
  options.accounts->Add("some", Hash(), {web::Role::Listener, {{"pc1", 2, 4}, {"pc1", 3, 3}, {"pc2", 6, 6}}});
  webtest::RunningService service(store, options);
  auto login = service.Client()->Post("/login", httplib::Params{{"user", "some"}, {"password", "certa"}});
  const auto header = login->get_header_value("Set-Cookie");
  const httplib::Headers session{{"Cookie", header.substr(0, header.find(';'))}};
  for (const std::string order : {"newest", "oldest"}) {
    std::vector<std::pair<std::int64_t, std::int64_t>> keys;
    std::string after;
    // The limit ends the test if the cursor never runs out. The 53 rows expected need 8 pages of
    // 7.
    for (int pages = 0; pages < 20; ++pages) {
      const json page =
          json::parse(service.Client()->Get("/api/calls?limit=7&order=" + order + after, session)->body);
      for (const auto &row : page["rows"]) {
        const int line = row["line"];
        const std::string recorder = row["recorderId"];
        EXPECT_TRUE((recorder == "pc1" && line >= 2 && line <= 4) || (recorder == "pc2" && line == 6))
            << recorder << "/" << line;
        keys.emplace_back(row["startMs"].get<std::int64_t>(), row["id"].get<std::int64_t>());
      }
      if (page["next"].is_null()) break;
      after = "&after=" + page["next"].get<std::string>();
    }
    std::size_t expected = 0;
    for (int i = 0; i < 120; ++i) {
      const int line = 1 + i % 6;
      if (i % 5 == 0 ? line == 6 : line >= 2 && line <= 4) ++expected;
    }
    expected += 1;  // b.wav: pc1 line 2
    EXPECT_EQ(keys.size(), expected) << order;
    // A row repeated on two pages would make the set smaller than the list.
    EXPECT_EQ(std::set(keys.begin(), keys.end()).size(), keys.size()) << order;
    // Pairs compare by start time and then by id, so this checks the order among equal start times
    // as well, across page ends.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), [&](const auto &a, const auto &b) {
      return order == "newest" ? a > b : a < b;
    })) << order;
  }
}

}  // namespace
