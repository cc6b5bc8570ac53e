/*
 * Answers the HTTP requests for recorded calls, live lines, audit entries, storage figures and
 * logins. A request passes Gate first, which refuses or redirects it or lets it through to the
 * handler that Routes registered; the handler works out its caller again with CallerOf and checks
 * that caller's lines itself. Records come from a pool of catalogue connections, and their bytes
 * either from the recordings folder or, when another recorder holds them, through a signed relay
 * to that recorder's service. Plays and listenings are gathered in a ledger that a background
 * thread sweeps into the audit. On shutdown the server stops before the live panel and the ledger
 * is closed last, so no handler is left to open a play after it.
 */
#include "web/WebService.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "web/Audit.h"
#include "web/CataloguePool.h"
#include "web/HttpRouter.h"
#include "web/HttpServer.h"
#include "web/LivePanel.h"
#include "web/PageFiles.h"
#include "web/Peaks.h"
#include "web/Query.h"
#include "web/Relay.h"
#include "web/RemoteLines.h"

namespace web {

namespace {

constexpr const char *kCookie = "gravacoes_sessao";
// Longer names or passwords are refused in Login before the brake or the password hash sees them.
constexpr std::size_t kLongestLoginField = 256;
constexpr std::size_t kLongestHoldReason = 500;

// Takes plain digits only: a sign, a space or an empty text gives nothing. The limit of 19 digits
// rules out overflow, since 9999999999999999999 still fits in 64 unsigned bits while some numbers
// of 20 digits do not. The result may exceed INT64_MAX, so a caller that needs a signed number
// must check that itself.
std::optional<std::uint64_t> ParseUnsigned(const std::string &text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::string Trim(const std::string &text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Quotes and escapes the text as a JSON string. Bytes that are not valid UTF-8 become replacement
// characters; with the library's default, strict handling they would throw and fail the whole
// answer.
std::string JsonText(const std::string &text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonError(const std::string &message) {
  return "{\"error\":" + JsonText(message) + "}";
}

std::string CookieValue(const http::Request &request, const std::string &name) {
  return http::CookieOf(request.get_header_value("Cookie"), name);
}

// The host part of a Host header: "127.0.0.1:8080" -> "127.0.0.1", "[::1]:8080" -> "[::1]".
std::string HostOf(const std::string &header) {
  // An IPv6 address has colons of its own, so the port can't be found by the first colon: the host
  // ends at the bracket. Without a closing bracket the header is returned as it came.
  if (!header.empty() && header.front() == '[') {
    const auto close = header.find(']');
    return close == std::string::npos ? header : header.substr(0, close + 1);
  }
  const auto colon = header.find(':');
  return colon == std::string::npos ? header : header.substr(0, colon);
}

// A name fit for Content-Disposition: letters, digits, '.', '_' and '-' only.
std::string SafeFileName(const std::string &path) {
  // Only the part after the last slash is kept, so "2024/05/a b.wav" gives "a_b.wav". The
  // replacement goes byte by byte: a letter of two bytes in UTF-8 becomes two underscores.
  const auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char &c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) c = '_';
  }
  return name.empty() ? "gravacao.wav" : name;
}

bool EndsWith(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The division drops the milliseconds: 1500 gives "1970-01-01T00:00:01Z". gmtime_r fills the
// caller's own struct, so threads that log at the same time don't share a buffer.
std::string UtcStamp(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A recorder's web address as the catalogue holds it, used only when it is plainly "http(s)://host[:port]":
// it ends up in links and redirects, and a shared catalogue is written by other machines.
std::string PlainWebAddress(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  std::size_t at = 0;
  if (address.rfind("http://", 0) == 0)
    at = 7;
  else if (address.rfind("https://", 0) == 0)
    at = 8;
  else
    return "";
  if (at == address.size() || address.size() > 255) return "";
  // A slash, '@', '?', quote or space refuses the whole address, so a path, a user name or markup
  // cannot come along with the host.
  for (std::size_t i = at; i < address.size(); ++i) {
    const char c = address[i];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!plain) return "";
  }
  return address;
}

// The host[:port] of an Origin or Referer ("https://gravador.lan:8443/x" -> "gravador.lan:8443").
std::string AuthorityOf(const std::string &url) {
  // A text without "://", such as the Origin "null", gives an empty authority. The result is put
  // in lower case because SameOrigin compares it with a Host header it has put in lower case too.
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  const auto start = scheme + 3;
  const auto end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::transform(authority.begin(), authority.end(), authority.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return authority;
}

// Whether the file's first bytes are those of a sound file the recorder or its archive writes: WAV (RIFF or
// RF64), FLAC or Ogg. Anything else in the folder (the catalogue, its journal) is never served.
bool IsAudioFile(int fd) {
  // The four bytes between "RIFF" and "WAVE" hold a length that varies by file, so they are not
  // compared. A file shorter than 12 bytes is not audio. pread leaves the descriptor's position
  // alone.
  unsigned char head[12] = {};
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  const auto is = [&](std::size_t at, const char *text) { return std::memcmp(head + at, text, 4) == 0; };
  return ((is(0, "RIFF") || is(0, "RF64")) && is(8, "WAVE")) || is(0, "fLaC") || is(0, "OggS");
}

// For callers that hold a path and not yet a descriptor; a file that cannot be opened counts as no
// audio.
bool IsAudioFile(const std::filesystem::path &file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool audio = IsAudioFile(fd);
  ::close(fd);
  return audio;
}

// Closes its descriptor when it goes. It is held through a shared_ptr by the function that sends
// the bytes, so the file stays open until the answer ends; a copy of the struct would close the
// same descriptor twice.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Reads a single byte range against a file of `size` bytes. A header that is malformed, in another
// unit or asks for several ranges is treated as absent, so the whole file is answered; only a
// well-formed range with no byte inside the file is unsatisfiable. With size 1000, "bytes=200-499"
// gives 200 to 499 and "bytes=1000-" is unsatisfiable.
ByteRange ParseRange(const std::string &header, std::uint64_t size) {
  ByteRange whole;
  const std::string value = Trim(header);
  if (value.rfind("bytes=", 0) != 0) return whole;
  const std::string asked = Trim(value.substr(6));
  if (asked.find(',') != std::string::npos) return whole;
  const auto dash = asked.find('-');
  if (dash == std::string::npos) return whole;
  const std::string from = Trim(asked.substr(0, dash));
  const std::string to = Trim(asked.substr(dash + 1));
  ByteRange range;
  range.kind = ByteRange::Kind::Partial;
  // With size 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000" the whole file from 0. The
  // zero tests come first because size - 1 would wrap around for an empty file.
  if (from.empty()) {  // the last n bytes
    const auto count = ParseUnsigned(to);
    if (!count) return whole;
    if (*count == 0 || size == 0) return ByteRange{ByteRange::Kind::Unsatisfiable, 0, 0};
    range.first = *count >= size ? 0 : size - *count;
    range.last = size - 1;
    return range;
  }
  const auto first = ParseUnsigned(from);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!to.empty()) {
    last = ParseUnsigned(to);
    // An end before the start, as in "bytes=500-200", makes the header invalid, not unsatisfiable.
    if (!last || *last < *first) return whole;
  }
  // This also catches an empty file, where any start is past the end, before size - 1 is worked
  // out below.
  if (*first >= size) return ByteRange{ByteRange::Kind::Unsatisfiable, 0, 0};
  range.first = *first;
  // An end past the file is cut to its last byte: with size 1000, "bytes=900-5000" gives 900 to
  // 999.
  range.last = last && *last < size ? *last : size - 1;
  return range;
}

// Holds all the service's state and its two threads: the sweeper, which lives as long as the
// object, and the server thread that Start makes. Handlers may run at the same time, so the state
// written here after construction has a mutex of its own (storageMutex_ for the storage count,
// sweepMutex_ for stopping_).
class WebService::Impl {
 public:
  // The catalogue is dereferenced when options_.openCatalogue is not set, so a null pointer is
  // allowed only together with that function. The initialisers read options_ and not the
  // parameter, which has been moved from.
  Impl(catalogue::Catalogue *catalogue, WebOptions options)
      : options_(std::move(options)),
        pool_(options_.openCatalogue
                  ? std::make_unique<CataloguePool>(options_.openCatalogue, options_.catalogueConnections)
                  : std::make_unique<CataloguePool>(*catalogue)),
        peaks_(options_.peaksCacheFolder, options_.peakSlices),
        brake_(options_.loginFailureLimit, options_.loginFirstWait, options_.loginLongestWait),
        ledger_([this](const catalogue::AuditEntry &entry) { WriteAudit(entry); }, options_.auditQuiet,
                options_.errorLog),
        server_(options_.server) {
    // The root is resolved here, links included, because LocalFile compares it part by part with
    // the resolved path of a file. When it cannot be resolved the folder is used as given.
    std::error_code error;
    root_ = std::filesystem::weakly_canonical(options_.recordingsFolder, error);
    if (error) root_ = options_.recordingsFolder;
    Routes();
    // Started last, when the ledger, the mutex and the condition variable it uses are all built.
    sweeper_ = std::thread([this] { SweepPlays(); });
  }
  ~Impl() {
    Stop();
    {
      // The flag is set under the mutex the sweeper waits with; otherwise the sweeper could test
      // it just before it changes, miss the wake-up and sleep out its full interval.
      std::lock_guard lock(sweepMutex_);
      stopping_ = true;
    }
    sweepWake_.notify_all();
    // The sweeper must have ended before the members it uses are destroyed. The ledger is closed
    // after that, when no sweep can run beside it.
    sweeper_.join();
    ledger_.CloseAll();
  }

  int Bind(const std::string &host, int port) { return server_.Bind(host, port); }
  void Run() { server_.Run(); }
  // The other way to serve is to call Run on the caller's own thread. Stop joins the thread made
  // here.
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  // Runs more than once in normal use: the WebService destructor calls it and so does the Impl
  // destructor, which is why the thread and the panel are tested first. It must not be called from
  // the thread that Start made, which would then join itself.
  void Stop() {
    server_.Stop();
    if (thread_.joinable()) thread_.join();
    if (panel_) panel_->Stop();  // no handler runs any more to start a stream
    // No request is served any more: every open play goes to the audit now.
    ledger_.CloseAll();
  }

 private:
  // Who asks: the session's user with what the account may do, or this machine's user where no login is
  // needed, or a user of another recorder's page whose service relays the request.
  struct Caller {
    // "-" where no login is needed.
    std::string user;
    // Made by Sessions::AuditName from the session's token, or from the client's address where
    // there is no login, so that the token itself is not what the audit gets.
    std::string session;  // the audit's name of the session
    // For a relayed request this is the address of the user's machine as the relaying service
    // signed it, not the address of that service.
    std::string address;
    std::string via;  // the recorder that relayed the request; empty when the client asked here
    Permissions permissions;
  };

  // The ledger's way to the audit; without a configured audit the entries of plays are dropped.
  void WriteAudit(const catalogue::AuditEntry &entry) {
    if (options_.audit) options_.audit->Append(entry);
  }

  // An audit entry of what `caller` does now, through whichever recorder relayed it.
  catalogue::AuditEntry AuditEntryOf(const Caller &caller, std::string action) const {
    // Fills what concerns the caller and the time. The call, line, file and note are left for
    // whoever asked for the entry.
    catalogue::AuditEntry entry;
    entry.atMs = NowMs();
    entry.service = options_.serviceName;
    entry.user = caller.user;
    entry.address = caller.address;
    entry.session = caller.session;
    entry.action = std::move(action);
    entry.via = caller.via;
    return entry;
  }

  void SweepPlays() {
    // Half the quiet time, held between 10 ms and 1 s: a quiet time of 400 ms gives a sweep every
    // 200 ms, and one of 30 s gives a sweep every second.
    const auto every = std::clamp<std::chrono::milliseconds>(
        options_.auditQuiet / 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    std::unique_lock lock(sweepMutex_);
    while (!stopping_) {
      sweepWake_.wait_for(lock, every, [this] { return stopping_; });
      // The mutex is free during the sweep, so the destructor can set stopping_ without waiting
      // for audit entries to be written. The loop tests the flag again under the lock, so a stop
      // that arrives meanwhile is seen before the next wait.
      lock.unlock();
      ledger_.Sweep();
      lock.lock();
    }
  }

  // Works out who asks in one of three ways, tried in this order: a relay signature, no accounts
  // at all, the session's cookie. The mere presence of the signature header settles the first: a
  // request whose signature does not hold is refused and its cookie is not looked at.
  std::optional<Caller> CallerOf(const http::Request &request) {
    if (request.has_header(kRelaySignatureHeader)) {
      const RelayedCaller relayed{
          request.get_header_value(kRelayUserHeader), request.get_header_value(kRelaySessionHeader),
          request.get_header_value(kRelayAddressHeader), request.get_header_value(kRelayViaHeader)};
      const std::int64_t now = NowMs() / 1000;
      // The target, the Range, the time and the four fields of the caller all go into the check,
      // so a signature made for one request doesn't serve for another path, range or user.
      if (!RelaySignatureHolds(options_.relaySecret, request.get_header_value(kRelaySignatureHeader),
                               request.get_header_value(kRelayTimeHeader), request.target,
                               request.get_header_value("Range"), relayed, now))
        return std::nullopt;
      // The relaying service checked the user's lines before it asked.
      return Caller{relayed.user, relayed.session, relayed.address, relayed.via, Permissions::Everything()};
    }
    if (!LoginRequired())
      return Caller{"-", Sessions::AuditName("address:" + request.remote_addr), request.remote_addr, "",
                    Permissions::Everything()};
    const std::string token = CookieValue(request, kCookie);
    const auto user = sessions_.UserOf(token);
    if (!user) return std::nullopt;
    // Asked at each request and not kept with the session, so a change of the account takes effect
    // on sessions already open, and an account that has no permissions any more is refused
    // although its cookie is still known.
    const auto permissions = options_.accounts->PermissionsOf(*user);
    if (!permissions) return std::nullopt;
    return Caller{*user, Sessions::AuditName(token), request.remote_addr, "", *permissions};
  }

  // A request that changes state (a login, a logout) from a page of another origin is refused: the browser
  // names the page's origin, and it must be this service's own (the Host asked for). A browser that hides the
  // origin ("null") still says whether the page was of the same origin.
  static bool SameOrigin(const http::Request &request) {
    std::string host = request.get_header_value("Host");
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string origin = request.get_header_value("Origin");
    // Host and Origin both carry the port when it is not the scheme's default, so a page on
    // another port of the same machine counts as another origin.
    if (!origin.empty() && origin != "null") return !host.empty() && AuthorityOf(origin) == host;
    if (request.has_header("Sec-Fetch-Site")) {
      const std::string site = request.get_header_value("Sec-Fetch-Site");
      // "none" is what a browser sends when the user began the navigation, as with a typed address
      // or a bookmark, and no page did.
      return site == "same-origin" || site == "none";
    }
    // Reached with the Origin "null" and no Sec-Fetch-Site: nothing tells where the page came
    // from, so the request is refused.
    if (!origin.empty()) return false;
    if (request.has_header("Referer"))
      return !host.empty() && AuthorityOf(request.get_header_value("Referer")) == host;
    return true;  // not a browser: no page of another origin behind it
  }
  bool LoginRequired() const { return options_.accounts.has_value(); }

  void Error(const std::string &line) {
    if (options_.errorLog) options_.errorLog(line);
  }

  // Answers with a body that must not be kept by caches. Handlers write `return Json(...)` to
  // answer and leave in one statement.
  static void Json(http::Response &response, int status, const std::string &body) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(body, "application/json; charset=utf-8");
  }

  // "no-cache" lets the browser keep the file but makes it ask again before using it, so a page
  // and its script don't stay at an old state. An unknown name leaves the body empty, the case the
  // error handler in Routes fills.
  static void Page(http::Response &response, const char *name) {
    const PageFile *file = FindPageFile(name);
    if (file == nullptr) {
      response.status = 404;
      return;
    }
    response.set_header("Cache-Control", "no-cache");
    response.set_content(file->data, file->size, file->contentType);
  }

  // Runs ahead of the routes: Handled means that the answer is already made here, Unhandled that
  // the route's handler goes on. The order of the tests matters: the origin is checked before the
  // login, so that even a login or a logout from another site's page is refused.
  http::Server::HandlerResponse Gate(const http::Request &request, http::Response &response) {
    // Set before the first refusal, so that the refusals carry these headers as well.
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "same-origin");
    response.set_header("X-Frame-Options", "DENY");
    response.set_header("Content-Security-Policy",
                        "default-src 'self'; media-src *; connect-src *; img-src 'self' data:; "
                        "frame-ancestors 'none'; form-action 'self'");
    if (request.method != "GET" && request.method != "HEAD" && !SameOrigin(request)) {
      Error("recusado " + request.method + " " + request.path + " de uma página de outra origem (" +
            request.remote_addr + ")");
      Json(response, 403, JsonError("origem recusada"));
      return http::Server::HandlerResponse::Handled;
    }
    if (request.has_header(kRelaySignatureHeader)) {
      // Another recorder's service asks for one of our recordings or live lines; only the audio and the peaks
      // of a call, and the lines, a line's audio and its waveform are relayed.
      const bool relayed = (request.path.rfind("/api/calls/", 0) == 0 &&
                            (EndsWith(request.path, "/audio") || EndsWith(request.path, "/peaks"))) ||
                           (request.path.rfind("/api/linhas/", 0) == 0 &&
                            (EndsWith(request.path, "/ouvir") || EndsWith(request.path, "/onda") ||
                             request.path == "/api/linhas/estado"));
      // Both must hold: a valid signature doesn't open other paths, such as the search or the
      // audit, although CallerOf gives a relayed caller every permission.
      if (relayed && CallerOf(request)) return http::Server::HandlerResponse::Unhandled;
      Error("recusado um pedido repassado de " + request.remote_addr + ": segredo ou caminho errado");
      Json(response, 403, JsonError("acesso negado"));
      return http::Server::HandlerResponse::Handled;
    }
    if (!LoginRequired()) {
      // Without accounts only this machine may ask: a page elsewhere that had a name of its own resolve to
      // 127.0.0.1 still sends that name as its Host.
      if (!IsLocalAddress(HostOf(request.get_header_value("Host")))) {
        Json(response, 403, JsonError("acesso negado"));
        return http::Server::HandlerResponse::Handled;
      }
      return http::Server::HandlerResponse::Unhandled;
    }
    // The login form and its style must be reachable without a session; without this exception
    // /login would be redirected to itself for ever.
    if (request.path == "/login" || request.path == "/style.css")
      return http::Server::HandlerResponse::Unhandled;
    if (const auto caller = CallerOf(request)) {
      if (!Allowed(*caller, request.path)) {
        Json(response, 403, JsonError("acesso negado"));
        return http::Server::HandlerResponse::Handled;
      }
      return http::Server::HandlerResponse::Unhandled;
    }
    // A script gets a status it can act on; following a redirect, it would receive the login
    // page's HTML where it expects JSON. A page is sent to the form with 303, which turns the next
    // request into a GET.
    if (request.path.rfind("/api/", 0) == 0) {
      Json(response, 401, JsonError("sessão necessária"));
    } else {
      response.status = 303;
      response.set_header("Location", "/login");
    }
    return http::Server::HandlerResponse::Handled;
  }

  // The panel of the live lines, its events and a line's live audio, each caller's filtered by its lines
  // (web/LivePanel.h); a listening is audited as a playing is.
  void LiveRoutes() {
    // Lines of other recorders need both a secret to sign the requests with and this recorder's
    // id, without which Addresses gives nothing. Otherwise others_ stays null and LiveServiceOf
    // knows this recorder's lines only.
    if (!options_.relaySecret.empty() && !options_.localRecorderId.empty()) {
      others_ = std::make_unique<RemoteLines>(
          [this] {
            auto addresses = Addresses();
            // This recorder is taken out so that the service doesn't relay to itself.
            addresses.erase(options_.liveLines->RecorderId());
            return addresses;
          },
          options_.relaySecret, options_.serviceName);
    }
    panel_ = std::make_unique<LivePanel>(*options_.liveLines, others_.get(), root_, options_.wallClockMs);
    server_.Get("/linhas",
                [](const http::Request &, http::Response &response) { Page(response, "linhas.html"); });
    server_.Get(R"(/(linhas\.js|linhas\.css))", [](const http::Request &request, http::Response &response) {
      Page(response, request.matches[1].str().c_str());
    });
    server_.Get("/api/linhas/eventos", [this](const http::Request &request, http::Response &response) {
      panel_->Stream(PermissionsNow(request), response);
    });
    // This recorder's lines as they are now, for the panel of another recorder's service.
    server_.Get("/api/linhas/estado", [this](const http::Request &request, http::Response &response) {
      // A user gets the lines of the account; a relaying service holds every permission, so it
      // must filter the answer for its own user.
      const auto caller = CallerOf(request);
      if (!caller) return Json(response, 401, JsonError("sessão necessária"));
      Json(response, 200, options_.liveLines->Snapshot(caller->permissions));
    });
    server_.Get(
        R"(/api/linhas/([0-9]{1,4})/ouvir)", [this](const http::Request &request, http::Response &response) {
          // The pattern allows one to four digits, so the line number that LiveLineOf reads is at
          // most 9999 and std::stoi cannot fail on it.
          const auto line = LiveLineOf(request, response);
          if (!line) return;
          const auto &[caller, port, recorder, base] = *line;
          // Answered before the ledger is touched: a HEAD hears nothing and must not leave a
          // listening in the audit.
          if (request.method == "HEAD") return Json(response, 200, "{}");
          catalogue::AuditEntry start = AuditEntryOf(caller, "listen");
          start.recorderId = recorder;
          start.port = port;
          // The file being written is known only for a line of this machine; for one elsewhere the
          // entry's file stays empty.
          if (base.empty()) start.file = options_.liveLines->RecordingOf(port).value_or("");
          // Touch asks for it, but it isn't read: a listening goes to the audit and not to the
          // access log.
          bool first = false;
          auto play = ledger_.Touch(start, first);
          // Holds the play by its shared_ptr, so the play lives as long as the stream that counts
          // its bytes.
          const auto sent = [play](std::int64_t bytes) { play->Sent(bytes); };
          if (base.empty()) return panel_->Listen(port, PermissionsNow(request), sent, response);
          // The other service sees a relayed caller with every permission, so the user's own
          // rights have to be tested here while the stream runs: a closed session, or a line taken
          // from the account, makes this false. It copies what it needs, since it outlives the
          // request.
          const auto mayGoOn = [now = PermissionsNow(request), asked = line->recorder, onPort = line->port] {
            const auto permissions = now();
            return permissions && permissions->MaySearchCalls() && permissions->MayHear(asked, onPort);
          };
          panel_->ListenElsewhere(std::make_shared<RelayClient>(RelayTo(base, caller)),
                                  "/api/linhas/" + std::to_string(port) + "/ouvir", mayGoOn, sent, response);
        });
    // The running recording's waveform, for the line's live view: shown to whoever may hear the line.
    server_.Get(R"(/api/linhas/([0-9]{1,4})/onda)", [this](const http::Request &request,
                                                           http::Response &response) {
      const auto line = LiveLineOf(request, response);
      if (!line) return;
      const auto &[caller, port, recorder, base] = *line;
      // The frame to start from; empty means 0. At most 15 digits are accepted, and as a 64-bit
      // number holds any of 18, std::stoll cannot throw.
      const std::string from = request.get_param_value("desde");
      std::int64_t frame = 0;
      if (!from.empty() && (from.size() > 15 || from.find_first_not_of("0123456789") != std::string::npos))
        return Json(response, 400, JsonError("desde inválido"));
      if (!from.empty()) frame = std::stoll(from);
      if (base.empty()) return panel_->Waveform(port, frame, response);
      const auto answer =
          RelayTo(base, caller)
              .Get("/api/linhas/" + std::to_string(port) + "/onda?desde=" + std::to_string(frame), "");
      if (!answer) return Json(response, 502, JsonError("forma de onda em outra máquina indisponível"));
      // The other service's status is passed on with its body; the 502 is kept for no answer at
      // all.
      Json(response, answer->status, answer->body);
    });
  }

  // The live line a request names (its port in the path, its recorder in "gravador") with who asks and where
  // the line's service is (empty: here). Refuses, and gives nothing, when the caller may not hear the line or
  // no service of it is known.
  struct LiveLineAsked {
    Caller caller;
    int port;
    std::string recorder;
    std::string base;
  };
  std::optional<LiveLineAsked> LiveLineOf(const http::Request &request, http::Response &response) {
    const int port = std::stoi(request.matches[1].str());
    auto caller = CallerOf(request);
    std::string recorder = LiveRecorderAsked(request);
    // No session, no right to search calls and no right to this line all get the same answer.
    if (!caller || !caller->permissions.MaySearchCalls() || !caller->permissions.MayHear(recorder, port)) {
      Json(response, 403, JsonError("acesso negado"));
      return std::nullopt;
    }
    // Looked up after the permission test, so a caller who may not hear the line doesn't learn
    // whether its recorder is reachable.
    std::string base = LiveServiceOf(recorder, *caller);
    if (base == kNowhere) {
      Json(response, 404, JsonError("linha em outra máquina"));
      return std::nullopt;
    }
    return LiveLineAsked{std::move(*caller), port, std::move(recorder), std::move(base)};
  }

  // The recorder of the live line a request asks for: its "gravador", this one's when it names none.
  std::string LiveRecorderAsked(const http::Request &request) const {
    const std::string asked = request.get_param_value("gravador");
    return asked.empty() ? options_.liveLines->RecorderId() : asked;
  }
  // The service that has a live line of recorder: "" when it is this one, kNowhere when no service of ours
  // may ask for it (a recorder of no known service, or a request another service relayed: never sent on).
  static constexpr const char *kNowhere = "-";
  std::string LiveServiceOf(const std::string &recorder, const Caller &caller) const {
    if (recorder == options_.liveLines->RecorderId()) return "";
    // A caller with `via` set came through another service. Sending it on could make two services
    // pass one request back and forth, so it counts as nowhere.
    const std::string base = others_ && caller.via.empty() ? others_->ServiceOf(recorder) : "";
    return base.empty() ? kNowhere : base;
  }

  // What the caller of request may do, asked again while its stream goes on: the session's cookie and the
  // address, as the request brought them.
  LivePanel::PermissionsNow PermissionsNow(const http::Request &request) {
    // A relayed request's proof is good for one request only: the relaying service asks again for its user.
    if (request.has_header(kRelaySignatureHeader))
      return [] { return std::optional<Permissions>(Permissions::Everything()); };
    // Only the headers and the address are copied, which is all CallerOf reads for a request that
    // was not relayed. The request itself may be gone while the stream still asks.
    http::Request again;
    again.headers = request.headers;
    again.remote_addr = request.remote_addr;
    // Keeps `this`, so the streams that call it must end before the object does; Stop sees to that
    // through panel_->Stop().
    return [this, again]() -> std::optional<Permissions> {
      const auto caller = CallerOf(again);
      if (!caller) return std::nullopt;
      return caller->permissions;
    };
  }

  // The calls for listeners and administrators, the audit for auditors and administrators.
  static bool Allowed(const Caller &caller, const std::string &path) {
    // A test by path alone, which Gate makes once the caller is known. Which lines the caller may
    // hear is tested later, by the handlers, since a path doesn't tell the line of a call.
    if (path.rfind("/api/calls", 0) == 0) return caller.permissions.MaySearchCalls();
    if (path.rfind("/api/audit", 0) == 0 || path == "/audit" || path == "/audit.js")
      return caller.permissions.MayReadAudit();
    return true;
  }

  // Registers Gate, the two error handlers and the routes. It is called from the constructor,
  // before the server runs.
  void Routes() {
    // Enough for the two forms that are posted: a login's two fields of 256 bytes and a reason of
    // 500 take about three times that when percent-encoded, some 3 KB together.
    server_.set_payload_max_length(16 * 1024);
    server_.set_session_cookie(kCookie);
    server_.set_pre_routing_handler(
        [this](const http::Request &request, http::Response &response) { return Gate(request, response); });
    server_.set_exception_handler(
        [this](const http::Request &request, http::Response &response, std::exception_ptr exception) {
          std::string what = "unknown";
          int status = 500;
          // Rethrown to be sorted by type. What went wrong goes to the error log, while the client
          // gets one of two fixed texts, so an SQL error or a path in the message doesn't reach
          // the page.
          try {
            std::rethrow_exception(exception);
          } catch (const catalogue::CatalogueError &e) {
            what = e.what();
            status = 503;  // the store is down or broken: the page may try again
          } catch (const std::exception &e) {
            what = e.what();
          } catch (...) {
          }
          Error(request.method + " " + request.path + ": " + what);
          Json(response, status, JsonError(status == 503 ? "catálogo indisponível" : "erro interno"));
        });
    server_.set_error_handler([](const http::Request &, http::Response &response) {
      // An answer that already has a text, such as those made with Json, keeps it.
      if (response.body.empty()) {
        response.set_content(JsonError(response.status == 404 ? "não encontrado" : "pedido recusado"),
                             "application/json; charset=utf-8");
      }
    });

    server_.Get("/", [](const http::Request &, http::Response &response) { Page(response, "index.html"); });
    // The names are listed in the pattern, so the path cannot ask Page for another file, and the
    // match is the file's name as it stands.
    server_.Get(R"(/(app\.js|onda\.js|words\.js|style\.css))",
                [](const http::Request &request, http::Response &response) {
                  Page(response, request.matches[1].str().c_str());
                });
    server_.Get("/login", [this](const http::Request &, http::Response &response) {
      if (!LoginRequired()) {
        response.status = 303;
        response.set_header("Location", "/");
        return;
      }
      LoginPage(response, 200, "");
    });
    server_.Post("/login", [this](const http::Request &request, http::Response &response) {
      Login(request, response);
    });
    server_.Post("/logout", [this](const http::Request &request, http::Response &response) {
      // The open plays of the session are found by the same audit name that CallerOf gave them, so
      // they reach the audit at once and don't wait for a sweep.
      const std::string token = CookieValue(request, kCookie);
      if (!token.empty()) ledger_.CloseSession(Sessions::AuditName(token));
      sessions_.Close(token);
      // An empty value with Max-Age=0 makes the browser drop the cookie; Path must be the one
      // Login set, or the browser would take it for another cookie.
      response.set_header("Set-Cookie",
                          std::string(kCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
      response.status = 303;
      response.set_header("Location", LoginRequired() ? "/login" : "/");
    });
    server_.Get("/api/me", [this](const http::Request &request, http::Response &response) {
      const auto caller = CallerOf(request);
      // Tells the page what to show. Where no login is needed the user is sent empty and not as
      // the "-" that CallerOf gives; "linhas" is true when the live panel exists.
      Json(response, 200,
           std::string("{\"loginRequired\":") + (LoginRequired() ? "true" : "false") +
               ",\"user\":" + JsonText(LoginRequired() && caller ? caller->user : "") +
               ",\"role\":" + JsonText(caller ? RoleName(caller->permissions.role) : "") +
               ",\"linhas\":" + (panel_ ? "true" : "false") + "}");
    });
    if (options_.liveLines) LiveRoutes();
    server_.Get("/audit",
                [](const http::Request &, http::Response &response) { Page(response, "audit.html"); });
    server_.Get("/audit.js",
                [](const http::Request &, http::Response &response) { Page(response, "audit.js"); });
    server_.Get("/api/audit", [this](const http::Request &request, http::Response &response) {
      AuditSearch(request, response);
    });
    server_.Get("/api/audit/check", [this](const http::Request &, http::Response &response) {
      if (!options_.audit) return Json(response, 404, JsonError("auditoria não configurada"));
      // A broken audit is still an answer with status 200: the outcome is in "ok", "brokenAt" and
      // "problem".
      const auto check = options_.audit->Check();
      Json(response, 200,
           std::string("{\"ok\":") + (check.ok ? "true" : "false") + ",\"entries\":" +
               std::to_string(check.entries) + ",\"brokenAt\":" + std::to_string(check.brokenAt) +
               ",\"problem\":" + JsonText(check.problem) + "}");
    });
    server_.Get("/api/recorders", [this](const http::Request &request, http::Response &response) {
      const auto caller = CallerOf(request);
      std::string body = "[";
      for (const auto &recorder : Recorders()) {
        // Recorders of which the account may hear nothing are left out of the list.
        if (!caller || !caller->permissions.MayHearRecorder(recorder.recorderId)) continue;
        if (body.size() > 1) body += ',';
        body += "{\"recorderId\":" + JsonText(recorder.recorderId) +
                ",\"webAddress\":" + JsonText(recorder.webAddress) + "}";
      }
      Json(response, 200, body + "]");
    });
    server_.Get("/api/calls", [this](const http::Request &request, http::Response &response) {
      Search(request, response);
    });
    server_.Get("/api/storage",
                [this](const http::Request &, http::Response &response) { Storage(response); });
    server_.Get(R"(/api/calls/([^/]+))", [this](const http::Request &request, http::Response &response) {
      OneCall(request, response);
    });
    server_.Get(R"(/api/calls/([^/]+)/audio)",
                [this](const http::Request &request, http::Response &response) { Audio(request, response); });
    server_.Post(R"(/api/calls/([^/]+)/(hold|release))",
                 [this](const http::Request &request, http::Response &response) { Hold(request, response); });
    server_.Get(
        R"(/api/calls/([^/]+)/peaks)",
        [this](const http::Request &request, http::Response &response) { PeaksOf(request, response); });
  }

  // The connection taken from the pool is a temporary and goes back at the end of the statement;
  // the result is a copy that doesn't need it.
  std::vector<catalogue::RecorderInfo> Recorders() { return pool_->Take()->Recorders(); }

  // Without a recorder id of its own the service takes each record as its own, so nothing is
  // relayed.
  bool IsLocal(const catalogue::CallRecord &record) const {
    return options_.localRecorderId.empty() || record.recorderId == options_.localRecorderId;
  }

  // The file of a recording of this machine, only when it lies inside the recordings folder.
  std::optional<std::filesystem::path> LocalFile(const catalogue::CallRecord &record,
                                                 const catalogue::Recording &recording) {
    // The catalogue's path is checked twice: first as text, which refuses absolute paths and "..",
    // then after resolving the links on the disk. Nothing is returned for a file that doesn't
    // exist, as canonical fails on it.
    const std::filesystem::path relative(recording.filePath);
    if (recording.filePath.empty() || relative.is_absolute() || relative.has_root_name()) return std::nullopt;
    for (const auto &part : relative)
      if (part == "..") {
        Error("o registro " + std::to_string(record.id) + " nomeia um arquivo fora da pasta de gravações");
        return std::nullopt;
      }
    std::error_code error;
    const auto file = std::filesystem::canonical(root_ / relative, error);
    if (error) return std::nullopt;
    // Compared part by part and not as text: with the root /dados/grav, the file
    // /dados/grav2/a.wav shares the first letters but not the second part, so it is outside. All
    // the root's parts must have been matched.
    const auto [rootEnd, fileAt] = std::mismatch(root_.begin(), root_.end(), file.begin(), file.end());
    // Reached when a link inside the folder leads out of it, which the test for ".." cannot see.
    if (rootEnd != root_.end()) {
      Error("o registro " + std::to_string(record.id) + " nomeia um arquivo fora da pasta de gravações");
      return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
  }

  // One state for each recording, in the order of record.recordings. A damaged record gives
  // "damaged" for all of them without a look at the disk.
  std::vector<std::string> FileStates(const catalogue::CallRecord &record) {
    std::vector<std::string> states;
    for (const auto &recording : record.recordings)
      states.push_back(record.damaged ? "damaged" : FileState(record, recording));
    return states;
  }

  // Says whether a recording can be offered for playing: "ok", "missing" or "empty". It runs for
  // the rows of a search page, so the cheap tests come first.
  std::string FileState(const catalogue::CallRecord &record, const catalogue::Recording &recording) {
    if (!Playable(recording)) return "missing";
    // The file is on another machine, so the size in the catalogue must do: 1 to 64 bytes is
    // "empty", while 0 is let through as "ok".
    if (!IsLocal(record)) return recording.fileSize > 0 && recording.fileSize <= 64 ? "empty" : "ok";
    const auto file = LocalFile(record, recording);
    if (!file) return "missing";
    std::error_code error;
    const auto size = std::filesystem::file_size(*file, error);
    if (error) return "missing";
    // Only a file of up to 4096 bytes is read for sound; a larger one is taken to have some, which
    // spares a search page from reading whole recordings.
    if (size <= 4096 && !HasSound(*file)) return "empty";
    return "ok";
  }

  // One slice is enough, since only the count of frames is of interest. A file whose peaks cannot
  // be computed counts as without sound.
  static bool HasSound(const std::filesystem::path &file) {
    const auto peaks = ComputePeaks(file, 1);
    return peaks && peaks->frames > 0;
  }

  // The web addresses by recorder id, read from the catalogue at each call. Recorders whose
  // address is not a plain one are left out, so callers treat them like recorders that registered
  // none.
  std::map<std::string, std::string> Addresses() {
    std::map<std::string, std::string> addresses;
    if (options_.localRecorderId.empty()) return addresses;
    for (auto &recorder : Recorders()) {
      const std::string address = PlainWebAddress(recorder.webAddress);
      if (!address.empty()) addresses[recorder.recorderId] = address;
    }
    return addresses;
  }

  static Parameters ParametersOf(const http::Request &request) {
    return Parameters(request.params.begin(), request.params.end());
  }

  void Search(const http::Request &request, http::Response &response) {
    const auto parsed = ParseSearch(ParametersOf(request));
    if (const auto *error = std::get_if<QueryError>(&parsed))
      return Json(response, 400, JsonError(error->message));
    const auto &query = std::get<catalogue::SearchQuery>(parsed);
    const auto caller = CallerOf(request);
    if (!caller) return Json(response, 401, JsonError("sessão necessária"));
    const catalogue::SearchPage page = SearchAllowed(query, caller->permissions);
    // The body is joined from rows that are already JSON, so that RowJson can replace one bad row
    // without touching the others.
    std::string body = "{\"rows\":[";
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
      if (i > 0) body += ',';
      body += RowJson(page.rows[i]);
    }
    body += "],\"next\":";
    body += page.next ? "\"" + CursorText(*page.next) + "\"" : "null";
    Json(response, 200, body + "}");
  }

  // A listener's search: one search per recorder and line the account may hear, merged by (start, id), so
  // that the pages are keyset pages of only those lines.
  catalogue::SearchPage SearchAllowed(const catalogue::SearchQuery &query, const Permissions &permissions) {
    // An account without limits needs one search; the rest of the method is for accounts with a
    // list of lines.
    if (permissions.HearsEveryLine()) return pool_->Take()->Search(query);
    std::vector<catalogue::SearchQuery> searches;
    for (const auto &scope : permissions.lines) {
      catalogue::SearchQuery one = query;
      // A scope with "*" covers each recorder, so the query's own choice of recorder stays as it
      // is.
      if (scope.recorderId != "*") {
        if (query.recorderId && *query.recorderId != scope.recorderId) continue;
        one.recorderId = scope.recorderId;
      }
      // A first line of 0 stands for all lines of the scope; the port the user asked for, if there
      // is one, is still in the copied query.
      if (scope.firstLine == 0) {
        searches.push_back(one);
        continue;
      }
      for (int line = scope.firstLine; line <= scope.lastLine; ++line) {
        if (query.port && *query.port != line) continue;
        one.port = line;
        searches.push_back(one);
      }
    }
    catalogue::SearchPage page;
    bool more = false;
    std::set<std::int64_t> seen;
    {
      // One connection serves all the searches, and the block gives it back before the sorting.
      auto catalogue = pool_->Take();
      for (const auto &one : searches) {
        auto found = catalogue->Search(one);
        more = more || found.next.has_value();
        for (auto &row : found.rows)
          if (seen.insert(row.id).second) page.rows.push_back(std::move(row));
      }
    }
    const auto key = [](const catalogue::CallRecord &r) { return std::pair(r.startMs, r.id); };
    // The id breaks ties between calls that began in the same millisecond; the cursor holds the
    // same pair, so the order must be this one for the next page to follow on without gaps.
    std::sort(page.rows.begin(), page.rows.end(), [&](const auto &a, const auto &b) {
      return query.newestFirst ? key(a) > key(b) : key(a) < key(b);
    });
    const auto limit = static_cast<std::size_t>(std::clamp(query.limit, 1, 1000));
    if (page.rows.size() > limit) {
      page.rows.resize(limit);
      more = true;
    }
    // The cursor is the last row kept, not the last one found, or the rows cut above would be
    // skipped.
    if (more && !page.rows.empty())
      page.next = catalogue::Cursor{page.rows.back().startMs, page.rows.back().id};
    return page;
  }

  // A row as the page gets it. One that cannot be written out is shown as damaged, with its id only: one bad
  // row never fails a search.
  // Every row's audio and peaks are asked of this service, which fetches another recorder's from it.
  std::string RowJson(const catalogue::CallRecord &record) {
    try {
      return RecordJson(record, AudioPlace{}, FileStates(record));
    } catch (const std::exception &error) {
      Error("o registro " + std::to_string(record.id) + " não pode ser mostrado: " + error.what());
      // Built from the number alone, so what made the record fail cannot make this fail as well.
      return "{\"id\":" + std::to_string(record.id) + ",\"fileState\":\"damaged\",\"damaged\":true}";
    }
  }

  // The record of the path's id, when the caller may hear its line (else it is not found, as one that does
  // not exist).
  std::optional<catalogue::CallRecord> RecordOf(const http::Request &request, http::Response &response,
                                                const Caller &caller) {
    const auto id = ParseId(request.matches[1].str());
    std::optional<catalogue::CallRecord> record;
    // An id that cannot be read skips the catalogue and ends in the same 404 as an unknown one.
    if (id) record = pool_->Take()->Get(*id);
    if (record && !caller.permissions.MayHear(record->recorderId, record->port)) record.reset();
    if (!record) Json(response, 404, JsonError("gravação não encontrada"));
    return record;
  }

  // The recording a request names by its part.
  const catalogue::Recording *PartAsked(const catalogue::CallRecord &record, const http::Request &request,
                                        http::Response &response) {
    // Points into the record, so it is valid only while the caller keeps that record.
    const auto *part = PartOf(record, request.get_param_value("part"));
    if (!part) Json(response, 404, JsonError("arquivo não encontrado"));
    return part;
  }

  // Also the answer of Hold, which calls it after the change: the record is read again, so the
  // page gets the call with its new hold.
  void OneCall(const http::Request &request, http::Response &response) {
    const auto caller = CallerOf(request);
    if (!caller) return Json(response, 401, JsonError("sessão necessária"));
    const auto record = RecordOf(request, response, *caller);
    if (!record) return;
    Json(response, 200, "{\"call\":" + RowJson(*record) + "}");
  }

  // A legal hold put on a call or lifted, by an administrator, with the reason it is held; each is an entry
  // of the audit.
  void Hold(const http::Request &request, http::Response &response) {
    const auto caller = CallerOf(request);
    if (!caller) return Json(response, 401, JsonError("sessão necessária"));
    // Tested here because Gate lets anyone who may search calls through to paths under /api/calls.
    if (caller->permissions.role != Role::Administrator)
      return Json(response, 403, JsonError("só um administrador pode manter uma chamada"));
    const auto record = RecordOf(request, response, *caller);
    if (!record) return;
    const bool hold = request.matches[2].str() == "hold";
    const std::string reason = Trim(request.get_param_value("reason"));
    if (hold && (reason.empty() || reason.size() > kLongestHoldReason))
      return Json(response, 400, JsonError("informe o motivo (até 500 caracteres)"));
    catalogue::AuditEntry entry = AuditEntryOf(*caller, hold ? "hold" : "release");
    entry.callRow = record->id;
    entry.recorderId = record->recorderId;
    entry.callId = record->callId;
    entry.port = record->port;
    // A release carries the reason of the hold that is being lifted, so the entry shows what was
    // given up; it is empty when the call had no hold.
    entry.note = hold ? reason : record->hold ? record->hold->reason : "";
    // The audit first: a hold that cannot be audited is not put.
    if (options_.audit) options_.audit->Append(entry);
    // The hold takes the time of its audit entry, so the two can be matched. An empty mark is what
    // lifts a hold.
    const std::optional<catalogue::CallHold> mark =
        hold ? std::optional(catalogue::CallHold{reason, caller->user, entry.atMs}) : std::nullopt;
    // False when the call is gone since RecordOf read it.
    if (!pool_->Take()->SetHold(record->id, mark))
      return Json(response, 404, JsonError("gravação não encontrada"));
    OneCall(request, response);
  }

  // The storage panel's figures, of this machine's recordings folder; one count at a time, kept a while.
  void Storage(http::Response &response) {
    // Held during the whole count: requests that arrive meanwhile wait, then find the new figures
    // instead of walking the folder again.
    std::lock_guard lock(storageMutex_);
    const auto now = std::chrono::steady_clock::now();
    // An empty text means that nothing was counted yet. The age is taken from the steady clock, so
    // a change of the machine's time neither freezes the figures nor expires them.
    if (storage_.empty() || now - storageAt_ >= options_.storageMaxAge) {
      const auto disk = options_.diskSpace ? options_.diskSpace() : DiskSpaceOf(root_);
      // The earlier count and its time are left untouched, so the next request tries again.
      if (!disk) return Json(response, 503, JsonError("espaço do disco indisponível"));
      storage_ = StorageJson(ScanStorage(root_, NowMs(), *disk));
      storageAt_ = now;
    }
    Json(response, 200, storage_);
  }

  void AuditSearch(const http::Request &request, http::Response &response) {
    if (!options_.audit) return Json(response, 404, JsonError("auditoria não configurada"));
    catalogue::AuditQuery query;
    query.user = request.get_param_value("user");
    // Reads an optional number: an absent one is fine and leaves the filter unset, and false means
    // a bad value. The check against INT64_MAX is needed because ParseUnsigned accepts up to
    // 9999999999999999999, while a signed number ends at 9223372036854775807.
    const auto number = [&](const char *name, std::optional<std::int64_t> &into) {
      const std::string text = request.get_param_value(name);
      if (text.empty()) return true;
      const auto value = ParseUnsigned(text);
      if (!value || *value > static_cast<std::uint64_t>(INT64_MAX)) return false;
      into = static_cast<std::int64_t>(*value);
      return true;
    };
    std::optional<std::int64_t> limit;
    if (!number("call", query.callRow) || !number("from", query.fromMs) || !number("to", query.toMs) ||
        !number("before", query.beforeSeq) || !number("limit", limit) || query.user.size() > 256)
      return Json(response, 400, JsonError("parâmetro inválido"));
    // 100 when not given; 0 becomes 1 and 9999 becomes 500. It is at least 1, which the use of
    // entries.back() below depends on.
    query.limit = static_cast<int>(std::clamp<std::int64_t>(limit.value_or(100), 1, 500));
    const auto entries = options_.audit->Search(query);
    nlohmann::json rows = nlohmann::json::array();
    for (const auto &e : entries) {
      rows.push_back({{"seq", e.seq},
                      {"atMs", e.atMs},
                      {"service", e.service},
                      {"user", e.user},
                      {"address", e.address},
                      {"session", e.session},
                      {"action", e.action},
                      {"callRow", e.callRow},
                      {"recorderId", e.recorderId},
                      {"callId", e.callId},
                      {"line", e.port},
                      {"file", e.file},
                      {"bytes", e.bytes},
                      {"fileSize", e.fileSize},
                      {"via", e.via},
                      {"note", e.note},
                      {"hash", e.hash}});
    }
    nlohmann::json body = {{"entries", std::move(rows)}};
    // A full page may have more after it, so its last seq is given for the next request's
    // "before". When the entries end exactly at the limit, that next page is empty and ends the
    // list.
    body["next"] = entries.size() == static_cast<std::size_t>(query.limit)
                       ? nlohmann::json(entries.back().seq)
                       : nlohmann::json(nullptr);
    Json(response, 200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  // The base address of the service of the recorder that holds a record of another recorder; empty when it
  // registered none.
  std::string ServiceOf(const catalogue::CallRecord &record) {
    const auto addresses = Addresses();
    const auto found = addresses.find(record.recorderId);
    return found == addresses.end() ? "" : found->second;
  }

  // The identity sent is the user's, with this service's name as `via`; a non-empty `via` is what
  // stops the receiving service from relaying the request once more.
  RelayClient RelayTo(const std::string &base, const Caller &caller) {
    return RelayClient(base, options_.relaySecret,
                       RelayedCaller{caller.user, caller.session, caller.address, options_.serviceName});
  }

  // The play of this caller's session, opened at its first request (that one also goes to the access log).
  // HEAD asks for no audio and opens nothing.
  std::shared_ptr<PlayLedger::Play> PlayOf(const http::Request &request, const Caller &caller,
                                           const catalogue::CallRecord &record,
                                           const catalogue::Recording &part, bool download,
                                           std::uint64_t size) {
    if (request.method == "HEAD") return nullptr;
    // Downloads and plays differ by their action, for the audit as well as for the access log.
    catalogue::AuditEntry start = AuditEntryOf(caller, download ? "download" : "play");
    start.callRow = record.id;
    start.recorderId = record.recorderId;
    start.callId = record.callId;
    start.port = record.port;
    start.file = part.filePath;
    start.fileSize = static_cast<std::int64_t>(size);
    bool first = false;
    auto play = ledger_.Touch(start, first);
    // A player asks for one file in many ranges; only the request that opens the play writes a
    // line to the access log.
    if (first) LogAccess(caller, record, part, start.action.c_str());
    return play;
  }

  // The status and headers of an answer with the bytes [first, first + length) of a file of `size` bytes,
  // for the request's Range; false when the range is outside the file (the answer is then made).
  static bool RangeOf(const http::Request &request, http::Response &response, std::uint64_t size,
                      std::uint64_t &first, std::uint64_t &length) {
    // For a file of 1000 bytes, "bytes=200-499" gives first 200, length 300 and the header "bytes
    // 200-499/1000". Without a range an empty file gives length 0, which the callers answer
    // without a content provider.
    const ByteRange range = request.has_header("Range") ? ParseRange(request.get_header_value("Range"), size)
                                                        : ByteRange{ByteRange::Kind::Whole, 0, 0};
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
      response.status = 416;
      // Carries the file's size even though no byte is sent; RelayedAudio reads it from here to
      // learn that a file of another recorder is empty.
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      response.set_content(JsonError("intervalo fora do arquivo"), "application/json; charset=utf-8");
      return false;
    }
    first = 0;
    length = size;
    if (range.kind == ByteRange::Kind::Partial) {
      first = range.first;
      length = range.last - range.first + 1;
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                               std::to_string(range.last) + "/" + std::to_string(size));
    } else {
      response.status = 200;
    }
    return true;
  }

  // Sends a recording, or a range of it, after finding the caller, the record, the part and the
  // file in that order. The bytes go out after this method has returned, through a function that
  // owns all it uses.
  void Audio(const http::Request &request, http::Response &response) {
    const auto caller = CallerOf(request);
    if (!caller) return Json(response, 401, JsonError("sessão necessária"));
    const auto record = RecordOf(request, response, *caller);
    if (!record) return;
    const auto *part = PartAsked(*record, request, response);
    if (!part) return;
    const bool download = request.get_param_value("download") == "1";
    if (!IsLocal(*record)) {
      // A request another service relayed is never sent on: only the machine that holds the file answers it.
      if (!caller->via.empty()) return Json(response, 404, JsonError("gravação em outra máquina"));
      return RelayedAudio(request, response, *caller, *record, *part, download);
    }
    const auto file = LocalFile(*record, *part);
    auto open = std::make_shared<OpenFile>();
    struct stat status {};
    if (file) open->fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    // The type, the size and the first bytes are read from the open descriptor that is then
    // served, so a file put under the same name in the meantime changes nothing. All these
    // failures give the same 404.
    if (!file || open->fd < 0 || fstat(open->fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        !IsAudioFile(open->fd))
      return Json(response, 404, JsonError("arquivo não encontrado"));
    const auto size = static_cast<std::uint64_t>(status.st_size);
    AudioHeaders(response, *part, download);
    std::uint64_t first = 0, length = 0;
    if (!RangeOf(request, response, size, first, length)) return;
    // After the range is accepted, so a refused request opens no play.
    auto play = PlayOf(request, *caller, *record, *part, download, size);
    const char *type = AudioType(*part);
    if (length == 0) {
      response.set_content("", type);
      return;
    }
    response.set_content_provider(
        static_cast<std::size_t>(length), type,
        [open, first, play](std::size_t offset, std::size_t want, http::DataSink &sink) {
          // At most 64 KiB at a time, however much is wanted; the rest is asked for in later calls
          // with a larger offset.
          char buffer[64 * 1024];
          const std::size_t count = std::min(want, sizeof buffer);
          // Reads at a given place, so no file position has to be kept between calls: for a range
          // from 200, offset 65536 reads at 65736.
          const ssize_t got = ::pread(open->fd, buffer, count, static_cast<off_t>(first + offset));
          if (got <= 0) return false;  // the file shrank under us: the connection is closed
          // Counted as it is handed over, so that the audit has it by the time the client has it.
          if (play) play->Sent(got);
          if (sink.write(buffer, static_cast<std::size_t>(got))) return true;
          // The bytes were counted before the write; as they did not go out, they are taken back.
          if (play) play->Sent(-got);
          return false;
        });
  }

  // By the file's name: the recorder writes WAVs, its archive Ogg Opus (".opus") or FLAC.
  static const char *AudioType(const catalogue::Recording &part) {
    if (EndsWith(part.filePath, ".wav")) return "audio/wav";
    if (EndsWith(part.filePath, ".opus")) return "audio/ogg";
    if (EndsWith(part.filePath, ".flac")) return "audio/flac";
    // For a name with another ending, although IsAudioFile has found sound in it by its first
    // bytes.
    return "application/octet-stream";
  }

  // Accept-Ranges tells a player that it may seek. The answer may be kept by the user's browser
  // but not by a shared cache, and must be checked again before use, because the right to hear a
  // line can be taken away.
  static void AudioHeaders(http::Response &response, const catalogue::Recording &part, bool download) {
    response.set_header("Accept-Ranges", "bytes");
    response.set_header("Cache-Control", "private, no-cache");
    if (download)
      response.set_header("Content-Disposition",
                          "attachment; filename=\"" + SafeFileName(part.filePath) + "\"");
  }

  // Another recorder's recording, fetched from its service a piece at a time as this answer goes out: the
  // size first, then the bytes the range asks for.
  void RelayedAudio(const http::Request &request, http::Response &response, const Caller &caller,
                    const catalogue::CallRecord &record, const catalogue::Recording &part, bool download) {
    const std::string base = ServiceOf(record);
    if (base.empty()) return Json(response, 404, JsonError("gravação em outra máquina"));
    const std::string path = "/api/calls/" + std::to_string(record.id) +
                             "/audio?part=" + std::to_string(part.part) + (download ? "&download=1" : "");
    // Shared with the function that sends the bytes, which runs after this method has returned.
    auto client = std::make_shared<RelayClient>(RelayTo(base, caller));
    const auto probe = client->Get(path, "bytes=0-0");
    std::optional<std::uint64_t> size;
    if (probe && (probe->status == 206 || probe->status == 416))
      size = ContentRangeTotal(probe->contentRange);
    if (!size) {
      Error("o serviço de " + record.recorderId + " não deu a chamada " + std::to_string(record.id) +
            (probe ? " (status " + std::to_string(probe->status) + ")" : " (sem resposta)"));
      return Json(response, 502, JsonError("gravação em outra máquina indisponível"));
    }
    AudioHeaders(response, part, download);
    std::uint64_t first = 0, length = 0;
    if (!RangeOf(request, response, *size, first, length)) return;
    auto play = PlayOf(request, caller, record, part, download, *size);
    const char *type = AudioType(part);
    if (length == 0) {
      response.set_content("", type);
      return;
    }
    // Cannot wrap around, since a length of 0 has been answered above.
    const std::uint64_t last = first + length - 1;
    // The piece fetched last: the answer takes it in the smaller parts the connection asks for.
    struct Piece {
      std::uint64_t start = 0;
      std::string bytes;
    };
    auto piece = std::make_shared<Piece>();
    response.set_content_provider(
        static_cast<std::size_t>(length), type,
        [client, path, first, last, play, piece](std::size_t offset, std::size_t want, http::DataSink &sink) {
          constexpr std::uint64_t kPiece = 256 * 1024;
          const std::uint64_t from = first + offset;
          // True on the first call as well, because the piece starts with no bytes. Otherwise the
          // piece at hand serves the calls until `from` passes its end.
          if (from < piece->start || from >= piece->start + piece->bytes.size()) {
            // A recording of 600 KiB is fetched as bytes 0-262143, 262144-524287 and
            // 524288-614399.
            const std::uint64_t to = std::min(last, from + kPiece - 1);
            auto fetched = client->Get(path, "bytes=" + std::to_string(from) + "-" + std::to_string(to));
            // Only 206 will do: a 200 would bring the file from its first byte and not from
            // `from`. A piece shorter than asked is accepted, since the next call goes on where it
            // ended; a longer one is refused.
            if (!fetched || fetched->status != 206 || fetched->body.empty() ||
                fetched->body.size() > to - from + 1)
              return false;  // the other service went away: the connection is closed
            piece->start = from;
            piece->bytes = std::move(fetched->body);
          }
          const std::size_t at = static_cast<std::size_t>(from - piece->start);
          // At least one byte, because `from` lies inside the piece by now.
          const std::size_t count = std::min(want, piece->bytes.size() - at);
          if (play) play->Sent(static_cast<std::int64_t>(count));
          if (sink.write(piece->bytes.data() + at, count)) return true;
          if (play) play->Sent(-static_cast<std::int64_t>(count));
          return false;
        });
  }

  // The clock can be replaced through the options; otherwise it is the system's, in milliseconds
  // since 1970.
  std::int64_t NowMs() const {
    return options_.wallClockMs ? options_.wallClockMs()
                                : std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
  }

  void LogAccess(const Caller &caller, const catalogue::CallRecord &record, const catalogue::Recording &part,
                 const char *what) {
    if (!options_.accessLog) return;
    // One line with the time, user, address, action, record id and file name, separated by spaces.
    // SafeFileName leaves no space or line break in the file's name.
    options_.accessLog(UtcStamp(NowMs()) + " " + caller.user + " " + caller.address + " " + what + " " +
                       std::to_string(record.id) + " " + SafeFileName(part.filePath));
  }

  // Goes through the same checks as Audio, but opens no play: seeing a waveform is not a hearing.
  void PeaksOf(const http::Request &request, http::Response &response) {
    const auto caller = CallerOf(request);
    if (!caller) return Json(response, 401, JsonError("sessão necessária"));
    const auto record = RecordOf(request, response, *caller);
    if (!record) return;
    const auto *part = PartAsked(*record, request, response);
    if (!part) return;
    response.set_header("Cache-Control", "private, max-age=3600");
    if (!IsLocal(*record)) {
      const std::string base = ServiceOf(*record);
      // As in Audio, a relayed request is not sent on again.
      if (base.empty() || !caller->via.empty())
        return Json(response, 404, JsonError("gravação em outra máquina"));
      const auto answer =
          RelayTo(base, *caller)
              .Get("/api/calls/" + std::to_string(record->id) + "/peaks?part=" + std::to_string(part->part),
                   "");
      if (!answer || answer->status != 200)
        return Json(response, 502, JsonError("forma de onda em outra máquina indisponível"));
      response.set_content(answer->body, "application/json; charset=utf-8");
      return;
    }
    const auto file = LocalFile(*record, *part);
    // The first bytes are checked before the cache is asked, so a file that is not sound gets no
    // waveform.
    const auto peaks = file && IsAudioFile(*file) ? peaks_.Get(*file) : std::nullopt;
    if (!peaks) return Json(response, 404, JsonError("forma de onda indisponível"));
    response.set_content(PeaksJson(*peaks), "application/json; charset=utf-8");
  }

  void LoginPage(http::Response &response, int status, const std::string &message) {
    const PageFile *file = FindPageFile("login.html");
    std::string page(file->data, file->size);
    const std::string mark = "<!--mensagem-->";
    // The message goes into the HTML as it is, without escaping, so callers must pass fixed texts
    // and not what a user typed.
    if (const auto at = page.find(mark); at != std::string::npos) page.replace(at, mark.size(), message);
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(page, file->contentType);
  }

  void Login(const http::Request &request, http::Response &response) {
    if (!LoginRequired()) {
      response.status = 303;
      response.set_header("Location", "/");
      return;
    }
    // The user and the password come in the form's body only, never in the address (which lands in logs and
    // the browser's history).
    http::Params inAddress;
    // The address is parsed on its own because get_param_value doesn't tell where a value came
    // from: a password found there is refused even when the form has one too.
    if (const auto query = request.target.find('?'); query != std::string::npos)
      http::ParseQuery(request.target.substr(query + 1), inAddress);
    const bool form =
        request.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
    const std::string user = request.get_param_value("user");
    const std::string password = request.get_param_value("password");
    if (!form || inAddress.count("user") != 0 || inAddress.count("password") != 0 || user.empty() ||
        user.size() > kLongestLoginField || password.size() > kLongestLoginField)
      return LoginPage(response, 400, "Informe usuário e senha.");
    // Counted before the hash is looked at: guesses sent together are all counted.
    if (const auto wait = brake_.Begin(user, request.remote_addr); wait > std::chrono::seconds::zero()) {
      response.set_header("Retry-After", std::to_string(wait.count()));
      return LoginPage(response, 429, "Muitas tentativas. Tente novamente mais tarde.");
    }
    bool good = false;
    {
      // One hash at a time: each takes tens of megabytes.
      std::lock_guard lock(verifyMutex_);
      // The lock ends with this block, so the wait after a failed login below doesn't hold up the
      // logins of others.
      good = options_.accounts->Verify(user, password);
    }
    if (!good) {
      // The typed name is reduced to plain characters first, so a line break in it cannot begin a
      // false line in the log.
      Error("falha de login para '" + SafeFileName(user) + "' de " + request.remote_addr);
      // The options may bring their own wait, so the delay can be had without a sleeping thread.
      if (options_.sleep)
        options_.sleep(options_.failedLoginDelay);
      else
        std::this_thread::sleep_for(options_.failedLoginDelay);
      return LoginPage(response, 401, "Usuário ou senha incorretos.");
    }
    brake_.Succeeded(user, request.remote_addr);
    const std::string token = sessions_.Open(user);
    // HttpOnly keeps the cookie from the page's scripts and SameSite=Strict from requests begun by
    // other sites. The browser drops it after 43200 seconds, which is 12 hours.
    response.set_header("Set-Cookie", std::string(kCookie) + "=" + token +
                                          "; Path=/; Max-Age=43200; HttpOnly; SameSite=Strict");
    // With 303 the browser goes on with a GET, so reloading the page doesn't post the password
    // again.
    response.status = 303;
    response.set_header("Location", "/");
  }

  // Must stay the first member: the initialisers of those below read it, and members are built in
  // the order of their declaration.
  WebOptions options_;
  std::unique_ptr<CataloguePool> pool_;
  std::filesystem::path root_;
  std::mutex verifyMutex_;
  PeaksCache peaks_;
  Sessions sessions_;
  LoginBrake brake_;
  PlayLedger ledger_;
  // Guards stopping_ only; the ledger is swept without it.
  std::mutex sweepMutex_;
  std::condition_variable sweepWake_;
  bool stopping_ = false;
  std::thread sweeper_;
  std::mutex storageMutex_;
  std::string storage_;  // the last count, as JSON
  std::chrono::steady_clock::time_point storageAt_;
  http::Server server_;
  std::thread thread_;
  // Must stay above panel_, which holds a bare pointer to it: members are destroyed from the last
  // to the first, so the panel goes before what it points to.
  std::unique_ptr<RemoteLines> others_;  // with options_.liveLines and a relay secret
  std::unique_ptr<LivePanel> panel_;     // with options_.liveLines
};

// The catalogue is kept by reference when the options bring no openCatalogue, so it must then
// outlive the service.
WebService::WebService(catalogue::Catalogue &catalogue, WebOptions options)
    : impl_(std::make_unique<Impl>(&catalogue, std::move(options))) {}
// For options with openCatalogue set, which gives the pool its connections; there is no catalogue
// to fall back on.
WebService::WebService(WebOptions options) : impl_(std::make_unique<Impl>(nullptr, std::move(options))) {}
// Defined here because destroying the unique_ptr needs the whole Impl class, which this file alone
// defines.
WebService::~WebService() {
  impl_->Stop();
}
int WebService::Bind(const std::string &host, int port) {
  return impl_->Bind(host, port);
}
void WebService::Run() {
  impl_->Run();
}
void WebService::Start() {
  impl_->Start();
}
void WebService::Stop() {
  impl_->Stop();
}

}  // namespace web
