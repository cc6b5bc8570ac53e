/*
 * Serves HTTP/1.1 over plain TCP or TLS with asio and beast. ServerCore accepts a connection if
 * the limits allow it and makes a Connection, which reads a request, posts it to the thread pool
 * for Router::Dispatch and takes the response back to the network thread to write it. One thread
 * is to call Run: a connection's state has no lock and passes between that thread and the pool in
 * turns. Pending handlers hold shared pointers to their connection, which ends with the last of
 * them. Bind comes before Run, and so do the setting of handlers and limits.
 */
#include "web/HttpServer.h"

#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "web/HttpRouter.h"

namespace web::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

// The most a provider is asked for at once, which bounds what a download holds in memory: 100000
// bytes go out as three chunks of 32768 and one of 1696.
constexpr std::size_t kChunkBytes = 32 * 1024;

// The status line and the header of an answer whose body has `length` bytes (nothing: a pushed body, which
// ends when the connection closes).
std::string HeadText(const Response &response, std::optional<std::size_t> length, bool keepAlive) {
  const auto status = static_cast<unsigned>(response.status);
  std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
  head += std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
  head += "\r\n";
  for (const auto &[key, value] : response.headers) {
    const CaseInsensitiveLess less;
    const auto same = [&less](const std::string &a, const char *b) { return !less(a, b) && !less(b, a); };
    // The server decides these three itself. A handler's own would contradict the lines added
    // below, and the client could misread where the body ends.
    if (same(key, "Content-Length") || same(key, "Connection") || same(key, "Transfer-Encoding")) continue;
    head += key + ": " + value + "\r\n";
  }
  if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
  head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

// A pushed body's bytes on their way from the service's threads to the connection's.
class PushQueue final : public PushSink {
 public:
  PushQueue(std::size_t limit, std::function<void()> wake) : limit_(limit), wake_(std::move(wake)) {}

  // False tells the service to stop: the client is lost or the body has ended. wake_ runs with the
  // mutex held, so it must not call back into the queue directly; the one StartPush gives merely
  // posts.
  bool Send(std::string bytes) override {
    std::lock_guard lock(mutex_);
    if (gone_ || ended_) return false;
    // With a limit of 100 and 80 bytes waiting, a Send of 30 is refused whole and gone_ is set;
    // Take then answers false and the connection closes.
    if (queued_.size() + bytes.size() > limit_) {
      gone_ = true;  // too far behind: the connection lets it go
    } else {
      queued_ += bytes;
    }
    wake_();
    return !gone_;
  }
  void End() override {
    std::lock_guard lock(mutex_);
    ended_ = true;
    wake_();
  }

  // The connection's side. False: the client is to be let go.
  bool Take(std::string &out, bool &ended) {
    std::lock_guard lock(mutex_);
    if (gone_) return false;
    out.swap(queued_);
    queued_.clear();
    // The end may come along with bytes: the caller writes them first and acts on the end at its
    // next Take, when the queue is empty.
    ended = ended_;
    return true;
  }
  void Lose() {
    std::lock_guard lock(mutex_);
    gone_ = true;
  }

 private:
  const std::size_t limit_;
  const std::function<void()> wake_;
  std::mutex mutex_;
  std::string queued_;
  bool gone_ = false;
  bool ended_ = false;
};

// A process may hold more connections than the usual soft limit of 1024 files allows.
void RaiseFileLimit(std::size_t connections) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // For 4000 connections 4256 files are wanted; under a hard limit of 4096 the soft one is raised
  // to 4096. If setrlimit fails, the limit stays as it was and the server starts all the same.
  const rlim_t want = static_cast<rlim_t>(connections) + 256;
  if (limit.rlim_cur >= want) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

std::optional<std::string> CanonicalAddress(const std::string &text) {
  // A zone ("fe80::1%eth0") names a link of the host that heard it, not a client: asio would keep a
  // numeric zone it made up, so the same client could be counted under several names.
  if (text.find('%') != std::string::npos) return std::nullopt;
  beast::error_code error;
  const auto address = net::ip::make_address(text, error);
  if (error) return std::nullopt;
  return address.to_string();
}

// The server's state, shared by its connections.
class ServerCore {
 public:
  explicit ServerCore(ServerOptions options) : options_(std::move(options)) {}
  ~ServerCore() { Stop(); }
  ServerCore(const ServerCore &) = delete;
  ServerCore &operator=(const ServerCore &) = delete;

  int Bind(const std::string &host, int port);
  void Run();
  void Stop();

  ServerOptions options_;
  Router router_;

  // What the clients hold at this moment: connections in all and per address, requests per session.
  std::mutex countsMutex_;
  // Raised by Admit and lowered by Leave from the Connection's destructor. The counts and their
  // mutex are declared before io_, as destroying io_ destroys the handlers still waiting, and with
  // them connections that call Leave.
  std::size_t connections_ = 0;
  std::map<std::string, std::size_t> byAddress_;
  std::map<std::string, std::size_t> bySession_;

  std::optional<net::ssl::context> tls_;
  net::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  net::steady_timer acceptPause_{io_};
  std::atomic<bool> stopped_{false};
  std::unique_ptr<net::thread_pool> pool_;

  bool Admit(const std::string &address);
  void Leave(const std::string &address);
  bool EnterSession(const std::string &key);
  void LeaveSession(const std::string &key);
  void Accept();
};

// One client's connection: reads a request within the deadline, has it answered on the pool, writes the
// answer chunk by chunk, and reads the next one while the client keeps the connection.
template <typename Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  template <typename... Arguments>
  Connection(ServerCore &server, std::string address, int port, Arguments &&...arguments)
      : server_(server),
        stream_(std::forward<Arguments>(arguments)...),
        address_(std::move(address)),
        port_(port) {}
  ~Connection() { server_.Leave(address_); }

  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  void Begin() {
    if constexpr (kTls) {
      // A client that never finishes the handshake is cut off by this deadline. On an error
      // nothing more is done: the last shared pointer goes with the handler, and the connection
      // with it.
      Tcp().expires_after(server_.options_.limits.headDeadline);
      stream_.async_handshake(net::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                if (!error) self->ReadRequest();
                              });
    } else {
      ReadRequest();
    }
  }

 private:
  beast::tcp_stream &Tcp() { return beast::get_lowest_layer(stream_); }
  const Limits &limits() const { return server_.options_.limits; }

  void ReadRequest() {
    // A parser takes one message, so each request gets a new one; buffer_ is kept, since it may
    // already hold the start of the next request. The deadline below spans the whole read,
    // including the body and the wait on an idle connection.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().headerBytes));
    parser_->body_limit(limits().bodyBytes);
    Tcp().expires_after(limits().headDeadline);
    bhttp::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code error, std::size_t) { self->OnRead(error); });
  }

  void OnRead(beast::error_code error) {
    if (error == bhttp::error::header_limit) return Refuse(RequestLineTooLong() ? 414 : 431);
    if (error == bhttp::error::body_limit) return Refuse(413);
    if (error == beast::error::timeout) return Refuse(408);
    if (error == bhttp::error::end_of_stream || error == net::error::eof ||
        error == net::error::operation_aborted)
      return Close();
    if (error) return Refuse(400);
    Tcp().expires_never();
    auto &message = parser_->get();
    if (static_cast<std::size_t>(std::distance(message.begin(), message.end())) > limits().headerFields)
      return Refuse(431);

    if (message.target().size() > limits().targetBytes) return Refuse(414);
    request_ = std::make_unique<Request>();
    Request &request = *request_;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.body = std::move(message.body());
    request.remote_addr = address_;
    request.remote_port = port_;
    request.secure = kTls;
    for (const auto &field : message)
      request.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    keepAlive_ = message.keep_alive();
    // message lives inside the parser and must not be used after this; what the request needs has
    // been copied or moved out.
    parser_.reset();
    if (!FromProxy(request)) return Refuse(400);
    ParseTargetAndForm(request);

    const std::string cookie = limits().sessionCookie.empty()
                                   ? std::string()
                                   : CookieOf(request.get_header_value("Cookie"), limits().sessionCookie);
    session_ = cookie;
    if (!session_.empty() && !server_.EnterSession(session_)) {
      // No place was taken, so no key may be left for LeaveSession to give back. keepAlive_ stays
      // as the client asked, so it can try again on the same connection.
      session_.clear();
      Response busy;
      busy.status = 429;
      busy.set_header("Retry-After", "1");
      busy.set_content("{\"error\":\"pedidos demais ao mesmo tempo\"}", "application/json; charset=utf-8");
      return Answer(std::move(busy));
    }
    // Handlers may block, so Dispatch runs on the pool and the answer is posted back to the
    // connection's thread. The next read waits for Done, so one request at a time uses request_
    // and response_. The session's place is given back before the answer is written: a long
    // download does not count against requestsPerSession.
    net::post(*server_.pool_, [self = this->shared_from_this()] {
      auto response = std::make_unique<Response>();
      self->server_.router_.Dispatch(*self->request_, *response);
      net::post(self->Tcp().get_executor(), [self, response = std::move(response)]() mutable {
        self->server_.LeaveSession(self->session_);
        self->session_.clear();
        self->Answer(std::move(*response));
      });
    });
  }

  // Whether a head over the limit is so because of its request line alone: the parser has not taken it, and
  // it is longer than a target may be.
  bool RequestLineTooLong() const {
    // While the parser has no target, the length of the first line decides. With a target limit of
    // 4096, 9000 bytes without a line end give 414, while a short line followed by huge headers
    // gives 431.
    if (!parser_->get().target().empty()) return false;
    const auto data = buffer_.data();
    const std::string_view seen(static_cast<const char *>(data.data()), data.size());
    const auto end = seen.find("\r\n");
    return (end == std::string_view::npos ? seen.size() : end) > limits().targetBytes;
  }

  // The proxy in front names the client; nobody else may. False: the proxy named no address.
  bool FromProxy(Request &request) {
    const bool proxied = !server_.options_.trustedProxy.empty() && address_ == server_.options_.trustedProxy;
    if (proxied && request.has_header("X-Forwarded-For")) {
      std::string client = request.get_header_value("X-Forwarded-For");
      // By convention a proxy adds the address it saw at the end of the list, so the last entry is
      // the one this proxy wrote: "a, b" gives b. What stands before it was already in the
      // request.
      if (const auto comma = client.find_last_of(','); comma != std::string::npos)
        client = client.substr(comma + 1);
      const auto parsed = CanonicalAddress(TrimSpace(client));
      if (!parsed) return false;
      // Changes what handlers see; the limit per address goes on counting address_, the peer of
      // the connection. The header is read as an address without a port, hence 0 below.
      request.remote_addr = *parsed;
      request.remote_port = 0;
    }
    if (proxied && request.get_header_value("X-Forwarded-Proto") == "https") request.secure = true;
    // Removed whoever sent them, so that handlers cannot take a client's own claim for the proxy's
    // word.
    request.headers.erase("X-Forwarded-For");
    request.headers.erase("X-Forwarded-Proto");
    return true;
  }

  // An answer to a request that could not be read whole: the connection closes after it.
  void Refuse(int status) {
    // The rest of the request may still be in the stream, so a next one could not be found there.
    // The router is not involved: the error handler does not see these answers, and their body is
    // empty.
    keepAlive_ = false;
    Response response;
    response.status = status;
    if (request_ == nullptr) request_ = std::make_unique<Request>();
    Answer(std::move(response));
  }

  void Answer(Response response) {
    response_ = std::move(response);
    const bool head = request_ && request_->method == "HEAD";
    if (response_.push && !head) return StartPush();
    response_.push = nullptr;  // HEAD: the head alone
    const std::size_t length = response_.provider ? response_.content_length : response_.body.size();
    sent_ = 0;
    // HEAD announces the length of the full body, yet nothing is to follow. A body held in memory
    // joins the head in out_, so toSend_ is above zero for provider bodies alone, and sent_ counts
    // without the head.
    toSend_ = head ? 0 : length;
    out_ = HeadText(response_, length, keepAlive_);
    if (!head && !response_.provider) {
      out_ += response_.body;
      toSend_ = 0;
    }
    response_.body.clear();
    Write();
  }

  // Writes out_, then the provider's next chunk, until the body is sent. Each write must be taken by the
  // client within the write timeout: a slow link keeps its download, a reader that stopped is let go.
  void Write() {
    Tcp().expires_after(limits().writeTimeout);
    net::async_write(stream_, net::buffer(out_),
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       if (error) return self->Close();
                       self->Tcp().expires_never();
                       if (self->sent_ < self->toSend_) return self->NextChunk();
                       self->Done();
                     });
  }

  void NextChunk() {
    net::post(*server_.pool_, [self = this->shared_from_this()] {
      self->out_.clear();
      DataSink sink{[self](const char *data, std::size_t size) {
        self->out_.append(data, size);
        return true;
      }};
      const std::size_t want = std::min(kChunkBytes, self->toSend_ - self->sent_);
      bool good = false;
      try {
        good = self->response_.provider(self->sent_, want, sink);
      } catch (...) {
        good = false;
      }
      // The Content-Length already sent may not be exceeded, so a surplus is cut. Fewer bytes than
      // asked are fine, as the next call starts at the new sent_: 1000 of 32768 move it on by
      // 1000. None at all counts as failure, or the same call would be repeated for ever.
      if (self->out_.size() > want) self->out_.resize(want);
      good = good && !self->out_.empty();
      net::post(self->Tcp().get_executor(), [self, good] {
        if (!good) return self->Close();  // the body cannot be had: the client sees it cut short
        self->sent_ += self->out_.size();
        self->Write();
      });
    });
  }

  // A pushed body: the head, then whatever the service sends, each write taken within the write timeout. A
  // read stays pending all along, so that a client that goes away is seen at once.
  void StartPush() {
    keepAlive_ = false;
    out_ = HeadText(response_, std::nullopt, false);
    // The connection owns the queue and the queue owns this callback, so a shared pointer here
    // would keep both alive for ever. Once the connection is gone, a wake does nothing. Posting
    // moves the work to the connection's thread, whichever thread called Send.
    std::weak_ptr<Connection> weak = this->shared_from_this();
    auto executor = Tcp().get_executor();
    push_ = std::make_shared<PushQueue>(limits().pushBytes, [weak, executor] {
      net::post(executor, [weak] {
        if (auto self = weak.lock()) self->PushNext();
      });
    });
    pushWriting_ = true;
    Tcp().expires_after(limits().writeTimeout);
    net::async_write(stream_, net::buffer(out_),
                     [self = this->shared_from_this(), start = std::move(response_.push)](
                         beast::error_code error, std::size_t) mutable {
                       self->pushWriting_ = false;
                       if (error) return self->Close();
                       self->Tcp().expires_never();
                       self->WatchClient();
                       // start is service code that may block or throw, so it runs on the pool,
                       // after the head is out. If it throws, End lets the bytes already queued go
                       // out before the connection closes.
                       net::post(*self->server_.pool_, [sink = self->push_, start = std::move(start)] {
                         try {
                           start(sink);
                         } catch (...) {
                           sink->End();
                         }
                       });
                       self->PushNext();
                     });
    // start was moved into the handler above, so clearing the response here does not lose it.
    response_ = Response{};
  }

  void PushNext() {
    // One write at a time, since out_ must stay untouched until it completes. Wakes that come
    // meanwhile return here; their bytes gather in the queue, and the PushNext after the write
    // takes them in one piece.
    if (pushWriting_ || !push_) return;
    bool ended = false;
    std::string next;
    if (!push_->Take(next, ended)) return Close();
    // An empty queue is not the end of the body: without End the connection waits for the next
    // wake.
    if (next.empty()) {
      if (ended) Close();
      return;
    }
    out_ = std::move(next);
    pushWriting_ = true;
    Tcp().expires_after(limits().writeTimeout);
    net::async_write(stream_, net::buffer(out_),
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       self->pushWriting_ = false;
                       if (error) return self->Close();
                       self->Tcp().expires_never();
                       self->PushNext();
                     });
  }

  void WatchClient() {
    stream_.async_read_some(net::buffer(watch_),
                            [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                              if (error) return self->Close();
                              self->WatchClient();  // what a client says to a pushed body is dropped
                            });
  }

  void Done() {
    response_ = Response{};
    request_.reset();
    out_.clear();
    // clear keeps the capacity, which an idle connection would hold until its next answer.
    out_.shrink_to_fit();
    buffer_.shrink_to_fit();  // a large head before does not stay with an idle connection
    if (!keepAlive_ || server_.stopped_) return Close();
    ReadRequest();
  }

  void Close() {
    if (push_) push_->Lose();  // the service's next Send says the client is gone
    // Close may run more than once: closing the socket ends pending operations with an error, and
    // their handlers come here again. Errors are ignored because the socket may be closed already.
    beast::error_code ignored;
    Tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
    Tcp().close();
  }

  ServerCore &server_;
  Stream stream_;
  std::string address_;
  int port_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::unique_ptr<Request> request_;
  Response response_;
  std::string session_;
  bool keepAlive_ = false;
  std::string out_;
  std::size_t sent_ = 0;
  std::size_t toSend_ = 0;
  std::shared_ptr<PushQueue> push_;
  bool pushWriting_ = false;
  char watch_[256] = {};
};

bool ServerCore::Admit(const std::string &address) {
  std::lock_guard lock(countsMutex_);
  // The proxy brings many clients from one address, so the limit per address does not hold for it;
  // the limit on connections in all still does. A refused connection is not counted and must not
  // be given to Leave.
  const bool proxy = !options_.trustedProxy.empty() && address == options_.trustedProxy;
  if (connections_ >= options_.limits.connections) return false;
  if (!proxy && byAddress_[address] >= options_.limits.connectionsPerAddress) return false;
  ++connections_;
  ++byAddress_[address];
  return true;
}

void ServerCore::Leave(const std::string &address) {
  std::lock_guard lock(countsMutex_);
  --connections_;
  if (--byAddress_[address] == 0) byAddress_.erase(address);
}

bool ServerCore::EnterSession(const std::string &key) {
  std::lock_guard lock(countsMutex_);
  auto &count = bySession_[key];
  // With a limit of 4, the fourth request at the same time finds a count of 3 and enters, the
  // fifth is refused. Each true needs one LeaveSession.
  if (count >= options_.limits.requestsPerSession) return false;
  ++count;
  return true;
}

void ServerCore::LeaveSession(const std::string &key) {
  if (key.empty()) return;
  std::lock_guard lock(countsMutex_);
  if (--bySession_[key] == 0) bySession_.erase(key);
}

int ServerCore::Bind(const std::string &host, int port) {
  if (!options_.tlsCertificateFile.empty() || !options_.tlsKeyFile.empty()) {
    if (options_.tlsCertificateFile.empty() || options_.tlsKeyFile.empty())
      throw std::runtime_error("o TLS precisa de um certificado e de uma chave");
    tls_.emplace(net::ssl::context::tls_server);
    tls_->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                      net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                      net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    beast::error_code error;
    tls_->use_certificate_chain_file(options_.tlsCertificateFile, error);
    if (error)
      throw std::runtime_error("o certificado TLS " + options_.tlsCertificateFile + " não pode ser usado");
    tls_->use_private_key_file(options_.tlsKeyFile, net::ssl::context::pem, error);
    if (error) throw std::runtime_error("a chave TLS " + options_.tlsKeyFile + " não pode ser usada");
    if (SSL_CTX_check_private_key(tls_->native_handle()) != 1)
      throw std::runtime_error("a chave TLS " + options_.tlsKeyFile + " não é a do certificado");
  }
  if (!options_.trustedProxy.empty()) {
    const auto proxy = CanonicalAddress(options_.trustedProxy);
    if (!proxy) throw std::runtime_error("o proxy " + options_.trustedProxy + " não é um endereço IP");
    // Kept in the form to_string gives, because Admit and FromProxy compare it as text with the
    // peer's address.
    options_.trustedProxy = *proxy;
  }
  RaiseFileLimit(options_.limits.connections);
  const std::string where = host + ":" + std::to_string(port);
  beast::error_code error;
  tcp::resolver resolver(io_);
  const auto found = resolver.resolve(host, std::to_string(port),
                                      tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error || found.empty()) throw std::runtime_error("não é possível escutar em " + where);
  const tcp::endpoint endpoint = found.begin()->endpoint();
  acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(net::socket_base::max_listen_connections, error);
  if (error) {
    acceptor_.close(error);
    throw std::runtime_error("não é possível escutar em " + where);
  }
  pool_ = std::make_unique<net::thread_pool>(std::max<std::size_t>(1, options_.limits.handlerThreads));
  // Read back from the socket, because port 0 lets the system pick a free one.
  return acceptor_.local_endpoint().port();
}

void ServerCore::Accept() {
  acceptor_.async_accept(io_, [this](beast::error_code error, tcp::socket socket) {
    if (stopped_ || !acceptor_.is_open()) return;
    if (error) {
      // Out of files or memory for a moment: try again shortly rather than spin.
      acceptPause_.expires_after(std::chrono::milliseconds(50));
      acceptPause_.async_wait([this](beast::error_code) { Accept(); });
      return;
    }
    beast::error_code ignored;
    const auto peer = socket.remote_endpoint(ignored);
    auto peerAddress = peer.address();
    // On an IPv6 socket an IPv4 client shows up as an IPv6 address with ::ffff: in front. Turned
    // back into IPv4, it is counted, and compared with the proxy, under its usual name.
    if (peerAddress.is_v6() && peerAddress.to_v6().is_v4_mapped())
      peerAddress = net::ip::make_address_v4(net::ip::v4_mapped, peerAddress.to_v6());
    const std::string address = peerAddress.to_string();
    // If remote_endpoint failed, the client is already gone; that test comes first so that Admit
    // counts nothing for it. Past this point the Connection holds the place and gives it back when
    // destroyed.
    if (ignored || !Admit(address)) {
      socket.close(ignored);  // over the limits: the connection is closed at once
      return Accept();
    }
    socket.set_option(tcp::no_delay(true), ignored);  // small answers leave at once
    if (tls_) {
      auto connection = std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(
          *this, address, peer.port(), std::move(socket), *tls_);
      connection->Begin();
    } else {
      auto connection =
          std::make_shared<Connection<beast::tcp_stream>>(*this, address, peer.port(), std::move(socket));
      connection->Begin();
    }
    Accept();
  });
}

void ServerCore::Run() {
  // Returns at once if Bind failed or Stop came first; otherwise io_.run blocks this thread until
  // Stop.
  if (!acceptor_.is_open() || stopped_) return;
  Accept();
  io_.run();
}

void ServerCore::Stop() {
  // The first call alone goes on, so the Stop in the destructor does nothing after an explicit
  // one.
  if (stopped_.exchange(true)) return;
  net::post(io_, [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
    acceptPause_.cancel();
  });
  io_.stop();
  // Waits for handlers already running, so a slow one delays the return. What they post back is
  // not run, since io_ is stopped.
  if (pool_) pool_->join();
}

class Server::Impl : public ServerCore {
 public:
  using ServerCore::ServerCore;
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here, where Impl is complete: unique_ptr needs that to destroy it.
Server::~Server() = default;

void Server::Get(const std::string &pattern, Handler handler) {
  impl_->router_.Add("GET", pattern, std::move(handler));
}
void Server::Post(const std::string &pattern, Handler handler) {
  impl_->router_.Add("POST", pattern, std::move(handler));
}
void Server::set_pre_routing_handler(PreRoutingHandler handler) {
  impl_->router_.SetPreRouting(std::move(handler));
}
void Server::set_exception_handler(ExceptionHandler handler) {
  impl_->router_.SetException(std::move(handler));
}
void Server::set_error_handler(ErrorHandler handler) {
  impl_->router_.SetError(std::move(handler));
}
void Server::set_payload_max_length(std::size_t bytes) {
  impl_->options_.limits.bodyBytes = bytes;
}
void Server::set_session_cookie(const std::string &name) {
  impl_->options_.limits.sessionCookie = name;
}
int Server::Bind(const std::string &host, int port) {
  return impl_->Bind(host, port);
}
void Server::Run() {
  impl_->Run();
}
void Server::Stop() {
  impl_->Stop();
}

}  // namespace web::http
