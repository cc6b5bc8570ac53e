// gravacoes-web's HTTP service over a catalogue: the page, the search and one call as JSON, the peaks of a
// recording, and its audio by catalogue id with byte ranges.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "catalogue/Catalogue.h"
#include "web/Access.h"
#include "web/HttpServer.h"

namespace web {

struct WebOptions {
  std::filesystem::path recordingsFolder;
  // The recorder whose files are in recordingsFolder. Rows of other recorders (one shared catalogue) are
  // played from the service that recorder registered. Empty: every row's file is in recordingsFolder.
  std::string localRecorderId;
  std::filesystem::path peaksCacheFolder;  // empty: peaks are kept in memory only
  int peakSlices = 2000;
  // Set: every request but the login page's needs a session.
  std::optional<Accounts> accounts;
  std::chrono::milliseconds failedLoginDelay{1000};
  int loginFailureLimit = 5;
  std::chrono::seconds loginBrakeWindow{std::chrono::minutes(15)};
  std::function<void(std::chrono::milliseconds)> sleep;  // default: sleeps
  std::function<void(const std::string &)> accessLog;    // who played or downloaded which call
  std::function<void(const std::string &)> errorLog;     // what went wrong inside (never sent to clients)
  std::function<std::int64_t()> wallClockMs;  // for the access log's time; default: the system clock
  http::ServerOptions server;                 // the limits on every client, TLS, the proxy in front
};

// A byte range of a Range header against a file of `size` bytes.
struct ByteRange {
  enum class Kind { Whole, Partial, Unsatisfiable } kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
// "bytes=a-b", "bytes=a-" and "bytes=-n". A header that is absent, not of bytes, or asks for several ranges
// is answered with the whole file.
ByteRange ParseRange(const std::string &header, std::uint64_t size);

class WebService {
 public:
  WebService(catalogue::Catalogue &catalogue, WebOptions options);
  ~WebService();
  WebService(const WebService &) = delete;
  WebService &operator=(const WebService &) = delete;

  // Binds the address (port 0: a free one) and returns the port. Throws std::runtime_error when it cannot.
  int Bind(const std::string &host, int port);
  // Serves until Stop; Start serves on a thread of its own.
  void Run();
  void Start();
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
