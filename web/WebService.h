// gravacoes-web's HTTP service over a catalogue: the page, the search and one call as JSON, the peaks of a
// recording, and its audio by catalogue id with byte ranges.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "catalogue/Audit.h"
#include "catalogue/Catalogue.h"
#include "web/Access.h"
#include "web/HttpServer.h"
#include "web/LiveLines.h"
#include "web/Storage.h"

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
  // Attempts of one user from one address before each further one waits loginFirstWait, four times longer
  // each time, at most loginLongestWait.
  int loginFailureLimit = 5;
  std::chrono::seconds loginFirstWait{30};
  std::chrono::seconds loginLongestWait{std::chrono::minutes(15)};
  std::function<void(std::chrono::milliseconds)> sleep;  // default: sleeps
  std::function<void(const std::string &)> accessLog;    // who played or downloaded which call
  std::function<void(const std::string &)> errorLog;     // what went wrong inside (never sent to clients)
  std::function<std::int64_t()> wallClockMs;  // for the access log's time; default: the system clock
  http::ServerOptions server;                 // the limits on every client, TLS, the proxy in front
  // Set: every play and download is an entry of this trail (the chained audit in the catalogue's store).
  std::shared_ptr<catalogue::AuditTrail> audit;
  // A play is one entry while its requests come within this time of each other.
  std::chrono::milliseconds auditQuiet{std::chrono::minutes(1)};
  // The name of this service in the audit's entries (the recorder's id).
  std::string serviceName;
  // Set: each request takes a connection of its own from up to catalogueConnections (in place of one
  // catalogue shared by every request).
  std::function<std::unique_ptr<catalogue::Catalogue>()> openCatalogue;
  std::size_t catalogueConnections = 8;
  // The secret the recorders of one catalogue share: with it, this service fetches the audio and peaks of
  // another recorder's calls for its own page, and answers such requests of the others. Empty: none.
  std::string relaySecret;
  // The space of the recordings' file system for the storage panel: the real one unless a test gives its
  // own. The panel's figures are counted again at most every storageMaxAge.
  std::function<std::optional<DiskSpace>()> diskSpace;
  std::chrono::milliseconds storageMaxAge{std::chrono::seconds(30)};
  // Set: the panel of this recorder's live lines, /linhas, fed from them (web/LivePanel.h).
  std::shared_ptr<const LiveLines> liveLines;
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
  // Every request uses this catalogue, one at a time, unless options.openCatalogue is set.
  WebService(catalogue::Catalogue &catalogue, WebOptions options);
  // Connections of options.openCatalogue only.
  explicit WebService(WebOptions options);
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
