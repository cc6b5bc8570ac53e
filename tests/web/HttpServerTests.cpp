// The HTTP transport on its own: what each client may take of it (deadline, header and body limits,
// connections per address, requests per session, slow and stopped readers), the pool that keeps a slow
// handler from stalling the others, the proxy's X-Forwarded-For, and TLS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "tests/web/WebTestSupport.h"
#include "web/HttpServer.h"

namespace {

using namespace std::chrono_literals;
namespace http = web::http;

// A client that writes raw bytes, for requests no library would send.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient &) = delete;
  RawClient &operator=(const RawClient &) = delete;

  bool Send(const std::string &bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const auto sent = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      at += static_cast<std::size_t>(sent);
    }
    return connected_;
  }

  // What arrives until the server closes, or until `limit` passes or `enough` bytes came.
  std::string Read(std::chrono::milliseconds limit, std::size_t enough = SIZE_MAX) {
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (seen.size() < enough && !closed_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      seen += ReadSome(left, enough - seen.size());
    }
    return seen;
  }

  // What one read gives within `limit`, at most `most` bytes.
  std::string ReadSome(std::chrono::milliseconds limit, std::size_t most) {
    char buffer[16 * 1024];
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    timeval wait{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const auto got = ::recv(fd_, buffer, std::min(sizeof buffer, most), 0);
    if (got <= 0) {
      closed_ = got == 0 || errno == ECONNRESET;
      return "";
    }
    return std::string(buffer, static_cast<std::size_t>(got));
  }

  // The status of the next answer, 0 when the server closed the connection without one. Takes the answer's
  // head, and its body unless told not to.
  int Status(std::chrono::milliseconds limit = 5s, bool wholeBody = true) {
    const auto until = std::chrono::steady_clock::now() + limit;
    const auto left = [&until] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    };
    std::size_t end = std::string::npos;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos && !closed_ && left().count() > 0)
      pending_ += ReadSome(left(), 4096);
    if (end == std::string::npos || pending_.rfind("HTTP/1.1 ", 0) != 0) return 0;
    const int status = std::atoi(pending_.c_str() + 9);
    std::size_t length = 0;
    if (const auto at = pending_.find("Content-Length: "); at != std::string::npos && at < end)
      length = std::stoul(pending_.substr(at + 16));
    pending_.erase(0, end + 4);
    if (!wholeBody) return status;
    while (pending_.size() < length && !closed_ && left().count() > 0)
      pending_ += ReadSome(left(), length - pending_.size());
    pending_.erase(0, std::min(length, pending_.size()));
    return status;
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string pending_;  // read but not yet taken by Status
};

constexpr const char *kGet = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

http::ServerOptions TightOptions() {
  http::ServerOptions options;
  options.limits.headDeadline = 1000ms;
  options.limits.writeTimeout = 700ms;
  options.limits.headerBytes = 4096;
  options.limits.targetBytes = 1024;
  options.limits.headerFields = 20;
  options.limits.bodyBytes = 1024;
  options.limits.connectionsPerAddress = 3;
  options.limits.requestsPerSession = 2;
  options.limits.sessionCookie = "sessao";
  return options;
}

// A server on 127.0.0.1 and a free port, serving on its own thread while the object lives.
class TestServer {
 public:
  TestServer(http::ServerOptions options, const std::function<void(http::Server &)> &routes)
      : server_(std::move(options)) {
    server_.Get("/", [](const http::Request &request, http::Response &response) {
      response.set_content("ok " + request.remote_addr, "text/plain");
    });
    routes(server_);
    port_ = server_.Bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_.Run(); });
  }
  ~TestServer() {
    server_.Stop();
    thread_.join();
  }
  int port() const { return port_; }
  int Get() const { return RawGet(port_); }
  // A plain request once the connections just closed by the client have left the server's counts (the
  // server sees a close when it next reads).
  int GetSoon() const {
    int status = 0;
    for (int i = 0; i < 40 && status == 0; ++i) {
      if (i > 0) std::this_thread::sleep_for(50ms);
      status = Get();
    }
    return status;
  }
  static int RawGet(int port) {
    RawClient client(port);
    client.Send(kGet);
    return client.Status();
  }

 private:
  http::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpServerTest, EachLimitAnswersItsStatusOrClosesAndTheServerGoesOn) {
  struct Case {
    std::string name;
    std::function<int(int port)> attempt;  // the status seen, 0 for a closed connection
    int status;
  };
  const auto sendThenStatus = [](const std::string &bytes) {
    return [bytes](int port) {
      RawClient client(port);
      client.Send(bytes);
      return client.Status();
    };
  };
  std::string manyFields = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 21; ++i) manyFields += "X-" + std::to_string(i) + ": a\r\n";
  const std::vector<Case> cases = {
      {"a head that drips past the deadline",
       [](int port) {
         RawClient client(port);
         client.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
         const auto until = std::chrono::steady_clock::now() + 3s;
         while (std::chrono::steady_clock::now() < until) {
           if (!client.Send("X")) return 0;
           const int status = client.Status(200ms);
           if (status != 0 || client.closed()) return status;
         }
         return -1;  // still open after three times the deadline
       },
       0},
      {"a connection that sends nothing", [](int port) { return RawClient(port).Status(3s); }, 0},
      {"too many header fields", sendThenStatus(manyFields + "\r\n"), 431},
      {"a header too large", sendThenStatus("GET / HTTP/1.1\r\nX-A: " + std::string(5000, 'a') + "\r\n\r\n"),
       431},
      {"a request line too long", sendThenStatus("GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n\r\n"),
       414},
      {"a body too large",
       sendThenStatus("POST /form HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2000\r\n\r\n"), 413},
      {"a request that is not HTTP", sendThenStatus("\x16\x03\x01 hello\r\n\r\n"), 400},
      {"a malformed range", sendThenStatus("GET / HTTP/1.1\r\nRange: bytes=2-1\r\n\r\n"), 416},
      {"a fourth connection from one address",
       [](int port) {
         std::vector<std::unique_ptr<RawClient>> held;
         const auto served = [&] {
           for (auto &client : held)
             if (!client->Send(kGet) || client->Status() != 200) return false;
           return true;
         };
         // The three are in (the server answered each; those of the cases before may take a moment to
         // leave), the fourth is closed at once, and the three go on.
         for (int attempt = 0; attempt < 40; ++attempt) {
           held.clear();
           for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawClient>(port));
           if (served()) break;
           std::this_thread::sleep_for(50ms);
         }
         RawClient fourth(port);
         fourth.Send(kGet);
         const int refused = fourth.Status();
         return served() ? refused : -1;
       },
       0},
  };
  TestServer server(TightOptions(), [](http::Server &s) {
    s.Post("/form",
           [](const http::Request &, http::Response &response) { response.set_content("", "text/plain"); });
  });
  for (const auto &c : cases) {
    EXPECT_EQ(c.attempt(server.port()), c.status) << c.name;
    EXPECT_EQ(server.GetSoon(), 200) << "after " << c.name;
  }
}

TEST(HttpServerTest, RequestsAtOnceAreBoundedPerSessionAndASlowOneStallsNoOther) {
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool release = false;
  auto options = TightOptions();
  options.limits.connectionsPerAddress = 10;
  TestServer server(options, [&](http::Server &s) {
    s.Get("/slow", [&](const http::Request &, http::Response &response) {
      std::unique_lock lock(mutex);
      ++waiting;
      changed.notify_all();
      changed.wait_for(lock, 10s, [&] { return release; });
      response.set_content("slow", "text/plain");
    });
  });
  const auto slow = [&](const std::string &cookie) {
    return std::async(std::launch::async, [&server, cookie] {
      RawClient client(server.port());
      client.Send("GET /slow HTTP/1.1\r\nCookie: sessao=" + cookie + "\r\n\r\n");
      return client.Status(15s);
    });
  };
  auto first = slow("a");
  auto second = slow("a");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return waiting == 2; }));
  }
  // Session "a" has its two; a third of its requests is refused, another session's is served, and so is a
  // plain request, while the two slow ones run.
  EXPECT_EQ(slow("a").get(), 429);
  auto other = slow("b");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return waiting == 3; }));
  }
  EXPECT_EQ(server.Get(), 200);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  EXPECT_EQ(first.get(), 200);
  EXPECT_EQ(second.get(), 200);
  EXPECT_EQ(other.get(), 200);
  EXPECT_EQ(slow("a").get(), 200);  // the session's count went back down
}

TEST(HttpServerTest, ASlowReaderGetsTheWholeBodyAndAStoppedOneIsLetGo) {
  constexpr std::size_t kSize = 4 * 1024 * 1024;
  auto options = TightOptions();
  options.limits.connectionsPerAddress = 1;
  TestServer server(options, [](http::Server &s) {
    s.Get("/big", [](const http::Request &request, http::Response &response) {
      const auto size = static_cast<std::size_t>(std::stoull(request.get_param_value("bytes")));
      response.set_content_provider(size, "application/octet-stream",
                                    [](std::size_t offset, std::size_t length, http::DataSink &sink) {
                                      std::string chunk(std::min<std::size_t>(length, 10000), '\0');
                                      for (std::size_t i = 0; i < chunk.size(); ++i)
                                        chunk[i] = static_cast<char>((offset + i) % 251);
                                      return sink.write(chunk.data(), chunk.size());
                                    });
    });
  });
  const auto request = [](std::size_t bytes) {
    return "GET /big?bytes=" + std::to_string(bytes) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  };
  {
    // About 2 MB/s, slower than the server writes, but never a write timeout without progress.
    RawClient reader(server.port());
    reader.Send(request(kSize));
    std::string answer;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!reader.closed() && std::chrono::steady_clock::now() < until) {
      answer += reader.Read(100ms, 200 * 1024);
      std::this_thread::sleep_for(100ms);
    }
    const auto body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    ASSERT_EQ(answer.size() - body - 4, kSize);
    for (std::size_t i = 0; i < kSize; i += 4099)
      ASSERT_EQ(static_cast<std::size_t>(static_cast<unsigned char>(answer[body + 4 + i])), i % 251) << i;
  }
  {
    // A reader that stops: its connection goes after the write timeout, once the socket buffers are full,
    // and with it its place under the per-address limit of one.
    RawClient stopped(server.port());
    stopped.Send(request(std::size_t{1} << 30));
    EXPECT_EQ(stopped.Status(5s, false), 200);
    EXPECT_EQ(server.Get(), 0);  // the one connection of this address is taken
    std::this_thread::sleep_for(options.limits.writeTimeout);
    EXPECT_EQ(server.GetSoon(), 200);
  }
}

TEST(HttpServerTest, OnlyTheProxyNamesTheClient) {
  struct Case {
    std::string proxy;
    std::string headers;
    int status;
    std::string client;
    bool secure;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "X-Forwarded-For: 203.0.113.7\r\n", 200, "203.0.113.7", false},
      {"127.0.0.1", "X-Forwarded-For: 10.0.0.1, 203.0.113.8\r\nX-Forwarded-Proto: https\r\n", 200,
       "203.0.113.8", true},
      {"127.0.0.1", "X-Forwarded-For: 2001:db8:0:0::1\r\n", 200, "2001:db8::1", false},
      {"127.0.0.1", "X-Forwarded-For: somebody\r\n", 400, "", false},
      // A zone is the proxy's own link, never a client's name.
      {"127.0.0.1", "X-Forwarded-For: ::%-9\r\n", 400, "", false},
      {"127.0.0.1", "", 200, "127.0.0.1", false},
      // Anyone else may say what they like: it is not heard.
      {"10.0.0.5", "X-Forwarded-For: 203.0.113.7\r\nX-Forwarded-Proto: https\r\n", 200, "127.0.0.1", false},
      {"", "X-Forwarded-For: 203.0.113.7\r\n", 200, "127.0.0.1", false},
  };
  for (const auto &c : cases) {
    auto options = TightOptions();
    options.trustedProxy = c.proxy;
    TestServer server(options, [](http::Server &s) {
      s.Get("/who", [](const http::Request &request, http::Response &response) {
        response.set_header("Set-Cookie", "sessao=x; HttpOnly");
        response.set_content(request.remote_addr + (request.has_header("X-Forwarded-For") ? " leaked" : ""),
                             "text/plain");
      });
    });
    RawClient client(server.port());
    client.Send("GET /who HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + c.headers + "\r\n");
    const std::string answer = client.Read(5s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << c.headers << answer;
    if (c.status != 200) continue;
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.client) << c.headers;
    EXPECT_EQ(answer.find("HttpOnly; Secure") != std::string::npos, c.secure) << c.headers;
  }
}

TEST(HttpServerTest, KeptAliveConnectionsServeOneRequestAfterAnotherAndHeadHasNoBody) {
  TestServer server(TightOptions(), [](http::Server &) {});
  httplib::Client client("127.0.0.1", server.port());
  client.set_keep_alive(true);
  for (int i = 0; i < 3; ++i) {
    auto response = client.Get("/");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "ok 127.0.0.1");
  }
  RawClient raw(server.port());
  raw.Send("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::string answer = raw.Read(5s);
  EXPECT_NE(answer.find("Content-Length: 12\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "");
}

TEST(HttpServerTest, TlsServesWithSecureCookiesAndRefusesPlainHttp) {
  webtest::TlsFiles files;
  if (!files.made()) GTEST_SKIP() << "the openssl command could not make a certificate";
  auto options = TightOptions();
  options.tlsCertificateFile = files.certificate().string();
  options.tlsKeyFile = files.key().string();
  TestServer server(options, [](http::Server &s) {
    s.Get("/login", [](const http::Request &request, http::Response &response) {
      response.set_header("Set-Cookie", "sessao=x; HttpOnly; SameSite=Strict");
      response.set_content(request.secure ? "tls" : "plain", "text/plain");
    });
  });
  httplib::SSLClient client("127.0.0.1", server.port());
  client.set_ca_cert_path(files.certificate().string());
  client.enable_server_certificate_verification(true);
  auto response = client.Get("/login");
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->body, "tls");
  EXPECT_EQ(response->get_header_value("Set-Cookie"), "sessao=x; HttpOnly; SameSite=Strict; Secure");
  EXPECT_EQ(TestServer::RawGet(server.port()), 0);  // plain HTTP gets no answer
  EXPECT_TRUE(client.Get("/")) << "the server goes on";

  for (const auto &[certificate, key] : std::vector<std::pair<std::string, std::string>>{
           {files.certificate().string(), "/nonexistent/key.pem"},
           {files.key().string(), files.key().string()},
           {files.certificate().string(), ""}}) {
    auto bad = TightOptions();
    bad.tlsCertificateFile = certificate;
    bad.tlsKeyFile = key;
    http::Server refused(bad);
    EXPECT_THROW(refused.Bind("127.0.0.1", 0), std::runtime_error) << certificate << " " << key;
  }
}

}  // namespace
