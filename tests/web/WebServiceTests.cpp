// The service's HTTP answers: the search and one call as JSON, the audio with byte ranges, the peaks, and the
// requests it refuses.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>
#include <tuple>

#include "catalogue/SqlCatalogue.h"
#include "tests/web/WebTestSupport.h"
#include "web/Query.h"
#include "web/Relay.h"

using nlohmann::json;
using webtest::Record;

namespace {

// Binary mode keeps the bytes as they are for comparison with an HTTP body. A file that can't be
// opened gives an empty string.
std::string ReadFile(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps the order of the rows, so a comparison with the result also checks how the answer was
// sorted.
std::vector<std::int64_t> Ids(const json &rows) {
  std::vector<std::int64_t> ids;
  for (const auto &row : rows) ids.push_back(row["id"].get<std::int64_t>());
  return ids;
}

// Four calls on one running service, which the tests reach by their index in ids. The service is a
// member and so is up before SetUp runs; it finds the files and rows because it looks at the
// folder and the store on each request.
class WebServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    webtest::WriteWav(folder.path() / "Gravacao_1.wav", 1, 2);
    webtest::WriteWav(folder.path() / "Gravacao_2.wav", 0, 1);
    webtest::WriteWav(folder.path() / "Gravacao_empty.wav", 0, 0);
    // One second of silence and two of tone: 24000 frames at 8000 a second, the figure the peaks
    // test expects. The ring's offset is negative, as it came four seconds before the answer at 0.
    auto a = Record("Gravacao_1.wav", 1'000'000, 1, "11987654321");
    a.events = {{catalogue::EventKind::Ring, -4000, ""},
                {catalogue::EventKind::Answer, 0, "1"},
                {catalogue::EventKind::Digit, 1500, "7"}};
    ids.push_back(store.Insert(a));
    auto b = Record("Gravacao_2.wav", 2'000'000, 2, "", "5551234");
    b.outcome = catalogue::Outcome::NotAnswered;
    // Five seconds, so that the search for at least ten seconds leaves this call out. The row test
    // sees 20000 ms on a call left as Record makes it.
    b.recordings[0].recordedMs = 5000;
    ids.push_back(store.Insert(b));
    // The file exists and is a valid WAV with no frames, unlike the next one, whose file is never
    // written. The two must be shown with different states.
    ids.push_back(store.Insert(Record("Gravacao_empty.wav", 3'000'000, 3, "4133334444")));
    ids.push_back(store.Insert(Record("Gravacao_gone.wav", 4'000'000, 1, "1198")));
  }

  // Parses without exceptions: a body that isn't JSON gives a discarded value, and no answer gives
  // null. The failure is then reported with the path instead of ending the test by a throw.
  json Get(const std::string &path, int expect = 200) {
    auto response = service.Client()->Get(path);
    EXPECT_TRUE(response) << path;
    if (!response) return {};
    EXPECT_EQ(response->status, expect) << path << "\n" << response->body;
    return json::parse(response->body, nullptr, false);
  }

  // The order of the members matters. The service's initializer reads both folders and the store,
  // so they come before it; destruction runs backwards, so the service stops before they go.
  webtest::TempFolder folder;
  webtest::TempFolder cache;
  webtest::MemoryCatalogue store;
  std::vector<std::int64_t> ids;
  webtest::RunningService service{store, [this] {
                                    web::WebOptions options;
                                    options.recordingsFolder = folder.path();
                                    // A folder apart from the recordings, so a test can count the
                                    // files in each and see where the peaks were stored.
                                    options.peaksCacheFolder = cache.path();
                                    return options;
                                  }()};
};

TEST_F(WebServiceTest, SearchParametersBecomeTheCatalogueQuery) {
  struct Case {
    std::string parameters;
    std::vector<int> rows;  // indexes into ids, in the answer's order
  };
  // A number matches from its start unless match=contains is given: 1198 finds 11987654321 and
  // 1198, while 4321 needs contains. The period includes its beginning and excludes its end, so
  // from 2000000 to 4000000 the call at 4000000 is left out. Without an order the newest comes
  // first.
  const std::vector<Case> cases = {
      {"", {3, 2, 1, 0}},
      {"order=oldest", {0, 1, 2, 3}},
      {"number=1198", {3, 0}},
      {"number=555&match=contains", {1}},
      {"number=4321&match=contains", {0}},
      {"line=1", {3, 0}},
      {"direction=S", {1}},
      {"answered=0", {1}},
      {"minSeconds=10", {3, 2, 0}},
      {"from=2000000&to=4000000", {2, 1}},
      {"recorder=pc1&limit=2", {3, 2}},
      {"number=", {3, 2, 1, 0}},  // an empty field is no condition
  };
  for (const auto &c : cases) {
    const json page = Get("/api/calls?" + c.parameters);
    std::vector<std::int64_t> want;
    // The cases name calls by index because the ids are given by the store when the rows go in.
    for (int index : c.rows) want.push_back(ids[static_cast<std::size_t>(index)]);
    EXPECT_EQ(Ids(page["rows"]), want) << c.parameters;
  }
}

TEST_F(WebServiceTest, ARowCarriesWhatThePageShows) {
  const json page = Get("/api/calls?number=11987654321");
  ASSERT_EQ(page["rows"].size(), 1u);
  const json &row = page["rows"][0];
  // The links are relative to the service's own address and carry the stored part number, even for
  // a call of one part.
  const std::string self = "/api/calls/" + std::to_string(ids[0]);
  EXPECT_EQ(row["line"], 1);
  EXPECT_EQ(row["direction"], "E");
  EXPECT_EQ(row["callerId"], "11987654321");
  EXPECT_EQ(row["startMs"], 1'000'000);
  EXPECT_EQ(row["recordedMs"], 20000);
  EXPECT_EQ(row["fileState"], "ok");
  EXPECT_EQ(row["outcome"], "answered");
  EXPECT_EQ(row["audioUrl"], self + "/audio?part=1");
  EXPECT_EQ(row["downloadUrl"], self + "/audio?part=1&download=1");
  EXPECT_EQ(row["peaksUrl"], self + "/peaks?part=1");
  ASSERT_EQ(row["parts"].size(), 1u);
  EXPECT_EQ(row["parts"][0]["file"], "Gravacao_1.wav");
  EXPECT_EQ(row["parts"][0]["audioUrl"], self + "/audio?part=1");
  // Compared as parsed JSON, so spacing and the order of keys don't matter, but the order of the
  // events does.
  EXPECT_EQ(row["events"], json::parse(R"([{"kind":"ring","offsetMs":-4000,"detail":""},
      {"kind":"answer","offsetMs":0,"detail":"1"},{"kind":"digit","offsetMs":1500,"detail":"7"}])"));
  // A page with nothing after it says so with null, which is what the paging loops stop on.
  EXPECT_TRUE(page["next"].is_null());
}

TEST_F(WebServiceTest, EmptyAndMissingFilesAreToldApart) {
  const json page = Get("/api/calls?order=oldest");
  std::vector<std::string> states;
  for (const auto &row : page["rows"]) states.push_back(row["fileState"]);
  // Oldest first is the order of insertion here: two good files, the WAV without frames, and the
  // name with no file.
  EXPECT_EQ(states, (std::vector<std::string>{"ok", "ok", "empty", "missing"}));
  EXPECT_EQ(service.Client()->Get("/api/calls/" + std::to_string(ids[3]) + "/audio")->status, 404);
}

// Follows the cursor through 250 rows in both directions and checks that no id is repeated and
// none left out.
TEST(WebServicePaging, KeysetPagesWalkEveryRowOnce) {
  webtest::TempFolder folder;
  webtest::MemoryCatalogue store;
  // Several rows share a start time, so the cursor needs the id as well.
  for (int i = 0; i < 250; ++i)
    store.Insert(Record("Gravacao_" + std::to_string(i) + ".wav", 1000 * (i / 3)));
  web::WebOptions options;
  options.recordingsFolder = folder.path();
  webtest::RunningService service(store, options);
  for (const std::string &order : std::vector<std::string>{"newest", "oldest"}) {
    std::set<std::int64_t> seen;
    std::string after;
    int pages = 0;
    for (;;) {
      auto response = service.Client()->Get("/api/calls?limit=50&order=" + order + after);
      ASSERT_EQ(response->status, 200);
      const json page = json::parse(response->body);
      // insert reports false for an id already seen, so a repeated row fails at the page that
      // repeats it.
      for (const auto &row : page["rows"]) EXPECT_TRUE(seen.insert(row["id"].get<std::int64_t>()).second);
      ++pages;
      if (page["next"].is_null()) break;
      after = "&after=" + page["next"].get<std::string>();
      // Five pages hold the 250 rows; the bound keeps a cursor that doesn't advance from looping
      // without end.
      ASSERT_LT(pages, 10);
    }
    EXPECT_EQ(seen.size(), 250u) << order;
    // The store numbers from 1. With 250 different ids, a lowest of 1 and a highest of 250, none
    // can be missing.
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 250);
  }
}

TEST_F(WebServiceTest, LiveRowsFollowTheNewestId) {
  const auto newest = ids.back();
  // The comparison is strict: the newest id itself is not given again.
  EXPECT_EQ(Get("/api/calls?order=oldest&afterId=" + std::to_string(newest))["rows"].size(), 0u);
  // Live rows go by id and not by start time. This start of 500 ms is older than the other four,
  // yet the row was stored last and has to appear.
  const auto added = store.Insert(Record("Gravacao_1.wav", 500, 4));  // an old start, stored late
  EXPECT_EQ(Ids(Get("/api/calls?order=oldest&afterId=" + std::to_string(newest))["rows"]),
            std::vector<std::int64_t>{added});
}

// The recorder numbers every piece of a call, the rings' deleted ones too; people see the kept parts as
// 1..n, while the stored part still names the audio.
TEST_F(WebServiceTest, KeptPartsAreShownOneToNOverThePiecesNotKept) {
  webtest::WriteWav(folder.path() / "Gravacao_k1.wav", 0, 1);
  webtest::WriteWav(folder.path() / "Gravacao_k2.wav", 0, 2);
  auto r = Record("Gravacao_k1.wav", 6'000'000, 3, "2133335555");
  // A call id of its own keeps this call apart from the fixture's.
  r.callId = "rings-then-talk";
  const std::vector<std::pair<catalogue::RecordingStatus, std::string>> pieces{
      {catalogue::RecordingStatus::Deleted, "Gravacao_r1.wav"},
      {catalogue::RecordingStatus::DeleteFailed, "Gravacao_r2.wav"},
      {catalogue::RecordingStatus::Kept, "Gravacao_k1.wav"},
      {catalogue::RecordingStatus::Fragment, "Gravacao_r4.wav"},
      {catalogue::RecordingStatus::Kept, "Gravacao_k2.wav"},
  };
  // Copied before the clear, which destroys the element it comes from.
  const auto model = r.recordings[0];
  r.recordings.clear();
  for (const auto &[status, file] : pieces) {
    auto piece = model;
    // Counted from the pieces already added, so the five get 1 to 5 in order.
    piece.part = static_cast<int>(r.recordings.size()) + 1;
    piece.status = status;
    piece.filePath = file;
    r.recordings.push_back(piece);
  }
  const std::string self = "/api/calls/" + std::to_string(store.Insert(r));
  const json parts = Get(self)["call"]["parts"];
  ASSERT_EQ(parts.size(), 5u);
  // JSON null stands for a piece that wasn't kept. The third and fifth pieces are kept and shown
  // as 1 and 2.
  const std::vector<json> shown{nullptr, nullptr, 1, nullptr, 2};
  const std::vector<std::string> status{"deleted", "deleteFailed", "kept", "fragment", "kept"};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i]["part"], i + 1) << i;
    EXPECT_EQ(parts[i]["shownPart"], shown[i]) << i;
    EXPECT_EQ(parts[i]["status"], status[i]) << i;
  }
  // The link keeps the stored number 5 although people see 2. Asking for the shown number would
  // name a deleted piece.
  EXPECT_EQ(parts[4]["audioUrl"], self + "/audio?part=5");
  EXPECT_TRUE(service.Client()->Get(self + "/audio?part=5")->body ==
              ReadFile(folder.path() / "Gravacao_k2.wav"));
}

TEST_F(WebServiceTest, OneCallShowsItsPartsAndPlaysEachOfThem) {
  auto r = Record("Gravacao_1.wav", 5'000'000, 2, "2133334444");
  r.callId = "split";
  r.recordings[0].part = 1;
  auto second = r.recordings[0];
  second.part = 2;
  second.filePath = "Gravacao_2.wav";
  // Thirty seconds after the call's start at 5000000 ms, which is the offset expected below.
  second.startMs = 5'030'000;
  auto deleted = second;
  deleted.part = 3;
  deleted.filePath = "Gravacao_3.wav";
  // Gravacao_3.wav is never written. The part stays in the answer so the page can tell what became
  // of it, but without a link to play.
  deleted.status = catalogue::RecordingStatus::Deleted;
  r.recordings.push_back(second);
  r.recordings.push_back(deleted);
  const auto id = store.Insert(r);
  const std::string self = "/api/calls/" + std::to_string(id);
  const json call = Get(self);
  ASSERT_EQ(call["call"]["parts"].size(), 3u);
  EXPECT_EQ(call["call"]["parts"][1]["offsetMs"], 30'000);
  EXPECT_EQ(call["call"]["parts"][1]["audioUrl"], self + "/audio?part=2");
  EXPECT_EQ(call["call"]["parts"][2]["status"], "deleted");
  EXPECT_EQ(call["call"]["parts"][2]["fileState"], "missing");
  EXPECT_FALSE(call["call"]["parts"][2].contains("audioUrl"));
  EXPECT_TRUE(service.Client()->Get(self + "/audio?part=2")->body ==
              ReadFile(folder.path() / "Gravacao_2.wav"));
  // Part 3 was deleted, part 4 doesn't exist, and the last two are no part numbers. The answer is
  // the same 404 for each, unlike a bad search parameter, which gives 400.
  for (const char *part : {"3", "4", "x", "-1"})
    EXPECT_EQ(service.Client()->Get(self + "/audio?part=" + part)->status, 404) << part;

  // A missed call: one row, nothing to play.
  catalogue::CallRecord missed;
  missed.recorderId = "pc1";
  missed.callId = "perdida";
  missed.callerId = "5117829505";
  missed.rings = 6;
  missed.outcome = catalogue::Outcome::Missed;
  missed.startMs = 6'000'000;
  const auto missedId = store.Insert(missed);
  const json shown = Get("/api/calls/" + std::to_string(missedId));
  EXPECT_EQ(shown["call"]["outcome"], "missed");
  EXPECT_EQ(shown["call"]["rings"], 6);
  EXPECT_EQ(shown["call"]["fileState"], "none");
  EXPECT_FALSE(shown["call"].contains("audioUrl"));
  // Asks without a part, so the request can't fall back on some first recording.
  EXPECT_EQ(service.Client()->Get("/api/calls/" + std::to_string(missedId) + "/audio")->status, 404);
}

// Players seek by asking for ranges, so the answers are compared byte for byte with the file, and
// the headers with the exact positions.
TEST_F(WebServiceTest, AudioAnswersByteRanges) {
  const std::string bytes = ReadFile(folder.path() / "Gravacao_1.wav");
  const auto size = bytes.size();
  // Content-Range ends in the size of the whole file, even when a few bytes are sent.
  const std::string total = "/" + std::to_string(size);
  struct Case {
    std::string range;  // "" for none
    int status;
    std::string contentRange;
    std::string body;
  };
  // Positions count from 0 and the last one is included, so 100-199 is 100 bytes. A minus in front
  // asks for the last bytes: in a file of 1000, -10 is 990 to 999. An end past the file is cut to
  // the last byte, while a start at or past the size, or a suffix of 0 bytes, can't be satisfied
  // and gives 416.
  const std::vector<Case> cases = {
      {"", 200, "", bytes},
      {"bytes=100-199", 206, "bytes 100-199" + total, bytes.substr(100, 100)},
      {"bytes=100-", 206, "bytes 100-" + std::to_string(size - 1) + total, bytes.substr(100)},
      {"bytes=-10", 206, "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + total,
       bytes.substr(size - 10)},
      {"bytes=0-99999999", 206, "bytes 0-" + std::to_string(size - 1) + total, bytes},
      {"bytes=" + std::to_string(size) + "-", 416, "bytes */" + std::to_string(size), ""},
      {"bytes=99999999-100000000", 416, "bytes */" + std::to_string(size), ""},
      {"bytes=-0", 416, "bytes */" + std::to_string(size), ""},
      {"bytes=0-1,5-6", 200, "", bytes},  // several ranges: the whole file
  };
  const std::string path = "/api/calls/" + std::to_string(ids[0]) + "/audio";
  // A header that is not a range at all is refused by the HTTP layer before the service sees it.
  for (const std::string &range : std::vector<std::string>{"bytes=abc", "lines=1-2", "bytes=1-2-3"}) {
    auto malformed = service.Client()->Get(path, {{"Range", range}});
    EXPECT_EQ(malformed->status, 416) << range;
    // RIFF opens a WAV, so finding it here would mean that audio was sent along with the refusal.
    EXPECT_EQ(malformed->body.find("RIFF"), std::string::npos) << range;
  }
  for (const auto &c : cases) {
    httplib::Headers headers;
    if (!c.range.empty()) headers.emplace("Range", c.range);
    auto response = service.Client()->Get(path, headers);
    ASSERT_TRUE(response) << c.range;
    EXPECT_EQ(response->status, c.status) << c.range;
    EXPECT_EQ(response->get_header_value("Content-Range"), c.contentRange) << c.range;
    // A 416 carries no audio, so the body and the audio headers are compared just for 200 and 206.
    if (c.status != 416) {
      // Compares inside EXPECT_TRUE so a failure prints the size and not the whole recording.
      EXPECT_TRUE(response->body == c.body) << c.range << ": " << response->body.size() << " bytes";
      EXPECT_EQ(response->get_header_value("Content-Type"), "audio/wav");
      EXPECT_EQ(response->get_header_value("Accept-Ranges"), "bytes");
    }
  }
  auto download = service.Client()->Get(path + "?download=1");
  EXPECT_EQ(download->get_header_value("Content-Disposition"), "attachment; filename=\"Gravacao_1.wav\"");
}

// One table for what the service turns away: paths it doesn't have give 404, and search parameters
// it can't read give 400. No answer may hold the folder's path or text from outside it.
TEST_F(WebServiceTest, RefusesWhatItDoesNotServeAndDisclosesNothing) {
  const std::string id = std::to_string(ids[0]);
  struct Case {
    std::string path;
    int status;
  };
  // An id has to be a whole positive number that fits: 1e3, -1, 0 and a number too long for 64
  // bits are answered like an unknown call. In the search, an unknown name, a repeated one or a
  // value out of range is an error rather than ignored. A number of 201 characters is refused as a
  // value with 400, one of 20000 makes the address itself too long and gives 414.
  const std::vector<Case> cases = {
      {"/../../../../etc/passwd", 404},
      {"/api/calls/../../etc/passwd", 404},
      {"/api/calls/%2e%2e%2f%2e%2e%2fetc%2fpasswd/audio", 404},
      {"/api/calls/" + id + "/../../../etc/passwd", 404},
      {"/api/calls/..%2fGravacao_1.wav/audio", 404},
      {"/Gravacao_1.wav", 404},
      {"/api/calls/999999/audio", 404},
      {"/api/calls/999999", 404},
      {"/api/calls/0", 404},
      {"/api/calls/-1/audio", 404},
      {"/api/calls/1e3", 404},
      {"/api/calls/99999999999999999999999", 404},
      {"/api/calls/999999/peaks", 404},
      {"/api/calls?line=0", 400},
      {"/api/calls?line=61", 400},
      {"/api/calls?line=1x", 400},
      {"/api/calls?limit=100000", 400},
      {"/api/calls?from=-5", 400},
      {"/api/calls?from=10&to=5", 400},
      {"/api/calls?direction=X", 400},
      {"/api/calls?answered=yes", 400},
      {"/api/calls?after=12", 400},
      {"/api/calls?after=a.b", 400},
      {"/api/calls?line=1&line=2", 400},
      {"/api/calls?path=/etc/passwd", 400},
      {"/api/calls?number=" + std::string(201, '1'), 400},
      {"/api/calls?number=" + std::string(20000, '1'), 414},
  };
  for (const auto &c : cases) {
    auto response = service.Client()->Get(c.path);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->status, c.status) << c.path;
    EXPECT_EQ(response->body.find(folder.path().string()), std::string::npos) << c.path;
    // The password file that some of the paths aim at normally begins with this text.
    EXPECT_EQ(response->body.find("root:"), std::string::npos) << c.path;
  }
}

// Sends text that would change an SQL statement if it were pasted into one. The rows found and the
// query that reached the store both show that it stayed a value.
TEST_F(WebServiceTest, SqlMetacharactersAreJustText) {
  const std::vector<std::string> values = {"'",
                                           "' OR '1'='1",
                                           "1; DROP TABLE calls; --",
                                           "%",
                                           "_",
                                           "\\",
                                           "\"",
                                           "1' UNION SELECT * FROM sqlite_master --",
                                           "*"};
  for (const auto &value : values) {
    for (const std::string &field : std::vector<std::string>{"number", "recorder"}) {
      httplib::Params parameters{{field, value}};
      // Percent-encodes the value, so quotes, semicolons and spaces arrive as part of the field
      // and not of the address.
      auto response = service.Client()->Get("/api/calls?" + httplib::detail::params_to_query_str(parameters));
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, 200) << field << "=" << value;
      // A number is read for its digits ("1; DROP ..." is the prefix 1, of 11987654321 and 1198).
      const std::size_t rows = field == "number" && !catalogue::DigitsOf(value).empty() ? 2u : 0u;
      EXPECT_EQ(json::parse(response->body)["rows"].size(), rows) << field << "=" << value;
      const auto &query = store.queries.back();
      // The text itself must arrive unchanged; taking the digits out is left to the store.
      EXPECT_EQ(field == "number" ? query.number : query.recorderId.value_or(""), value);
    }
  }
  EXPECT_EQ(Get("/api/calls")["rows"].size(), 4u);
}

// The same idea against the real database, where a statement is in fact prepared and run, which
// the store in memory can't show.
TEST(WebServiceSqlite, SqlMetacharactersInEveryFieldAreJustText) {
  webtest::TempFolder folder;
  auto store = catalogue::OpenCatalogue({folder.path().string(), ""});
  for (int i = 0; i < 5; ++i)
    store->Insert(
        Record("Gravacao_" + std::to_string(i) + ".wav", 1000 * i, 1 + i, "1198765432" + std::to_string(i)));
  web::WebOptions options;
  options.recordingsFolder = folder.path();
  webtest::RunningService service(*store, options);
  const auto count = [&](const std::string &query) {
    // Gives -1 without an answer, which no expected count equals.
    auto response = service.Client()->Get("/api/calls?" + query);
    EXPECT_TRUE(response) << query;
    if (!response) return -1;
    EXPECT_EQ(response->status, 200) << query;
    return static_cast<int>(json::parse(response->body)["rows"].size());
  };
  // The last value isn't valid UTF-8 and must be answered with no rows, not with an error.
  for (const std::string &value :
       std::vector<std::string>{"'", "' OR '1'='1", "1'; DROP TABLE calls; --", "%", "_", "\\", "\"", "1%",
                                "') OR 1=1 --", "1' UNION SELECT sql FROM sqlite_master --", "\xff\xfe"}) {
    for (const std::string &field : std::vector<std::string>{"number", "recorder"}) {
      const std::string query = httplib::detail::params_to_query_str({{field, value}});
      // A number is read for its digits: "1'; DROP ..." is the prefix 1, which every call has.
      const int rows = field == "number" && !catalogue::DigitsOf(value).empty() ? 5 : 0;
      EXPECT_EQ(count(query), rows) << query;
      EXPECT_EQ(count(query + "&match=contains"), rows) << query;
    }
  }
  // Read at the end: the table is still there with its five rows, and ordinary searches from the
  // start and inside a number work.
  EXPECT_EQ(count(""), 5);
  EXPECT_EQ(count("number=11987"), 5);
  EXPECT_EQ(count("number=65432&match=contains"), 5);
}

// The file name comes from the row, so a row could point anywhere. Each way out of the folder has
// to end in 404, even where the file exists and is a good WAV.
TEST_F(WebServiceTest, RowsNamingFilesOutsideTheFolderAreNotServed) {
  webtest::TempFolder outside;
  webtest::WriteWav(outside.path() / "secret.wav", 0, 1);
  // The link's own name is inside the folder, so looking at the name isn't enough: what it leads
  // to decides.
  std::filesystem::create_symlink(outside.path() / "secret.wav", folder.path() / "link.wav");
  const std::string escape = std::filesystem::relative(outside.path() / "secret.wav", folder.path()).string();
  // In order: a relative path that climbs out, an absolute one, the link, a climb hidden behind a
  // subfolder, no name, and the folder itself.
  for (const std::string &file :
       std::vector<std::string>{escape, (outside.path() / "secret.wav").string(), std::string("link.wav"),
                                std::string("sub/../../x.wav"), std::string(""), std::string(".")}) {
    const auto id = store.Insert(Record(file, 10, 1));
    for (const std::string &what : std::vector<std::string>{"/audio", "/peaks"}) {
      auto response = service.Client()->Get("/api/calls/" + std::to_string(id) + what);
      EXPECT_EQ(response->status, 404) << file << what;
    }
    // The same state as a file that isn't there, so the row doesn't tell that something exists
    // outside.
    EXPECT_EQ(Get("/api/calls/" + std::to_string(id))["call"]["fileState"], "missing") << file;
  }
}

TEST_F(WebServiceTest, OnlySoundFilesOfTheFolderAreServed) {
  // The catalogue, its journal and anything else beside the recordings are not audio, whatever a row says.
  auto catalogueFile = catalogue::OpenCatalogue({folder.path().string(), ""});
  std::ofstream(folder.path() / "notas.wav") << "RIFF but not a sound file at all";
  // Four bytes, fewer than a WAV header has: the right first letters don't make a sound file, and
  // reading past them must not fail.
  std::ofstream(folder.path() / "curto.wav") << "RIFF";
  for (const std::string file : {"catalogo.sqlite", "catalogo.sqlite-wal", "notas.wav", "curto.wav"}) {
    const auto id = store.Insert(Record(file, 10, 1));
    for (const std::string what : {"/audio", "/audio?download=1", "/peaks"}) {
      auto response = service.Client()->Get("/api/calls/" + std::to_string(id) + what);
      EXPECT_EQ(response->status, 404) << file << what;
      // A SQLite database begins with its name in plain text, so this would show if the file
      // itself had been sent.
      EXPECT_EQ(response->body.find("SQLite"), std::string::npos) << file << what;
    }
  }
  // The counterpart: a real recording in the same folder is still served, so the refusals above
  // don't come from turning everything away.
  EXPECT_EQ(service.Client()->Get("/api/calls/" + std::to_string(ids[0]) + "/audio")->status, 200);
}

TEST_F(WebServiceTest, PeaksAreServedAndCachedOutsideTheRecordingsFolder) {
  // Counted before the first request, as the fixture has already put its files there.
  const auto before = std::distance(std::filesystem::directory_iterator(folder.path()), {});
  const json peaks = Get("/api/calls/" + std::to_string(ids[0]) + "/peaks");
  EXPECT_EQ(peaks["sampleRate"], 8000);
  EXPECT_EQ(peaks["frames"], 24000);
  // 24000 frames in 2000 slices make 12 frames each.
  EXPECT_EQ(peaks["low"].size(), 2000u);
  // The second request must give the same figures without adding an entry: the cache folder holds
  // one file at the end.
  EXPECT_EQ(Get("/api/calls/" + std::to_string(ids[0]) + "/peaks"), peaks);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache.path()), {}), 1);
}

// This fixture has no accounts, so nobody logs in and the Host header decides. A name or an
// address other than the machine's own loopback is refused, even one of the local network.
TEST_F(WebServiceTest, RequestsNamingAnotherHostAreRefusedWithoutAccounts) {
  for (const std::string &host :
       std::vector<std::string>{"evil.example", "evil.example:80", "192.168.0.10"}) {
    auto response = service.Client()->Get("/api/calls", {{"Host", host}});
    EXPECT_EQ(response->status, 403) << host;
    EXPECT_EQ(response->body.find("Gravacao"), std::string::npos);
  }
  // The port isn't compared: the service listens on another one than these. The IPv6 address comes
  // in brackets, as a host with a port is written.
  for (const std::string &host : std::vector<std::string>{"localhost:8080", "127.0.0.1", "[::1]:1"})
    EXPECT_EQ(service.Client()->Get("/api/calls", {{"Host", host}})->status, 200) << host;
}

// Two recorders' services on one catalogue, with logins and the secret they share: the page of pc1 plays a
// call of pc2 through pc1, which fetches it from pc2; both audit it.
TEST(WebServiceRecorders, RowsOfAnotherRecorderAreFetchedFromItsService) {
  webtest::TempFolder one, two;
  webtest::WriteWav(one.path() / "Gravacao_a.wav", 0, 1);
  webtest::WriteWav(two.path() / "Gravacao_b.wav", 0.5, 3);
  const std::string theirBytes = ReadFile(two.path() / "Gravacao_b.wav");
  webtest::MemoryCatalogue store;
  const auto mine = store.Insert(Record("Gravacao_a.wav", 10));
  // Reused for the rows that follow. Insert takes a const reference, so each change here affects
  // only the later rows.
  auto other = Record("Gravacao_b.wav", 20, 2);
  other.recorderId = "pc2";
  const auto theirs = store.Insert(other);
  other.recorderId = "pc3";  // registered no service
  other.recordings[0].filePath = "Gravacao_c.wav";
  const auto nowhere = store.Insert(other);
  // Addresses that are not plainly http(s)://host:port are never asked.
  std::vector<std::int64_t> unsafe;
  // Each address gets a recorder and a call of its own, so a request for its audio would have to
  // use that address.
  for (const std::string &address : std::vector<std::string>{
           "javascript:alert(1)", "http://x/\r\nSet-Cookie: a=b", "http://x/path?q", "ftp://x", "http://"}) {
    other.recorderId = "bad" + std::to_string(unsafe.size());
    other.recordings[0].filePath = other.recorderId + ".wav";
    store.RegisterRecorder({other.recorderId, address});
    unsafe.push_back(store.Insert(other));
  }
  const std::string hash = web::HashPassword("certa");
  const auto options = [&](const webtest::TempFolder &folder, const std::string &name) {
    web::WebOptions o;
    o.recordingsFolder = folder.path();
    // Decides which rows a service reads from its own folder and which it fetches. The secret is
    // the same on both sides, as one signs what the other checks.
    o.localRecorderId = name;
    o.serviceName = name;
    o.relaySecret = "segredo compartilhado";
    o.accounts.emplace();
    o.accounts->Add("ana", hash);
    o.audit = catalogue::OpenAuditTrail({folder.path().string(), ""});
    return o;
  };
  auto firstOptions = options(one, "pc1"), secondOptions = options(two, "pc2");
  // Held outside the block below, so the trails can be read after both services have ended.
  const auto firstAudit = firstOptions.audit, secondAudit = secondOptions.audit;
  {
    // The block ends both services before the audits are compared, so no request is still being
    // recorded while they are read.
    webtest::RunningService pc1(store, firstOptions), pc2(store, secondOptions);
    // The ports are known only once the services run, so the addresses are registered after the
    // start.
    store.RegisterRecorder({"pc1", pc1.base()});
    store.RegisterRecorder({"pc2", pc2.base()});
    // The login is on pc1 alone. The browser never has a session on pc2, so what it gets from
    // there must come through the relay.
    auto login = pc1.Client()->Post("/login", httplib::Params{{"user", "ana"}, {"password", "certa"}});
    const auto setCookie = login->get_header_value("Set-Cookie");
    const httplib::Headers cookie{{"Cookie", setCookie.substr(0, setCookie.find(';'))}};
    auto client = pc1.Client();

    const json page = json::parse(client->Get("/api/calls?order=oldest", cookie)->body);
    // Eight rows: one of pc1, one of pc2, one of pc3 and the five with bad addresses. The last
    // seven share the start 20 and sort by id, which puts the one of pc2 at index 1.
    ASSERT_EQ(page["rows"].size(), 8u);
    // The link is on pc1 itself, so the page needs neither the other service's address nor a login
    // there.
    EXPECT_EQ(page["rows"][1]["audioUrl"], "/api/calls/" + std::to_string(theirs) + "/audio?part=1");
    EXPECT_EQ(page["rows"][1]["peaksUrl"], "/api/calls/" + std::to_string(theirs) + "/peaks?part=1");
    EXPECT_EQ(client->Get("/api/calls/" + std::to_string(mine) + "/audio", cookie)->status, 200);

    const std::string audio = "/api/calls/" + std::to_string(theirs) + "/audio";
    auto whole = client->Get(audio, cookie);
    ASSERT_EQ(whole->status, 200);
    // Compares the whole file, as the relay fetches it in pieces that have to join without a gap
    // or a repetition.
    EXPECT_TRUE(whole->body == theirBytes) << whole->body.size() << " of " << theirBytes.size();
    httplib::Headers ranged = cookie;
    ranged.emplace("Range", "bytes=30000-");  // a seek past the first piece the relay fetches
    auto seek = client->Get(audio, ranged);
    ASSERT_EQ(seek->status, 206);
    EXPECT_EQ(
        seek->get_header_value("Content-Range"),
        "bytes 30000-" + std::to_string(theirBytes.size() - 1) + "/" + std::to_string(theirBytes.size()));
    EXPECT_TRUE(seek->body == theirBytes.substr(30000));
    auto download = client->Get(audio + "?download=1", cookie);
    // The name is that of the file on pc2, passed on by pc1.
    EXPECT_EQ(download->get_header_value("Content-Disposition"), "attachment; filename=\"Gravacao_b.wav\"");
    auto peaks = client->Get("/api/calls/" + std::to_string(theirs) + "/peaks", cookie);
    ASSERT_EQ(peaks->status, 200);
    // Half a second of silence and three of tone: 3.5 × 8000 = 28000 frames.
    EXPECT_EQ(json::parse(peaks->body)["frames"], 28000);
    // The page asks its own service, so no permission for another origin is needed or given.
    EXPECT_FALSE(peaks->has_header("Access-Control-Allow-Origin"));

    EXPECT_EQ(client->Get("/api/calls/" + std::to_string(nowhere) + "/audio", cookie)->status, 404);
    for (const auto id : unsafe) {
      auto response = client->Get("/api/calls/" + std::to_string(id) + "/audio", cookie);
      EXPECT_EQ(response->status, 404);
      // A redirect would hand the bad address to the browser, so the refusal must not carry one.
      EXPECT_FALSE(response->has_header("Location"));
    }

    // pc2 answers the relay only with a proof made with the secret, for that very request and caller, and
    // only for audio and peaks.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const web::RelayedCaller ana{"ana", "s", "10.0.0.5", "pc1"};
    // The signature is always made for ana, while the headers carry the claimed caller. Passing a
    // different caller, path or time therefore gives a proof that doesn't fit the request it goes
    // with.
    const auto proved = [&](const std::string &secret, std::int64_t at, const std::string &signedTarget,
                            const web::RelayedCaller &claimed) {
      return httplib::Headers{
          {"X-Gravacoes-Relay-Signature", web::RelaySignature(secret, at, signedTarget, "", ana)},
          {"X-Gravacoes-Relay-Time", std::to_string(at)},
          {"X-Gravacoes-Relay-User", claimed.user},
          {"X-Gravacoes-Relay-Session", claimed.session},
          {"X-Gravacoes-Relay-Address", claimed.address},
          {"X-Gravacoes-Relay-Via", claimed.via}};
    };
    const std::string secret = "segredo compartilhado";
    // The full set of right values is accepted first, so each refusal below comes from the one
    // thing that was changed.
    EXPECT_EQ(pc2.Client()->Get(audio, proved(secret, now, audio, ana))->status, 200);
    struct Refused {
      const char *what;
      httplib::Headers headers;
      std::string path;
      int status;
    };
    // The old proof is signed correctly for a time ten minutes back. The one for another path
    // covers the audio but not the download. The search and the audit have proofs for their own
    // paths and are still refused. Without proof the answer is 401, as for anybody not logged in.
    for (const auto &r : std::vector<Refused>{
             {"another secret", proved("segredo errado", now, audio, ana), audio, 403},
             {"an old proof", proved(secret, now - 600, audio, ana), audio, 403},
             {"another user", proved(secret, now, audio, {"bia", "s", "10.0.0.5", "pc1"}), audio, 403},
             {"another path", proved(secret, now, audio, ana), audio + "?download=1", 403},
             {"no proof", {}, audio, 401},
             {"the search", proved(secret, now, "/api/calls", ana), "/api/calls", 403},
             {"the audit", proved(secret, now, "/api/audit", ana), "/api/audit", 403},
         }) {
      EXPECT_EQ(pc2.Client()->Get(r.path, r.headers)->status, r.status) << r.what;
    }
  }
  // Each service audited the playing and the download once: pc1 for the browser, pc2 for pc1.
  const auto entries = [](catalogue::AuditTrail &trail) {
    std::vector<std::tuple<std::string, std::string, std::string, std::int64_t>> out;
    for (const auto &e : trail.Search({})) out.emplace_back(e.user, e.action, e.via, e.callRow);
    // Sorted by user, action, via and row, so the comparison doesn't depend on the order in which
    // the entries were written.
    std::sort(out.begin(), out.end());
    return out;
  };
  using Entry = std::tuple<std::string, std::string, std::string, std::int64_t>;
  // The whole file and the later seek count as one playing. Peaks leave no entry, and neither do
  // the requests that ended in 404.
  EXPECT_EQ(entries(*firstAudit),
            (std::vector<Entry>{
                {"ana", "download", "", theirs}, {"ana", "play", "", mine}, {"ana", "play", "", theirs}}));
  // The user is ana here too, though she never logged in on pc2: the relay passes her name, and
  // via tells which service asked. The second playing has a session of its own and so an entry of
  // its own.
  EXPECT_EQ(entries(*secondAudit),
            (std::vector<Entry>{{"ana", "download", "pc1", theirs},
                                {"ana", "play", "pc1", theirs},
                                {"ana", "play", "pc1", theirs}}));  // the proved request
  for (const auto &e : firstAudit->Search({})) {
    if (e.callRow == theirs && e.action == "play") {
      // The entry adds up what both requests sent: the whole file, then the file without its first
      // 30000 bytes. A file of 50000 bytes would give 50000 + 20000 = 70000.
      EXPECT_EQ(e.bytes, static_cast<std::int64_t>(theirBytes.size() * 2 - 30000));
    }
  }
  EXPECT_TRUE(firstAudit->Check().ok);
  EXPECT_TRUE(secondAudit->Check().ok);
}

// A row whose stored events do not read (written by another program, or damaged) is shown as damaged; the
// search and the call answer, on the real store.
TEST(WebServiceSqlite, ARowThatDoesNotReadIsShownAsDamaged) {
  webtest::TempFolder folder;
  auto store = catalogue::OpenCatalogue({folder.path().string(), ""});
  webtest::WriteWav(folder.path() / "Gravacao_0.wav", 0, 1);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 6; ++i) {
    auto r = Record("Gravacao_" + std::to_string(i) + ".wav", 1000 * i, 1);
    // The semicolon is a detail that could be mistaken for a mark of the stored text, so the first
    // row also shows that it is written and read back whole.
    r.events = {{catalogue::EventKind::Digit, 100, ";"}};
    ids.push_back(store->Insert(r));
  }
  // A second connection to the same database, because the catalogue itself writes events from
  // typed values and can't be made to store broken text.
  auto db = catalogue::OpenSqlDb({folder.path().string(), ""});
  const std::vector<std::string> bad = {"6:100:%zz", "6:100:%4", "x:100:", "6:1e3:", "9:100:", "6:100"};
  // Starts at 1: the first row keeps its good events and shows that damage in some rows doesn't
  // spoil the others in the same answer.
  for (std::size_t i = 1; i < ids.size(); ++i)
    db->Query("UPDATE calls SET events = ?1 WHERE id = ?2", {bad[i - 1], ids[i]});
  web::WebOptions options;
  options.recordingsFolder = folder.path();
  webtest::RunningService service(*store, options);
  auto response = service.Client()->Get("/api/calls?order=oldest");
  ASSERT_EQ(response->status, 200);
  const json rows = json::parse(response->body)["rows"];
  ASSERT_EQ(rows.size(), ids.size());
  EXPECT_EQ(rows[0]["fileState"], "ok");
  EXPECT_EQ(rows[0]["events"][0]["detail"], ";");
  // These rows have no file on disk either, and damaged goes before missing.
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i]["fileState"], "damaged") << bad[i - 1];
  // One damaged call can also be opened alone, without an error status.
  EXPECT_EQ(service.Client()->Get("/api/calls/" + std::to_string(ids[1]))->status, 200);
}

// A statement past the deadline is cancelled with an error (a search answered 503), and the connection goes
// on.
TEST(WebServiceSqlite, AStatementPastItsDeadlineIsCancelled) {
  webtest::TempFolder folder;
  catalogue::CatalogueLocation location{folder.path().string(), ""};
  // A tenth of a second, set before the database is opened.
  location.statementDeadlineMs = 100;
  auto db = catalogue::OpenSqlDb(location);
  // The recursion has no end condition and the count needs all its rows, so without the deadline
  // the statement would never return.
  const std::string endless =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) FROM n";
  const auto began = std::chrono::steady_clock::now();
  EXPECT_THROW(db->Query(endless, {}), catalogue::CatalogueError);
  // Far above the deadline, so a slow machine doesn't fail the test; it tells a cancelled
  // statement from one that ran on.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  // Uses the same handle: the cancelled statement must not leave the connection unusable or the
  // deadline already spent.
  EXPECT_EQ(catalogue::AsInt(db->Query("SELECT 41 + 1", {})[0][0]), 42);
}

// Each request takes a catalogue connection of its own: one slow search does not hold up another.
TEST(WebServiceCatalogue, ASlowSearchHoldsOnlyItsOwnConnection) {
  struct Slow : webtest::MemoryCatalogue {
    catalogue::SearchPage Search(const catalogue::SearchQuery &query) override {
      if (query.number == "lento") {
        std::unique_lock lock(mutex);
        // Waiting gives the mutex back, so the test can set the flag meanwhile. The 20 seconds let
        // the test end even if the flag is never set.
        released.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
      }
      return MemoryCatalogue::Search(query);
    }
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
  };
  auto slow = std::make_shared<Slow>();
  struct Connection : catalogue::Catalogue {  // one connection to the shared store
    // Holds a share of the store, so the store lives as long as any connection to it.
    explicit Connection(std::shared_ptr<Slow> s) : store(std::move(s)) {}
    std::int64_t Insert(const catalogue::CallRecord &r) override { return store->Insert(r); }
    void InsertBatch(const std::vector<catalogue::CallRecord> &r) override { store->InsertBatch(r); }
    catalogue::SearchPage Search(const catalogue::SearchQuery &q) override { return store->Search(q); }
    std::optional<catalogue::CallRecord> Get(std::int64_t id) override { return store->Get(id); }
    std::optional<catalogue::CallRecord> Call(const std::string &c) override { return store->Call(c); }
    void RegisterRecorder(const catalogue::RecorderInfo &r) override { store->RegisterRecorder(r); }
    std::vector<catalogue::RecorderInfo> Recorders() override { return store->Recorders(); }
    std::optional<catalogue::CallRecord> FindFile(const std::string &r, const std::string &f) override {
      return store->FindFile(r, f);
    }
    void SetStatus(std::int64_t id, catalogue::RecordingStatus status) override {
      store->SetStatus(id, status);
    }
    bool SetHold(std::int64_t id, const std::optional<catalogue::CallHold> &hold) override {
      return store->SetHold(id, hold);
    }
    std::shared_ptr<Slow> store;
  };
  webtest::TempFolder folder;
  web::WebOptions options;
  options.recordingsFolder = folder.path();
  // Each call gives the service a new connection object over the one store, as a real catalogue
  // would open another connection.
  options.openCatalogue = [slow] { return std::make_unique<Connection>(slow); };
  // More than one is needed: with a single connection the second search would have to wait for the
  // first.
  options.catalogueConnections = 4;
  web::WebService service(std::move(options));
  // Port 0 lets the system choose a free one, and the number it chose comes back for the clients
  // to use.
  const int port = service.Bind("127.0.0.1", 0);
  service.Start();
  // Runs on a thread of its own, since this request doesn't return until the search is released.
  // It has its own client for the same reason.
  std::thread slowClient(
      [&] { httplib::Client("127.0.0.1", port).Get("/api/calls?number=lento&match=contains"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the slow search holds its connection now
  httplib::Client client("127.0.0.1", port);
  // Shorter than the 20 seconds the slow search can wait. If the plain search were held up too, it
  // would fail here instead of passing late.
  client.set_read_timeout(std::chrono::seconds(5));
  auto plain = client.Get("/api/calls");
  EXPECT_TRUE(plain && plain->status == 200);
  {
    // The flag is changed under the mutex the waiter checks it with. Otherwise the change and its
    // notice could fall between the check and the wait, and be lost.
    std::lock_guard lock(slow->mutex);
    slow->release = true;
  }
  slow->released.notify_all();
  // Joined before the service stops, so the slow request gets its answer and the thread doesn't
  // outlive what it refers to.
  slowClient.join();
  service.Stop();
}

TEST(WebServiceCatalogue, AFailingCatalogueIsAnErrorStatusNotACrash) {
  struct Broken : webtest::MemoryCatalogue {
    catalogue::SearchPage Search(const catalogue::SearchQuery &) override {
      // Throws on each search, with a path in the message to follow where the text goes.
      throw catalogue::CatalogueError("Erro no catálogo: /secret/path/catalogo.db");
    }
  } store;
  webtest::TempFolder folder;
  std::vector<std::string> errors;
  std::mutex errorsMutex;
  web::WebOptions options;
  options.recordingsFolder = folder.path();
  // Called from the service's threads while the test has its own, so the list is guarded by a
  // mutex.
  options.errorLog = [&](const std::string &line) {
    std::lock_guard lock(errorsMutex);
    errors.push_back(line);
  };
  webtest::RunningService service(store, options);
  auto response = service.Client()->Get("/api/calls");
  EXPECT_EQ(response->status, 503);
  // The client learns that the catalogue failed, not why: the message with the path goes just to
  // the log.
  EXPECT_EQ(response->body.find("/secret"), std::string::npos);
  // Declared after the service and so released before the service is destroyed. A line logged
  // during its stop wouldn't wait on a lock this thread still holds.
  std::lock_guard lock(errorsMutex);
  ASSERT_EQ(errors.size(), 1u);
  // The log puts the method and the path in front of the message, which tells which request
  // failed.
  EXPECT_EQ(errors[0], "GET /api/calls: Erro no catálogo: /secret/path/catalogo.db");
}

TEST(WebServicePage, ThePageAndItsFilesAreServed) {
  webtest::TempFolder folder;
  webtest::MemoryCatalogue store;
  web::WebOptions options;
  options.recordingsFolder = folder.path();
  webtest::RunningService service(store, options);
  struct Case {
    std::string path;
    std::string type;
    std::string contains;
  };
  // One piece of known text per file shows that the right content goes with each type, not just a
  // body with status 200.
  for (const Case &c :
       std::vector<Case>{{"/", "text/html; charset=utf-8", "<table id=\"chamadas\">"},
                         {"/app.js", "text/javascript; charset=utf-8", "function"},
                         {"/words.js", "text/javascript; charset=utf-8", "dialTone: 'Tom de discagem'"},
                         {"/style.css", "text/css; charset=utf-8", "table#chamadas"}}) {
    auto response = service.Client()->Get(c.path);
    ASSERT_EQ(response->status, 200) << c.path;
    EXPECT_EQ(response->get_header_value("Content-Type"), c.type);
    EXPECT_NE(response->body.find(c.contains), std::string::npos) << c.path;
    // Tells the browser to keep to the declared type and not guess another from the content.
    EXPECT_EQ(response->get_header_value("X-Content-Type-Options"), "nosniff");
  }
  // The path would lead to a file that is served under its plain name, yet it isn't resolved:
  // files are matched by the exact path.
  EXPECT_EQ(service.Client()->Get("/index.html/../app.js")->status, 404);
  // Without accounts the login answers with a redirect and shows no form.
  EXPECT_EQ(service.Client()->Get("/login")->status, 303);  // nothing to log into
}

}  // namespace
