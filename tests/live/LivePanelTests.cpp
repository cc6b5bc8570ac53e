// The panel's stream of events: the server pushes a body as the service sends it without a handler thread
// waiting on it, lets go a client that takes nothing, and each caller's stream carries its own lines and
// ends with its session.
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "live/LinhasAoVivo.h"
#include "tests/live/GrowingRecording.h"
#include "tests/support/TempFolder.h"
#include "tests/web/WebTestSupport.h"
#include "web/Access.h"
#include "web/HttpServer.h"
#include "web/LiveLines.h"
#include "web/Relay.h"

namespace {

using namespace std::chrono_literals;

// A client on a raw socket: one request, then whatever comes, read only when asked.
class RawClient {
 public:
  RawClient(int port, const std::string &path, const std::string &cookie = "", int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return;
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
    request += "\r\n";
    [[maybe_unused]] const auto n = send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ~RawClient() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Reads until text has come after what was taken (true), the connection ends or wait passes (false).
  bool ReadUntil(const std::string &text, std::chrono::milliseconds wait = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (taken_ == 0 || received.find(text, taken_) == std::string::npos) {
      if (!ReadSome(end)) return false;
    }
    return true;
  }
  // Reads what comes within wait; false when nothing did.
  bool ReadMore(std::chrono::milliseconds wait) { return ReadSome(std::chrono::steady_clock::now() + wait); }
  // Reads until the server closes the connection (true) or wait passes.
  bool ReadToEnd(std::chrono::milliseconds wait = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!ended_)
      if (!ReadSome(end)) return ended_;
    return true;
  }
  // The next server-sent event's data, as JSON.
  nlohmann::json NextEvent() {
    if (!ReadUntil("\n\n")) return nullptr;
    for (;;) {
      const auto start = received.find("data: ", taken_);
      const auto stop = received.find("\n\n", taken_);
      if (start != std::string::npos && start < stop) {
        taken_ = stop + 2;
        return nlohmann::json::parse(received.substr(start + 6, stop - start - 6));
      }
      taken_ = stop + 2;  // a comment
      if (!ReadUntil("\n\n")) return nullptr;
    }
  }

  std::string received;

 private:
  bool ReadSome(std::chrono::steady_clock::time_point end) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[16384];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    received.append(chunk, static_cast<std::size_t>(n));
    if (taken_ == 0 && received.find("\r\n\r\n") != std::string::npos) taken_ = received.find("\r\n\r\n") + 4;
    return true;
  }

  int fd_ = -1;
  bool ended_ = false;
  std::size_t taken_ = 0;  // the head and what NextEvent has read; 0 while the head is not whole
};

template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds wait = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A server whose /eventos keeps each pushed body's sink, and whose /ping answers at once.
class PushServer {
 public:
  explicit PushServer(web::http::ServerOptions options) : server_(std::move(options)) {
    server_.Get("/eventos", [this](const web::http::Request &, web::http::Response &response) {
      response.set_push("text/event-stream", [this](std::shared_ptr<web::http::PushSink> sink) {
        std::lock_guard lock(mutex_);
        sinks_.push_back(std::move(sink));
      });
    });
    server_.Get("/ping", [](const web::http::Request &, web::http::Response &response) {
      response.set_content("pong", "text/plain");
    });
    port_ = server_.Bind("127.0.0.1", 0);
    running_ = std::thread([this] { server_.Run(); });
  }
  ~PushServer() {
    server_.Stop();
    running_.join();
  }
  int port() const { return port_; }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return sinks_.size();
  }
  std::shared_ptr<web::http::PushSink> Sink(std::size_t i) {
    std::lock_guard lock(mutex_);
    return sinks_.at(i);
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<web::http::PushSink>> sinks_;
  web::http::Server server_;
  int port_ = 0;
  std::thread running_;
};

TEST(PushedBody, GoesOutAsSentWithoutHoldingAHandlerThreadAndAClientThatTakesNothingIsLetGo) {
  web::http::ServerOptions options;
  options.limits.handlerThreads = 1;  // a stream that held it would leave none for the next request
  options.limits.pushBytes = 64 * 1024;
  options.limits.writeTimeout = 1000ms;
  PushServer server(options);

  RawClient reader(server.port(), "/eventos");
  ASSERT_TRUE(Eventually([&] { return server.Count() == 1; }));
  RawClient stuck(server.port(), "/eventos", "", 4096);
  ASSERT_TRUE(Eventually([&] { return server.Count() == 2; }));
  ASSERT_TRUE(reader.ReadUntil(""));  // the head
  EXPECT_NE(reader.received.find("Content-Type: text/event-stream\r\n"), std::string::npos)
      << reader.received;
  EXPECT_NE(reader.received.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(reader.received.find("Content-Length"), std::string::npos);  // it ends with the connection

  httplib::Client client("127.0.0.1", server.port());
  const auto ping = client.Get("/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->body, "pong");

  EXPECT_TRUE(server.Sink(0)->Send("data: 1\n\n"));
  EXPECT_TRUE(reader.ReadUntil("data: 1\n\n"));

  // The one that takes nothing: Send never waits, and says so once the client is let go.
  int sent = 0;
  while (sent < 100000 && server.Sink(1)->Send(std::string(1024, 'x'))) ++sent;
  EXPECT_LT(sent, 100000);
  EXPECT_TRUE(stuck.ReadToEnd(10000ms));
  EXPECT_TRUE(server.Sink(0)->Send("data: 2\n\n"));  // the other goes on
  EXPECT_TRUE(reader.ReadUntil("data: 2\n\n"));

  // A client that leaves is seen without anything sent to it.
  reader.Close();
  EXPECT_TRUE(Eventually([&] { return !server.Sink(0)->Send(""); }));
}

// Over TLS the client's side is watched while the service writes, on the same stream.
TEST(PushedBody, GoesOutOverTls) {
  webtest::TlsFiles files;
  if (!files.made()) GTEST_SKIP() << "the openssl command could not make a certificate";
  web::http::ServerOptions options;
  options.tlsCertificateFile = files.certificate().string();
  options.tlsKeyFile = files.key().string();
  PushServer server(options);

  std::thread producer([&] {
    if (!Eventually([&] { return server.Count() == 1; })) return;
    for (int i = 1; i <= 3; ++i) {
      server.Sink(0)->Send("data: " + std::to_string(i) + "\n\n");
      std::this_thread::sleep_for(20ms);
    }
  });
  httplib::SSLClient client("127.0.0.1", server.port());
  client.set_ca_cert_path(files.certificate().string());
  client.enable_server_certificate_verification(true);
  std::string got;
  client.Get("/eventos", [&](const char *data, std::size_t size) {
    got.append(data, size);
    return got.find("data: 3\n\n") == std::string::npos;  // then the client leaves
  });
  producer.join();
  EXPECT_EQ(got, "data: 1\n\ndata: 2\n\ndata: 3\n\n");
  EXPECT_TRUE(Eventually([&] { return !server.Sink(0)->Send(""); }));
}

// A port's state; recording file when file is given.
live::EstadoDaPorta PortState(int port, live::Estado state, const std::string &number,
                              const std::string &file) {
  live::EstadoDaPorta e;
  e.porta = port;
  e.estado = state;
  e.numero = number;
  e.gravando = !file.empty();
  e.arquivo = file;
  return e;
}

class LivePanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live::Publicador::Opcoes o;
    o.caminho = live::CaminhoDoSocket(dir_.Path().string());
    publisher_ = std::make_unique<live::Publicador>(o);
    for (int port = 1; port <= 4; ++port) Publish(port, live::Estado::Ocioso, "");
    lines_ = std::make_shared<web::LiveLines>(o.caminho, "sala-2", 50ms);
    ASSERT_TRUE(Eventually(
        [&] { return nlohmann::json::parse(lines_->Snapshot(web::Permissions::Everything())).size() == 4; }));
  }
  void Publish(int port, live::Estado state, const std::string &number, const std::string &file = "") {
    publisher_->Publica(PortState(port, state, number, file));
  }
  // The service of this recorder, sala-2, on the relay of its lines and a recordings folder of its own.
  web::WebOptions Options() const {
    web::WebOptions options;
    options.recordingsFolder = folder_.path();
    options.serviceName = "sala-2";
    options.liveLines = lines_;
    return options;
  }
  static std::vector<int> Ports(const nlohmann::json &event) {
    std::vector<int> ports;
    for (const auto &line : event["linhas"]) ports.push_back(line["porta"]);
    return ports;
  }

  testsupport::TempFolder dir_;
  webtest::TempFolder folder_;
  webtest::MemoryCatalogue store_;
  std::unique_ptr<live::Publicador> publisher_;
  std::shared_ptr<web::LiveLines> lines_;
};

TEST_F(LivePanelTest, EachStreamCarriesItsCallersLinesAndEndsWithItsSession) {
  web::WebOptions options = Options();
  options.wallClockMs = [] { return std::int64_t{1710000000000}; };
  options.accounts.emplace();
  const std::string hash = web::HashPassword("certa");
  options.accounts->Add("bia", hash, {web::Role::Listener, {{"sala-2", 1, 2}}});
  webtest::RunningService service(store_, options);

  EXPECT_EQ(service.Client()->Get("/api/linhas/eventos")->status, 401);
  const auto login =
      service.Client()->Post("/login", httplib::Params{{"user", "bia"}, {"password", "certa"}});
  const std::string setCookie = login->get_header_value("Set-Cookie");
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));

  RawClient stream(service.port(), "/api/linhas/eventos", cookie);
  const auto first = stream.NextEvent();
  ASSERT_TRUE(first.is_object()) << stream.received;
  EXPECT_EQ(first["agora"], 1710000000000);
  EXPECT_EQ(Ports(first), (std::vector<int>{1, 2}));
  EXPECT_EQ(first["linhas"][0]["recorderId"], "sala-2");

  // A line she may not hear changes: nothing of it reaches her, and her next event is her own line's.
  Publish(3, live::Estado::Tocando, "4133334444");
  Publish(2, live::Estado::Tocando, "4130002222");
  nlohmann::json next = stream.NextEvent();
  ASSERT_TRUE(next.is_object()) << stream.received;
  EXPECT_EQ(Ports(next), (std::vector<int>{1, 2}));
  EXPECT_EQ(next["linhas"][1]["estado"], "tocando");
  EXPECT_EQ(next["linhas"][1]["numero"], "4130002222");
  EXPECT_EQ(stream.received.find("4133334444"), std::string::npos);

  const httplib::Headers withCookie{{"Cookie", cookie}};
  EXPECT_EQ(nlohmann::json::parse(service.Client()->Get("/api/me", withCookie)->body)["linhas"], true);
  EXPECT_EQ(service.Client()->Post("/logout", withCookie, "", "text/plain")->status, 303);
  EXPECT_TRUE(stream.ReadToEnd());
}

// The samples of a WAV stream's body after its 44-byte head.
std::vector<int> Samples(const std::string &body) {
  std::vector<int> out;
  for (std::size_t i = 44; i + 1 < body.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(body[i]) |
                                            (static_cast<unsigned char>(body[i + 1]) << 8)));
  return out;
}

TEST_F(LivePanelTest, ALineIsHeardFromAMomentAgoAsItsRecordingGrowsUntilItStopsRecording) {
  webtest::RunningService service(store_, Options());

  // Frame n holds n % 1000.
  const auto frames = [](int from, int to) {
    std::vector<short> out;
    for (int n = from; n < to; ++n) out.push_back(static_cast<short>(n % 1000));
    return out;
  };
  livetest::GrowingRecording recording(folder_.path() / "Gravacao_20240310120000.wav");
  recording.Add(frames(0, 8000));
  Publish(2, live::Estado::EmChamada, "4130002222", "Gravacao_20240310120000.wav");
  ASSERT_TRUE(Eventually([&] { return lines_->RecordingOf(2) == "Gravacao_20240310120000.wav"; }));
  // A line that records nothing, or that the recorder never told of, has nothing to hear; nor has a file
  // name that leaves the folder.
  EXPECT_EQ(service.Client()->Get("/api/linhas/1/ouvir")->status, 404);
  EXPECT_EQ(service.Client()->Get("/api/linhas/9/ouvir")->status, 404);
  Publish(3, live::Estado::EmChamada, "", "../Gravacao_20240310120000.wav");
  ASSERT_TRUE(Eventually([&] { return lines_->RecordingOf(3) == "../Gravacao_20240310120000.wav"; }));
  EXPECT_EQ(service.Client()->Get("/api/linhas/3/ouvir")->status, 404);

  RawClient stream(service.port(), "/api/linhas/2/ouvir");
  ASSERT_TRUE(stream.ReadUntil(""));
  EXPECT_NE(stream.received.find("Content-Type: audio/wav\r\n"), std::string::npos) << stream.received;
  const auto body = [&] { return stream.received.substr(stream.received.find("\r\n\r\n") + 4); };
  // The head, then the last fifth of a second written: frames 6400 to 7999.
  ASSERT_TRUE(Eventually([&] { return stream.ReadMore(10ms), Samples(body()).size() >= 1600; }));
  EXPECT_EQ(body().substr(0, 4), "RIFF");
  EXPECT_EQ(body().substr(8, 8), "WAVEfmt ");
  std::vector<int> expected;
  for (int n = 6400; n < 8000; ++n) expected.push_back(n % 1000);
  EXPECT_EQ(Samples(body()), expected);

  recording.Add(frames(8000, 8800));  // what the line writes next comes on
  for (int n = 8000; n < 8800; ++n) expected.push_back(n % 1000);
  ASSERT_TRUE(Eventually([&] { return stream.ReadMore(10ms), Samples(body()).size() >= 2400; }));
  EXPECT_EQ(Samples(body()), expected);

  Publish(2, live::Estado::Ocioso, "");  // it stops recording: the stream ends
  EXPECT_TRUE(stream.ReadToEnd());
}

TEST_F(LivePanelTest, ALinesWaveformGoesOnFromWhereTheLastRequestEndedInWholeSlices) {
  webtest::RunningService service(store_, Options());
  livetest::GrowingRecording recording(folder_.path() / "Gravacao_20240310120000.wav");
  // Slice 0 (frames 0-319) all at half scale, slice 1 from the lowest sample to the highest, and half of
  // slice 2, which is not whole yet.
  std::vector<short> first(320, 16384);
  for (int n = 0; n < 320; ++n) first.push_back(n < 160 ? -32767 : 32767);
  first.resize(800, 0);
  recording.Add(first);
  Publish(2, live::Estado::EmChamada, "4130002222", "Gravacao_20240310120000.wav");
  Publish(3, live::Estado::EmChamada, "", "../Gravacao_20240310120000.wav");
  ASSERT_TRUE(Eventually([&] { return lines_->RecordingOf(3) == "../Gravacao_20240310120000.wav"; }));

  const auto wave = [&](const std::string &query) {
    const auto response = service.Client()->Get("/api/linhas/2/onda" + query);
    return response->status == 200 ? nlohmann::json::parse(response->body) : nlohmann::json(response->status);
  };
  const auto start = wave("");
  EXPECT_EQ(start["arquivo"], "Gravacao_20240310120000.wav");
  EXPECT_EQ(start["passo"], 320);
  EXPECT_EQ(start["sampleRate"], 8000);
  EXPECT_EQ(start["frames"], 640);
  EXPECT_EQ(start["low"], nlohmann::json({63, -127}));
  EXPECT_EQ(start["high"], nlohmann::json({63, 127}));
  // Nothing new until slice 2 is whole; then slice 2 alone.
  EXPECT_EQ(wave("?desde=640")["low"], nlohmann::json::array());
  EXPECT_EQ(wave("?desde=640")["frames"], 640);
  recording.Add(std::vector<short>(160, -8192));
  const auto next = wave("?desde=640");
  EXPECT_EQ(next["frames"], 960);
  EXPECT_EQ(next["low"], nlohmann::json({-31}));
  EXPECT_EQ(next["high"], nlohmann::json({0}));
  EXPECT_EQ(wave("?desde=100000")["frames"], 100000);

  for (const char *bad : {"?desde=abc", "?desde=-1", "?desde=99999999999999999999"})
    EXPECT_EQ(wave(bad), 400) << bad;
  // A line that records nothing, or a file name that leaves the folder, has no waveform.
  EXPECT_EQ(service.Client()->Get("/api/linhas/1/onda")->status, 404);
  EXPECT_EQ(service.Client()->Get("/api/linhas/3/onda")->status, 404);
}

}  // namespace

// Two recorders of one catalogue, each with its service on its own lines: pc1's panel shows the lines of
// pc2 its user may hear, and relays their audio and waveform; pc2 answers only requests proved with the
// secret.
TEST(LivePanelOfSeveralRecorders, ShowsAndRelaysAnotherRecordersLinesOnlyWithTheSecret) {
  struct Recorder {
    testsupport::TempFolder dir;
    webtest::TempFolder folder;
    std::unique_ptr<live::Publicador> publisher;
    std::shared_ptr<web::LiveLines> lines;
    explicit Recorder(const std::string &id) {
      live::Publicador::Opcoes o;
      o.caminho = live::CaminhoDoSocket(dir.Path().string());
      publisher = std::make_unique<live::Publicador>(o);
      lines = std::make_shared<web::LiveLines>(o.caminho, id, 50ms);
    }
    void Publish(int port, live::Estado state, const std::string &number, const std::string &file = "") {
      publisher->Publica(PortState(port, state, number, file));
    }
  };
  Recorder one("pc1"), two("pc2");
  one.Publish(1, live::Estado::Ocioso, "");
  two.Publish(1, live::Estado::EmChamada, "4131111111");
  std::vector<short> samples;
  for (int n = 0; n < 8000; ++n) samples.push_back(static_cast<short>(n % 1000));
  livetest::GrowingRecording recording(two.folder.path() / "Gravacao_20240310120000.wav");
  recording.Add(samples);
  two.Publish(2, live::Estado::EmChamada, "4132222222", "Gravacao_20240310120000.wav");
  ASSERT_TRUE(Eventually([&] { return two.lines->RecordingOf(2) == "Gravacao_20240310120000.wav"; }));

  const std::string secret = "segredo compartilhado";
  const std::string hash = web::HashPassword("certa");
  webtest::MemoryCatalogue store;
  const auto options = [&](Recorder &r, const std::string &id) {
    web::WebOptions o;
    o.recordingsFolder = r.folder.path();
    o.localRecorderId = id;
    o.serviceName = id;
    o.relaySecret = secret;
    o.liveLines = r.lines;
    o.accounts.emplace();
    o.accounts->Add("ana", hash, {web::Role::Listener, {{"pc1", 0, 0}, {"pc2", 2, 2}, {"pc3", 0, 0}}});
    return o;
  };
  webtest::RunningService pc1(store, options(one, "pc1")), pc2(store, options(two, "pc2"));
  store.RegisterRecorder({"pc1", pc1.base()});
  store.RegisterRecorder({"pc2", pc2.base()});
  // pc3's service takes connections and never answers: pc2's lines come on all the same.
  const int hung = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(hung, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(hung, 64), 0);
  ASSERT_EQ(getsockname(hung, reinterpret_cast<sockaddr *>(&address), &length), 0);
  store.RegisterRecorder({"pc3", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port))});
  const auto login = pc1.Client()->Post("/login", httplib::Params{{"user", "ana"}, {"password", "certa"}});
  const std::string setCookie = login->get_header_value("Set-Cookie");
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));

  // Her panel comes to show pc1's line and pc2's line 2, never pc2's line 1.
  RawClient panel(pc1.port(), "/api/linhas/eventos", cookie);
  const auto shown = [](const nlohmann::json &event) {
    std::vector<std::string> out;
    for (const auto &line : event["linhas"])
      out.push_back(line["recorderId"].get<std::string>() + "/" + std::to_string(line["porta"].get<int>()));
    return out;
  };
  nlohmann::json event = panel.NextEvent();
  for (int i = 0; i < 20 && event.is_object() && shown(event).size() < 2; ++i) event = panel.NextEvent();
  ASSERT_TRUE(event.is_object()) << panel.received;
  EXPECT_EQ(shown(event), (std::vector<std::string>{"pc1/1", "pc2/2"}));
  EXPECT_EQ(event["linhas"][1]["numero"], "4132222222");
  EXPECT_EQ(panel.received.find("4131111111"), std::string::npos);
  // A change on pc2 reaches her panel.
  two.Publish(2, live::Estado::EmChamada, "4132222223", "Gravacao_20240310120000.wav");
  ASSERT_TRUE(panel.ReadUntil("4132222223")) << panel.received;

  // Her listening of pc2's line goes through pc1: the head, then the last fifth of a second written.
  RawClient heard(pc1.port(), "/api/linhas/2/ouvir?gravador=pc2", cookie);
  const auto body = [&] { return heard.received.substr(heard.received.find("\r\n\r\n") + 4); };
  ASSERT_TRUE(Eventually([&] { return heard.ReadMore(10ms), Samples(body()).size() >= 1600; }))
      << heard.received;
  EXPECT_EQ(body().substr(0, 4), "RIFF");
  EXPECT_EQ(Samples(body()), std::vector<int>(samples.begin() + 6400, samples.end()));
  const httplib::Headers withCookie{{"Cookie", cookie}};
  const auto wave = pc1.Client()->Get("/api/linhas/2/onda?gravador=pc2", withCookie);
  ASSERT_EQ(wave->status, 200) << wave->body;
  EXPECT_EQ(nlohmann::json::parse(wave->body)["frames"], 8000);

  // What she may not hear is refused by pc1 itself.
  struct Refused {
    const char *path;
    int status;
  };
  for (const auto &r : std::vector<Refused>{{"/api/linhas/1/ouvir?gravador=pc2", 403},
                                            {"/api/linhas/1/onda?gravador=pc2", 403},
                                            {"/api/linhas/2/ouvir?gravador=pc9", 403}})
    EXPECT_EQ(pc1.Client()->Get(r.path, withCookie)->status, r.status) << r.path;

  // pc2 answers the live routes only with a proof made with the secret.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const web::RelayedCaller ana{"ana", "s", "10.0.0.5", "pc1"};
  const auto proved = [&](const std::string &withSecret, const std::string &path) {
    return httplib::Headers{{web::kRelaySignatureHeader, web::RelaySignature(withSecret, now, path, "", ana)},
                            {web::kRelayTimeHeader, std::to_string(now)},
                            {web::kRelayUserHeader, ana.user},
                            {web::kRelaySessionHeader, ana.session},
                            {web::kRelayAddressHeader, ana.address},
                            {web::kRelayViaHeader, ana.via}};
  };
  for (const std::string path : {"/api/linhas/estado", "/api/linhas/2/onda", "/api/linhas/eventos"}) {
    EXPECT_EQ(pc2.Client()->Get(path)->status, 401) << path;
    EXPECT_EQ(pc2.Client()->Get(path, proved("segredo errado", path))->status, 403) << path;
  }
  EXPECT_EQ(pc2.Client()->Get("/api/linhas/estado", proved(secret, "/api/linhas/estado"))->status, 200);
  // The panel's stream is this service's own: it is never relayed.
  EXPECT_EQ(pc2.Client()->Get("/api/linhas/eventos", proved(secret, "/api/linhas/eventos"))->status, 403);

  // A relayed request is never sent on to a third service.
  const std::string onward = "/api/linhas/2/onda?gravador=pc1";
  EXPECT_EQ(pc2.Client()->Get(onward, proved(secret, onward))->status, 404);

  two.Publish(2, live::Estado::Ocioso, "");  // the line stops recording: both streams end
  EXPECT_TRUE(heard.ReadToEnd());
  close(hung);
}
