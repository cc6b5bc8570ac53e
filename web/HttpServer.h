// The service's HTTP transport: requests and answers as the route handlers see them, and the server that
// reads them from the network with every client bounded (a deadline for a request's head and body, limits on
// header bytes and fields, on connections in all and per address, on concurrent requests per session), runs
// the handlers on a small pool of threads, and streams bodies from a provider to slow readers without letting
// a reader that stopped hold the connection; a pushed body (server-sent events) goes out as the service
// sends it, without a handler thread waiting on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>

namespace web::http {

struct CaseInsensitiveLess {
  bool operator()(const std::string &a, const std::string &b) const;
};

using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;
using Params = std::multimap<std::string, std::string>;

struct Request {
  std::string method;       // "GET", "HEAD", "POST", ...
  std::string target;       // as sent: path and query
  std::string path;         // the target's path, percent-decoded
  std::string body;         // at most the server's body limit
  std::string remote_addr;  // the client's address (the proxy's X-Forwarded-For when it sent one)
  int remote_port = 0;
  bool secure = false;  // the client reached the service over TLS (its own, or the proxy's)
  Headers headers;
  Params params;        // the query's and, for a form post, the body's fields, decoded
  std::smatch matches;  // the route's pattern against path

  bool has_header(const std::string &key) const;
  std::string get_header_value(const std::string &key, const char *otherwise = "", std::size_t id = 0) const;
  bool has_param(const std::string &key) const;
  std::string get_param_value(const std::string &key, std::size_t id = 0) const;
};

// Where a provider writes the body's next bytes. write returns false when the client is gone.
struct DataSink {
  std::function<bool(const char *data, std::size_t size)> write;
};

// Gives the body's bytes from `offset` on, at most `length` of them, by one or more writes to the sink.
// Returns false to close the connection (the bytes cannot be had).
using ContentProvider = std::function<bool(std::size_t offset, std::size_t length, DataSink &sink)>;

// Where the service pushes a body of no known end (server-sent events), from any thread.
class PushSink {
 public:
  virtual ~PushSink() = default;
  // Queues bytes for the client without waiting for it. False once the client is gone or was let go (it
  // fell behind by more than Limits::pushBytes, or took nothing within the write timeout): stop then.
  virtual bool Send(std::string bytes) = 0;
  // Ends the body: the connection closes once what is queued has gone.
  virtual void End() = 0;
};
// Called once, on a handler thread, when the head has gone out: keep the sink and send to it.
using PushStart = std::function<void(std::shared_ptr<PushSink>)>;

struct Response {
  int status = -1;  // unset: 200 when a route answered, 404 when none did
  Headers headers;
  std::string body;
  // A streamed body: content_length bytes from the provider, in place of body.
  ContentProvider provider;
  std::size_t content_length = 0;
  // A pushed body, in place of body and provider: the connection closes after it.
  PushStart push;

  bool has_header(const std::string &key) const;
  std::string get_header_value(const std::string &key, const char *otherwise = "", std::size_t id = 0) const;
  // Replaces every earlier value of the key, except for Set-Cookie, which may come several times.
  void set_header(const std::string &key, const std::string &value);
  void set_content(const std::string &content, const std::string &contentType);
  void set_content(const char *data, std::size_t size, const std::string &contentType);
  void set_content_provider(std::size_t length, const std::string &contentType, ContentProvider provider);
  void set_push(const std::string &contentType, PushStart start);
};

using Handler = std::function<void(const Request &, Response &)>;
enum class HandlerResponse { Handled, Unhandled };
using PreRoutingHandler = std::function<HandlerResponse(const Request &, Response &)>;
using ExceptionHandler = std::function<void(const Request &, Response &, std::exception_ptr)>;
using ErrorHandler = std::function<void(const Request &, Response &)>;

// What any one client may take of the server.
struct Limits {
  std::chrono::milliseconds headDeadline{10'000};  // from a request's first byte to the end of its body
  std::chrono::milliseconds idleTimeout{15'000};   // a kept-alive connection waiting for its next request
  std::chrono::milliseconds writeTimeout{30'000};  // for each chunk of an answer to be taken by the client
  std::size_t pushBytes = 256 * 1024;              // of a pushed body, waiting for the client to take them
  std::size_t headerBytes = 16 * 1024;             // request line and header fields together
  std::size_t targetBytes = 8 * 1024;              // the request line's path and query
  std::size_t headerFields = 100;
  std::size_t bodyBytes = 16 * 1024;
  std::size_t connections = 1000;  // in all
  std::size_t connectionsPerAddress = 256;
  // Requests at once that carry one value of the session cookie (those without one are bounded by the
  // connections per address). Below handlerThreads, so that one session never holds every handler thread.
  std::size_t requestsPerSession = 8;
  std::string sessionCookie;  // the cookie that names a session; empty: none is bounded
  std::size_t handlerThreads = 16;
};

struct ServerOptions {
  Limits limits;
  // Both set: the server speaks TLS (PEM files).
  std::string tlsCertificateFile;
  std::string tlsKeyFile;
  // The TLS proxy in front of a server without TLS of its own: only a request from this address may name the
  // client by X-Forwarded-For (and say it came by TLS by X-Forwarded-Proto), and it is not held to the
  // per-address limits, as every client reaches the server through it.
  std::string trustedProxy;
};

// The value of the cookie `name` in a Cookie header, or "".
std::string CookieOf(const std::string &header, const std::string &name);

// An IP address as the server writes a client's: "::1" for "0:0::1". Nothing for what is not one.
std::optional<std::string> CanonicalAddress(const std::string &text);

class Server {
 public:
  using HandlerResponse = http::HandlerResponse;

  explicit Server(ServerOptions options = {});
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Routes are tried in the order given; the pattern must match the whole path. A GET route answers HEAD too,
  // without its body.
  void Get(const std::string &pattern, Handler handler);
  void Post(const std::string &pattern, Handler handler);
  // Runs before routing; Handled answers with the response as it is.
  void set_pre_routing_handler(PreRoutingHandler handler);
  // A handler that throws: the response is this handler's.
  void set_exception_handler(ExceptionHandler handler);
  // Every answer of status 400 or more passes through it before it is sent.
  void set_error_handler(ErrorHandler handler);
  void set_payload_max_length(std::size_t bytes);
  void set_session_cookie(const std::string &name);

  // Binds the address (port 0: a free one) and returns the port. Throws std::runtime_error when it cannot,
  // or when the TLS files cannot be used.
  int Bind(const std::string &host, int port);
  // Serves until Stop.
  void Run();
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web::http
