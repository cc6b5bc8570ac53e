// Who may use the service: local addresses, accounts, the login with its cookie and its brake, and the log of
// who played what.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "tests/web/WebTestSupport.h"
#include "web/Access.h"

namespace {

TEST(Access, LocalAddresses) {
  struct Case {
    std::string host;
    bool local;
  };
  for (const auto &c : std::vector<Case>{{"127.0.0.1", true},
                                         {"127.1.2.3", true},
                                         {"localhost", true},
                                         {"::1", true},
                                         {"[::1]", true},
                                         {"0.0.0.0", false},
                                         {"::", false},
                                         {"192.168.0.2", false},
                                         {"128.0.0.1", false},
                                         {"localhost.example", false},
                                         {"", false}}) {
    EXPECT_EQ(web::IsLocalAddress(c.host), c.local) << c.host;
    // An empty refusal means that listening is allowed. With false (no accounts) only the local
    // hosts pass; with true each host in the table does.
    EXPECT_EQ(web::ListenRefusal(c.host, false).empty(), c.local) << c.host;
    EXPECT_TRUE(web::ListenRefusal(c.host, true).empty()) << c.host;
  }
  EXPECT_EQ(
      web::ListenRefusal("0.0.0.0", false),
      "recusado escutar em 0.0.0.0, que outras máquinas alcançam, sem contas: dê um arquivo de contas com "
      "--accounts ARQUIVO (linhas usuário:hash, o hash feito por gravacoes-web --hash-password), ou escute "
      "em "
      "127.0.0.1");
}

// Loads one good file and checks permissions and passwords, then writes a series of faulty files
// over it and compares the exact message of each.
TEST(Access, AccountsFileAndVerification) {
  webtest::TempFolder folder;
  const auto file = folder.path() / "accounts";
  const std::string hash = web::HashPassword("s3nh@ longa");
  // rfind from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  EXPECT_NE(web::HashPassword("s3nh@ longa"), hash);  // salted
  {
    // The text mixes a comment, a blank line, a CR LF ending and the four forms of an account, so
    // the parser must drop the carriage return before it uses the hash. The inner block closes the
    // stream, which writes the text out before Load reads it.
    std::ofstream out(file);
    out << "# supervisors\n\nana:" << hash << "\r\n"
        << "bia:" << hash << ":administrator\ncaio:" << hash << ":auditor\nduda:" << hash
        << ":listener:pc1/1-3,pc2/*,pc3/7\n";
  }
  const auto accounts = web::Accounts::Load(file.string());
  // An account of the old form hears every line, as it did before roles, and sees no audit.
  using web::Role;
  EXPECT_EQ(accounts.PermissionsOf("ana"), (web::Permissions{Role::Listener, {{"*", 0, 0}}}));
  EXPECT_EQ(accounts.PermissionsOf("bia"), (web::Permissions{Role::Administrator, {}}));
  EXPECT_EQ(accounts.PermissionsOf("caio"), (web::Permissions{Role::Auditor, {}}));
  const auto duda = accounts.PermissionsOf("duda");
  ASSERT_TRUE(duda);
  // A scope keeps the first and last line: pc1/1-3 is {1, 3}, the single pc3/7 becomes {7, 7}, and
  // the star of pc2 is {0, 0}, meaning no limit. That leaves 0 unusable as a line number, and
  // pc1/0 is among the faulty texts below.
  EXPECT_EQ(duda->lines, (std::vector<web::LineScope>{{"pc1", 1, 3}, {"pc2", 0, 0}, {"pc3", 7, 7}}));
  struct Hears {
    std::string recorder;
    int line;
    bool may;
  };
  // Both ends of a range belong to it (1 and 3 may be heard, 4 may not), and a recorder that is
  // not listed, such as pc4, gives nothing.
  for (const auto &h : std::vector<Hears>{{"pc1", 1, true},
                                          {"pc1", 3, true},
                                          {"pc1", 4, false},
                                          {"pc2", 60, true},
                                          {"pc3", 7, true},
                                          {"pc3", 6, false},
                                          {"pc4", 1, false}})
    EXPECT_EQ(duda->MayHear(h.recorder, h.line), h.may) << h.recorder << "/" << h.line;
  EXPECT_EQ(accounts.PermissionsOf("zeca"), std::nullopt);
  EXPECT_TRUE(accounts.Verify("ana", "s3nh@ longa"));
  EXPECT_FALSE(accounts.Verify("ana", "s3nh@ long"));
  EXPECT_FALSE(accounts.Verify("ana", ""));
  // The password is right for the accounts in the file; an unknown user gives false, not an error.
  EXPECT_FALSE(accounts.Verify("zeca", "s3nh@ longa"));

  struct Case {
    std::string text;
    std::string error;
  };
  // Each faulty text has its fault on the second line, so the messages also prove that numbering
  // starts at 1 and that a comment line is counted.
  const std::string where = file.string() + " linha 2: ";
  const std::string form = "esperado usuário:hash, usuário:hash:papel ou usuário:hash:listener:linhas";
  for (const auto &c : std::vector<Case>{
           {"# x\nana\n", where + form},
           {"# x\n:" + hash + "\n", where + form},
           {"# x\nana:" + hash + ":listener:pc1/1:extra\n", where + form},
           {"# x\nana:" + hash + ":chefe\n",
            where + "o papel 'chefe' não é administrator, auditor nem listener"},
           {"# x\nana:" + hash + ":listener\n", where + "um listener precisa das linhas que pode ouvir"},
           {"# x\nana:" + hash + ":auditor:pc1/1\n", where + "só um listener tem linhas"},
           {"# x\nana:" + hash + ":listener:pc1/0\n",
            where + "as linhas '0' de pc1 não são LINHA, PRIMEIRA-ÚLTIMA nem *"},
           {"# x\nana:" + hash + ":listener:pc1/4-2\n",
            where + "as linhas '4-2' de pc1 não são LINHA, PRIMEIRA-ÚLTIMA nem *"},
           {"# x\nana:" + hash + ":listener:pc1\n",
            where + "esperado GRAVADOR/LINHA, GRAVADOR/PRIMEIRA-ÚLTIMA, GRAVADOR/* ou *, não 'pc1'"},
           {"# x\nana:" + hash + ":listener:pc1/1,,pc2/*\n",
            where + "esperado GRAVADOR/LINHA, GRAVADOR/PRIMEIRA-ÚLTIMA, GRAVADOR/* ou *, não ''"},
           {"# x\nana:secret\n",
            where + "o hash não é um hash de crypto_pwhash_str (faça um com --hash-password)"},
           {"ana:" + hash + "\nana:" + hash + "\n", where + "usuário 'ana' dado duas vezes"}}) {
    // The temporary stream truncates the file and is closed at the end of this statement, before
    // Load opens it.
    std::ofstream(file) << c.text;
    try {
      web::Accounts::Load(file.string());
      ADD_FAILURE() << c.text;
    } catch (const web::AccountsError &error) {
      EXPECT_EQ(error.what(), c.error);
    }
  }
  // A file that does not exist is an error too, not an empty list of accounts.
  EXPECT_THROW(web::Accounts::Load((folder.path() / "none").string()), web::AccountsError);
}

TEST(Access, SessionsExpireAndClose) {
  auto now = std::chrono::steady_clock::now();
  // The clock is a lambda over a local variable, so the test moves time by changing it and does
  // not wait.
  web::Sessions sessions(std::chrono::seconds(60), [&] { return now; });
  const auto token = sessions.Open("ana");
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(sessions.Open("ana"), token);
  EXPECT_EQ(sessions.UserOf(token), "ana");
  // Replaces only the last character, by one that surely differs, so the length and the first 63
  // characters still match an open session.
  EXPECT_EQ(sessions.UserOf(token.substr(0, 63) + (token.back() == '0' ? "1" : "0")), std::nullopt);
  // One second past the lifetime of 60 seconds given above.
  now += std::chrono::seconds(61);
  EXPECT_EQ(sessions.UserOf(token), std::nullopt);
  const auto second = sessions.Open("bia");
  sessions.Close(second);
  EXPECT_EQ(sessions.UserOf(second), std::nullopt);
}

// The service with one account, "ana", and a recording to play.
class LoginTest : public testing::Test {
 protected:
  // The sound file and its record exist before a test starts a service on them; the id from Insert
  // goes into the request paths.
  LoginTest() {
    webtest::WriteWav(folder.path() / "Gravacao_x.wav", 0, 1);
    id = store.Insert(webtest::Record("Gravacao_x.wav", 10));
  }

  // The callbacks capture the fixture and are called by the service, so the service must end
  // first; the tests keep it as a local variable. Delays are noted instead of slept, and the wall
  // clock stands still so that whole log lines can be compared.
  web::WebOptions Options() {
    web::WebOptions options;
    options.recordingsFolder = folder.path();
    // Creates the account list inside the optional; without it the next line would have no object
    // to work on.
    options.accounts.emplace();
    options.accounts->Add("ana", anaHash);
    options.failedLoginDelay = std::chrono::milliseconds(1500);
    options.sleep = [this](std::chrono::milliseconds delay) {
      // Requests may be handled on several threads at once, so one mutex guards both lists, and
      // the tests take it before they read them.
      std::lock_guard lock(mutex);
      delays.push_back(delay.count());
    };
    options.accessLog = [this](const std::string &line) {
      std::lock_guard lock(mutex);
      log.push_back(line);
    };
    options.wallClockMs = [] { return std::int64_t{1767323045000}; };  // 2026-01-02T03:04:05Z
    return options;
  }

  static httplib::Result Login(webtest::RunningService &service, const std::string &user,
                               const std::string &password) {
    return service.Client()->Post("/login", httplib::Params{{"user", user}, {"password", password}});
  }

  static std::string SessionCookie(const httplib::Result &response) {
    const auto header = response->get_header_value("Set-Cookie");
    // Keeps name=value and drops the attributes after the first semicolon; if no cookie was set,
    // the result is empty.
    return header.substr(0, header.find(';'));
  }

  static const std::string anaHash;
  webtest::TempFolder folder;
  webtest::MemoryCatalogue store;
  std::int64_t id = 0;
  std::mutex mutex;
  std::vector<long> delays;
  std::vector<std::string> log;
};
// Argon2 is slow by design, so the hash is computed once and shared by the tests of this fixture.
const std::string LoginTest::anaHash = web::HashPassword("certa");

TEST_F(LoginTest, EverythingButTheLoginPageNeedsASession) {
  webtest::RunningService service(store, Options());
  auto client = service.Client();
  const std::string audio = "/api/calls/" + std::to_string(id) + "/audio";
  for (const std::string &path :
       std::vector<std::string>{"/api/calls", audio, "/api/calls/" + std::to_string(id), "/api/recorders"}) {
    // Without a session the API answers 401 with a JSON error, while the pages further down send
    // the browser to the login with 303.
    auto response = client->Get(path);
    EXPECT_EQ(response->status, 401) << path;
    EXPECT_EQ(response->body, "{\"error\":\"sessão necessária\"}") << path;
  }
  for (const std::string &path : std::vector<std::string>{"/", "/app.js"}) {
    auto response = client->Get(path);
    EXPECT_EQ(response->status, 303) << path;
    EXPECT_EQ(response->get_header_value("Location"), "/login");
  }
  EXPECT_EQ(client->Get("/login")->status, 200);

  auto login = Login(service, "ana", "certa");
  EXPECT_EQ(login->status, 303);
  EXPECT_EQ(login->get_header_value("Location"), "/");
  const auto header = login->get_header_value("Set-Cookie");
  EXPECT_NE(header.find("; HttpOnly"), std::string::npos) << header;
  EXPECT_NE(header.find("; SameSite=Strict"), std::string::npos) << header;
  // Another cookie stands in front, so the service must search the header for its own instead of
  // taking the first.
  const httplib::Headers cookie{{"Cookie", "tema=escuro; " + SessionCookie(login)}};
  EXPECT_EQ(client->Get("/api/calls", cookie)->status, 200);
  EXPECT_EQ(client->Get(audio, cookie)->status, 200);
  EXPECT_EQ(client->Get(audio + "?download=1", cookie)->status, 200);
  // Starting at byte 10 gives partial content, 206, and adds no line to the access log that is
  // compared at the end.
  EXPECT_EQ(
      client->Get(audio, httplib::Headers{{"Cookie", SessionCookie(login)}, {"Range", "bytes=10-"}})->status,
      206);
  EXPECT_EQ(client->Get("/api/me", cookie)->body,
            "{\"loginRequired\":true,\"user\":\"ana\",\"role\":\"listener\",\"linhas\":false}");

  // A host name of any kind is fine once a login is needed.
  EXPECT_EQ(
      client->Get("/api/calls", httplib::Headers{{"Cookie", SessionCookie(login)}, {"Host", "gravador.lan"}})
          ->status,
      200);

  // Logging out ends the session on the service: the same cookie, still sent by the client, is
  // refused afterwards.
  EXPECT_EQ(client->Post("/logout", cookie, "", "text/plain")->status, 303);
  EXPECT_EQ(client->Get("/api/calls", cookie)->status, 401);

  std::lock_guard lock(mutex);
  // A ranged request that does not start at the beginning is the same playing, not a new one.
  EXPECT_EQ(log, (std::vector<std::string>{"2026-01-02T03:04:05Z ana 127.0.0.1 play 1 Gravacao_x.wav",
                                           "2026-01-02T03:04:05Z ana 127.0.0.1 download 1 Gravacao_x.wav"}));
  // A login that succeeds at once is not slowed.
  EXPECT_TRUE(delays.empty());
}

TEST_F(LoginTest, WrongPasswordsAreSlowedThenRefused) {
  webtest::RunningService service(store, Options());
  std::vector<int> statuses;
  for (int i = 0; i < 10; ++i) {
    auto response = Login(service, "ana", "errada" + std::to_string(i));
    statuses.push_back(response->status);
    EXPECT_TRUE(response->get_header_value("Set-Cookie").empty());
    EXPECT_EQ(response->body.find("errada"), std::string::npos);
  }
  // The first five failures get 401; from the sixth on the brake answers 429, whatever the
  // password.
  EXPECT_EQ(statuses, (std::vector<int>{401, 401, 401, 401, 401, 429, 429, 429, 429, 429}));
  {
    // The lock ends with this block, because the logins below may call back into the fixture,
    // which takes the same mutex on another thread.
    std::lock_guard lock(mutex);
    // The parentheses make five elements of 1500; braces would make the two elements 5 and 1500.
    // Five, not ten, also shows that braked attempts are not delayed.
    EXPECT_EQ(delays, (std::vector<long>(5, 1500)));
  }
  // Braked: even the right password waits for the window to pass.
  EXPECT_EQ(Login(service, "ana", "certa")->status, 429);
  // An empty or a 300-character name is a bad request, 400, and not a failed login.
  EXPECT_EQ(Login(service, "", "")->status, 400);
  EXPECT_EQ(Login(service, std::string(300, 'a'), "x")->status, 400);
}

TEST_F(LoginTest, UnknownUsersFailLikeWrongPasswords) {
  webtest::RunningService service(store, Options());
  auto unknown = Login(service, "zeca", "certa");
  auto wrong = Login(service, "ana", "errada");
  EXPECT_EQ(unknown->status, 401);
  // Equal bodies keep the answer from telling which names have an account.
  EXPECT_EQ(unknown->body, wrong->body);
}

TEST_F(LoginTest, ACookieNotIssuedHereIsRefused) {
  webtest::RunningService here(store, Options());
  webtest::RunningService elsewhere(store, Options());  // the same accounts, another service
  const auto theirs = SessionCookie(Login(elsewhere, "ana", "certa"));
  ASSERT_FALSE(theirs.empty());
  // Proves that the cookie is good where it was issued, so its refusal by the other service is not
  // due to a broken cookie.
  EXPECT_EQ(elsewhere.Client()->Get("/api/calls", {{"Cookie", theirs}})->status, 200);
  for (const std::string &cookie : std::vector<std::string>{
           theirs, std::string("gravacoes_sessao=") + std::string(64, '0'),
           std::string("gravacoes_sessao=ana"), std::string("gravacoes_sessao="), std::string("user=ana")}) {
    auto response = here.Client()->Get("/api/calls", {{"Cookie", cookie}});
    EXPECT_EQ(response->status, 401) << cookie;
    EXPECT_EQ(response->body.find("Gravacao"), std::string::npos);
  }
}

}  // namespace

namespace {

TEST(Access, TheBrakeWaitsLongerEachTimeForOneUserAtOneAddressOnly) {
  auto now = std::chrono::steady_clock::now();
  // Three attempts are free, then the wait starts at 30 seconds and grows fourfold with each
  // further attempt counted, with 15 minutes as the longest wait. Begin counts an attempt when it
  // returns 0; a refused one is neither counted nor moves the moment the wait runs from.
  web::LoginBrake brake(3, std::chrono::seconds(30), std::chrono::minutes(15), [&] { return now; });
  using std::chrono::seconds;
  struct Step {
    const char *user;
    const char *address;
    seconds advance;  // before the attempt
    seconds wait;     // what the brake answers
  };
  // clang-format off
  const std::vector<Step> steps = {
      {"ana", "10.0.0.66", seconds(0), seconds(0)},
      {"ana", "10.0.0.66", seconds(0), seconds(0)},
      {"ana", "10.0.0.66", seconds(0), seconds(0)},
      {"ana", "10.0.0.66", seconds(0), seconds(30)},   // three counted: the fourth waits
      {"ana", "10.0.0.7", seconds(0), seconds(0)},     // the user from her own address is not braked
      {"bia", "10.0.0.66", seconds(0), seconds(0)},    // nor another user from the guesser's address
      {"ana", "10.0.0.66", seconds(30), seconds(0)},   // the wait passed: one more is counted
      {"ana", "10.0.0.66", seconds(60), seconds(60)},  // then four times as long, from the last attempt
      {"ana", "10.0.0.66", seconds(60), seconds(0)},
      {"ana", "10.0.0.66", seconds(0), seconds(480)},
      {"ana", "10.0.0.66", seconds(900), seconds(0)},  // a count is forgotten after the longest wait
      {"ana", "10.0.0.66", seconds(0), seconds(0)},
  };
  // clang-format on
  for (std::size_t i = 0; i < steps.size(); ++i) {
    now += steps[i].advance;
    EXPECT_EQ(brake.Begin(steps[i].user, steps[i].address), steps[i].wait) << "step " << i;
  }
  // Two attempts are counted at this point, so three more free ones are possible only because a
  // success clears the count.
  brake.Succeeded("ana", "10.0.0.66");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(brake.Begin("ana", "10.0.0.66"), seconds(0));
  // An address guessing many names is braked as well, later.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(brake.Begin("user" + std::to_string(i), "10.0.0.99"), seconds(0));
  // Twelve attempts under different names pass and the thirteenth waits although its name is new:
  // the address has a count of its own, with a higher limit than the three for one user.
  EXPECT_EQ(brake.Begin("another", "10.0.0.99"), seconds(30));
}

// An attempt must be counted before its password is checked. If it were counted only after a
// failure, many of the 24 could pass the brake while the first hashes were still being computed.
TEST_F(LoginTest, GuessesSentTogetherAreAllCounted) {
  auto options = Options();
  options.loginFailureLimit = 3;
  webtest::RunningService service(store, options);
  std::vector<std::thread> guessers;
  // Sized in advance, so that each thread writes its own element and needs no lock; the joins come
  // before the first read.
  std::vector<int> statuses(24);
  for (std::size_t i = 0; i < statuses.size(); ++i)
    guessers.emplace_back([&, i] {
      auto response = Login(service, "ana", "errada" + std::to_string(i));
      // A result without a response tests as false and must not be dereferenced; -1 records it.
      statuses[i] = response ? response->status : -1;
    });
  for (auto &guesser : guessers) guesser.join();
  // Three reach the password; the others are braked (or, beyond the requests one client may have at once,
  // refused by the server before they are read: -1).
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 3) << testing::PrintToString(statuses);
  // 3 + 21 = 24: each request is accounted for as either checked or turned away.
  EXPECT_EQ(
      std::count(statuses.begin(), statuses.end(), 429) + std::count(statuses.begin(), statuses.end(), -1),
      21)
      << testing::PrintToString(statuses);
  EXPECT_EQ(Login(service, "ana", "certa")->status, 429);
}

TEST_F(LoginTest, StateChangesFromAnotherOriginAndPasswordsInTheAddressAreRefused) {
  webtest::RunningService service(store, Options());
  const std::string self = "http://127.0.0.1:" + std::to_string(service.port());
  const auto post = [&](const std::string &path, const httplib::Headers &headers, const std::string &body) {
    return service.Client()->Post(path, headers, body, "application/x-www-form-urlencoded");
  };
  struct Case {
    std::string path;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  const std::string good = "user=ana&password=certa";
  // An Origin of null is refused unless Sec-Fetch-Site says same-origin, and a foreign Referer is
  // refused where no Origin is sent. A password in the query gives 400 even from the right origin,
  // and even if the user name is in the body.
  for (const auto &c : std::vector<Case>{
           {"/login", {{"Origin", "http://evil.example"}}, good, 403},  // login CSRF
           {"/login", {{"Origin", "null"}}, good, 403},
           {"/login", {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}}, good, 403},
           {"/login", {{"Sec-Fetch-Site", "same-site"}}, good, 403},
           {"/login", {{"Origin", "null"}, {"Sec-Fetch-Site", "same-origin"}}, good, 303},
           {"/login", {{"Origin", "http://127.0.0.1:1"}}, good, 403},
           {"/login", {{"Referer", "http://evil.example/page"}}, good, 403},
           {"/login?user=ana&password=certa", {{"Origin", self}}, "", 400},
           {"/login?password=certa", {{"Origin", self}}, "user=ana", 400},
           {"/login", {{"Origin", self}}, good, 303},
           {"/login", {{"Referer", self + "/login"}}, good, 303},
           {"/login", {}, good, 303},  // no browser: nothing to forge
       }) {
    auto response = post(c.path, c.headers, c.body);
    // Stops the test here if no response came, since the checks below dereference it.
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->status, c.status) << c.path << " " << c.body;
    // 303 marks a login that succeeded, and only then may a session cookie be set.
    EXPECT_EQ(response->has_header("Set-Cookie"), c.status == 303) << c.path;
  }
  // A logout asked by a page of another origin leaves the session open.
  const auto cookie = SessionCookie(Login(service, "ana", "certa"));
  EXPECT_EQ(post("/logout", {{"Cookie", cookie}, {"Origin", "http://evil.example"}}, "")->status, 403);
  EXPECT_EQ(service.Client()->Get("/api/calls", {{"Cookie", cookie}})->status, 200);
  // The same request from the service's own origin does close the session, so the 403 above was
  // due to the origin alone.
  EXPECT_EQ(post("/logout", {{"Cookie", cookie}, {"Origin", self}}, "")->status, 303);
  EXPECT_EQ(service.Client()->Get("/api/calls", {{"Cookie", cookie}})->status, 401);
}

}  // namespace
