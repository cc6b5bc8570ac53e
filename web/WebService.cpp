#include "web/WebService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "web/PageFiles.h"
#include "web/Peaks.h"
#include "web/Query.h"

namespace web {

namespace {

constexpr const char *kCookie = "gravacoes_sessao";
constexpr std::size_t kLongestLoginField = 256;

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

std::string JsonText(const std::string &text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonError(const std::string &message) {
  return "{\"error\":" + JsonText(message) + "}";
}

std::string CookieValue(const httplib::Request &request, const std::string &name) {
  const auto header = request.get_header_value("Cookie");
  std::size_t at = 0;
  while (at < header.size()) {
    auto end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    const std::string pair = Trim(header.substr(at, end - at));
    const auto equals = pair.find('=');
    if (equals != std::string::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
    at = end + 1;
  }
  return "";
}

// The host part of a Host header: "127.0.0.1:8080" -> "127.0.0.1", "[::1]:8080" -> "[::1]".
std::string HostOf(const std::string &header) {
  if (!header.empty() && header.front() == '[') {
    const auto close = header.find(']');
    return close == std::string::npos ? header : header.substr(0, close + 1);
  }
  const auto colon = header.find(':');
  return colon == std::string::npos ? header : header.substr(0, colon);
}

// A name fit for Content-Disposition: letters, digits, '.', '_' and '-' only.
std::string SafeFileName(const std::string &path) {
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
  for (std::size_t i = at; i < address.size(); ++i) {
    const char c = address[i];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!plain) return "";
  }
  return address;
}

struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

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
    if (!last || *last < *first) return whole;
  }
  if (*first >= size) return ByteRange{ByteRange::Kind::Unsatisfiable, 0, 0};
  range.first = *first;
  range.last = last && *last < size ? *last : size - 1;
  return range;
}

class WebService::Impl {
 public:
  Impl(catalogue::Catalogue &catalogue, WebOptions options)
      : catalogue_(catalogue),
        options_(std::move(options)),
        peaks_(options_.peaksCacheFolder, options_.peakSlices),
        brake_(options_.loginFailureLimit, options_.loginBrakeWindow) {
    std::error_code error;
    root_ = std::filesystem::weakly_canonical(options_.recordingsFolder, error);
    if (error) root_ = options_.recordingsFolder;
    Routes();
  }

  int Bind(const std::string &host, int port) {
    const int bound =
        port == 0 ? server_.bind_to_any_port(host) : (server_.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    return bound;
  }
  void Run() { server_.listen_after_bind(); }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  bool LoginRequired() const { return options_.accounts.has_value(); }

  void Error(const std::string &line) {
    if (options_.errorLog) options_.errorLog(line);
  }

  static void Json(httplib::Response &response, int status, const std::string &body) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(body, "application/json; charset=utf-8");
  }

  static void Page(httplib::Response &response, const char *name) {
    const PageFile *file = FindPageFile(name);
    if (file == nullptr) {
      response.status = 404;
      return;
    }
    response.set_header("Cache-Control", "no-cache");
    response.set_content(file->data, file->size, file->contentType);
  }

  // The user of the request: the session's, or "-" where no login is needed.
  std::optional<std::string> UserOf(const httplib::Request &request) {
    if (!LoginRequired()) return std::string("-");
    return sessions_.UserOf(CookieValue(request, kCookie));
  }

  httplib::Server::HandlerResponse Gate(const httplib::Request &request, httplib::Response &response) {
    // The audio handler reads the Range header itself; nothing else is served in parts.
    const_cast<httplib::Request &>(request).ranges.clear();
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("X-Frame-Options", "DENY");
    response.set_header("Content-Security-Policy",
                        "default-src 'self'; media-src *; connect-src *; img-src 'self' data:; "
                        "frame-ancestors 'none'; form-action 'self'");
    if (!LoginRequired()) {
      // Without accounts only this machine may ask: a page elsewhere that had a name of its own resolve to
      // 127.0.0.1 still sends that name as its Host.
      if (!IsLocalAddress(HostOf(request.get_header_value("Host")))) {
        Json(response, 403, JsonError("acesso negado"));
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (request.path == "/login" || request.path == "/style.css")
      return httplib::Server::HandlerResponse::Unhandled;
    if (UserOf(request)) return httplib::Server::HandlerResponse::Unhandled;
    if (request.path.rfind("/api/", 0) == 0) {
      Json(response, 401, JsonError("sessão necessária"));
    } else {
      response.status = 303;
      response.set_header("Location", "/login");
    }
    return httplib::Server::HandlerResponse::Handled;
  }

  void Routes() {
    server_.set_payload_max_length(16 * 1024);
    server_.set_tcp_nodelay(true);  // small answers leave at once, not after the peer's delayed ack
    server_.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
      return Gate(request, response);
    });
    server_.set_exception_handler(
        [this](const httplib::Request &request, httplib::Response &response, std::exception_ptr exception) {
          std::string what = "unknown";
          int status = 500;
          try {
            std::rethrow_exception(exception);
          } catch (const catalogue::CatalogueError &e) {
            what = e.what();
            status = 503;  // the store is down or broken: the page may try again
          } catch (const std::exception &e) {
            what = e.what();
          } catch (...) {
          }
          Error("gravacoes-web: " + request.method + " " + request.path + ": " + what);
          Json(response, status, JsonError(status == 503 ? "catálogo indisponível" : "erro interno"));
        });
    server_.set_error_handler([](const httplib::Request &, httplib::Response &response) {
      if (response.body.empty()) {
        response.set_content(JsonError(response.status == 404 ? "não encontrado" : "pedido recusado"),
                             "application/json; charset=utf-8");
      }
    });

    server_.Get("/",
                [](const httplib::Request &, httplib::Response &response) { Page(response, "index.html"); });
    server_.Get(R"(/(app\.js|style\.css))", [](const httplib::Request &request, httplib::Response &response) {
      Page(response, request.matches[1].str().c_str());
    });
    server_.Get("/login", [this](const httplib::Request &, httplib::Response &response) {
      if (!LoginRequired()) {
        response.status = 303;
        response.set_header("Location", "/");
        return;
      }
      LoginPage(response, 200, "");
    });
    server_.Post("/login", [this](const httplib::Request &request, httplib::Response &response) {
      Login(request, response);
    });
    server_.Post("/logout", [this](const httplib::Request &request, httplib::Response &response) {
      sessions_.Close(CookieValue(request, kCookie));
      response.set_header("Set-Cookie",
                          std::string(kCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
      response.status = 303;
      response.set_header("Location", LoginRequired() ? "/login" : "/");
    });
    server_.Get("/api/me", [this](const httplib::Request &request, httplib::Response &response) {
      const auto user = UserOf(request);
      Json(response, 200,
           std::string("{\"loginRequired\":") + (LoginRequired() ? "true" : "false") +
               ",\"user\":" + JsonText(LoginRequired() ? user.value_or("") : "") + "}");
    });
    server_.Get("/api/recorders", [this](const httplib::Request &, httplib::Response &response) {
      std::string body = "[";
      for (const auto &recorder : Recorders()) {
        if (body.size() > 1) body += ',';
        body += "{\"recorderId\":" + JsonText(recorder.recorderId) +
                ",\"webAddress\":" + JsonText(recorder.webAddress) + "}";
      }
      Json(response, 200, body + "]");
    });
    server_.Get("/api/calls", [this](const httplib::Request &request, httplib::Response &response) {
      Search(request, response);
    });
    server_.Get(R"(/api/calls/([^/]+))", [this](const httplib::Request &request,
                                                httplib::Response &response) { OneCall(request, response); });
    server_.Get(
        R"(/api/calls/([^/]+)/audio)",
        [this](const httplib::Request &request, httplib::Response &response) { Audio(request, response); });
    server_.Get(
        R"(/api/calls/([^/]+)/peaks)",
        [this](const httplib::Request &request, httplib::Response &response) { PeaksOf(request, response); });
  }

  std::vector<catalogue::RecorderInfo> Recorders() {
    std::lock_guard lock(catalogueMutex_);
    return catalogue_.Recorders();
  }

  bool IsLocal(const catalogue::CallRecord &record) const {
    return options_.localRecorderId.empty() || record.recorderId == options_.localRecorderId;
  }

  // The file of a recording of this machine, only when it lies inside the recordings folder.
  std::optional<std::filesystem::path> LocalFile(const catalogue::CallRecord &record,
                                                 const catalogue::Recording &recording) {
    const std::filesystem::path relative(recording.filePath);
    if (recording.filePath.empty() || relative.is_absolute() || relative.has_root_name()) return std::nullopt;
    for (const auto &part : relative)
      if (part == "..") {
        Error("gravacoes-web: row " + std::to_string(record.id) +
              " names a file outside the recordings folder");
        return std::nullopt;
      }
    std::error_code error;
    const auto file = std::filesystem::canonical(root_ / relative, error);
    if (error) return std::nullopt;
    const auto [rootEnd, fileAt] = std::mismatch(root_.begin(), root_.end(), file.begin(), file.end());
    if (rootEnd != root_.end()) {
      Error("gravacoes-web: row " + std::to_string(record.id) +
            " names a file outside the recordings folder");
      return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
  }

  std::vector<std::string> FileStates(const catalogue::CallRecord &record) {
    std::vector<std::string> states;
    for (const auto &recording : record.recordings) states.push_back(FileState(record, recording));
    return states;
  }

  std::string FileState(const catalogue::CallRecord &record, const catalogue::Recording &recording) {
    if (!Playable(recording)) return "missing";
    if (!IsLocal(record)) return recording.fileSize > 0 && recording.fileSize <= 64 ? "empty" : "ok";
    const auto file = LocalFile(record, recording);
    if (!file) return "missing";
    std::error_code error;
    const auto size = std::filesystem::file_size(*file, error);
    if (error) return "missing";
    if (size <= 4096 && !HasSound(*file)) return "empty";
    return "ok";
  }

  static bool HasSound(const std::filesystem::path &file) {
    const auto peaks = ComputePeaks(file, 1);
    return peaks && peaks->frames > 0;
  }

  AudioPlace PlaceOf(const catalogue::CallRecord &record,
                     const std::map<std::string, std::string> &addresses) {
    if (IsLocal(record)) return {};
    const auto found = addresses.find(record.recorderId);
    return found == addresses.end() ? AudioPlace{} : AudioPlace{found->second};
  }

  std::map<std::string, std::string> Addresses() {
    std::map<std::string, std::string> addresses;
    if (options_.localRecorderId.empty()) return addresses;
    for (auto &recorder : Recorders()) {
      const std::string address = PlainWebAddress(recorder.webAddress);
      if (!address.empty()) addresses[recorder.recorderId] = address;
    }
    return addresses;
  }

  static Parameters ParametersOf(const httplib::Request &request) {
    return Parameters(request.params.begin(), request.params.end());
  }

  void Search(const httplib::Request &request, httplib::Response &response) {
    const auto parsed = ParseSearch(ParametersOf(request));
    if (const auto *error = std::get_if<QueryError>(&parsed))
      return Json(response, 400, JsonError(error->message));
    const auto &query = std::get<catalogue::SearchQuery>(parsed);
    catalogue::SearchPage page;
    {
      std::lock_guard lock(catalogueMutex_);
      page = catalogue_.Search(query);
    }
    const auto addresses = Addresses();
    std::string body = "{\"rows\":[";
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
      if (i > 0) body += ',';
      body += RecordJson(page.rows[i], PlaceOf(page.rows[i], addresses), FileStates(page.rows[i]));
    }
    body += "],\"next\":";
    body += page.next ? "\"" + CursorText(*page.next) + "\"" : "null";
    Json(response, 200, body + "}");
  }

  std::optional<catalogue::CallRecord> RecordOf(const httplib::Request &request,
                                                httplib::Response &response) {
    const auto id = ParseId(request.matches[1].str());
    std::optional<catalogue::CallRecord> record;
    if (id) {
      std::lock_guard lock(catalogueMutex_);
      record = catalogue_.Get(*id);
    }
    if (!record) Json(response, 404, JsonError("gravação não encontrada"));
    return record;
  }

  // The recording a request names by its part.
  const catalogue::Recording *PartAsked(const catalogue::CallRecord &record, const httplib::Request &request,
                                        httplib::Response &response) {
    const auto *part = PartOf(record, request.get_param_value("part"));
    if (!part) Json(response, 404, JsonError("arquivo não encontrado"));
    return part;
  }

  void OneCall(const httplib::Request &request, httplib::Response &response) {
    const auto record = RecordOf(request, response);
    if (!record) return;
    const auto addresses = Addresses();
    Json(response, 200,
         "{\"call\":" + RecordJson(*record, PlaceOf(*record, addresses), FileStates(*record)) + "}");
  }

  // A record another recorder holds: its own service answers, when it has one.
  bool Elsewhere(const catalogue::CallRecord &record, const httplib::Request &request,
                 httplib::Response &response) {
    if (IsLocal(record)) return false;
    const auto place = PlaceOf(record, Addresses());
    if (place.base.empty()) {
      Json(response, 404, JsonError("gravação em outra máquina"));
      return true;
    }
    std::string query;
    if (request.has_param("part"))
      query += "part=" + std::to_string(PartOf(record, request.get_param_value("part"))
                                            ? std::stoi(request.get_param_value("part"))
                                            : 0);
    if (request.has_param("download")) query += std::string(query.empty() ? "" : "&") + "download=1";
    const std::string location = place.base + request.path + (query.empty() ? "" : "?" + query);
    response.status = 307;
    response.set_header("Location", location);
    return true;
  }

  void Audio(const httplib::Request &request, httplib::Response &response) {
    const auto record = RecordOf(request, response);
    if (!record || Elsewhere(*record, request, response)) return;
    const auto *part = PartAsked(*record, request, response);
    if (!part) return;
    const auto file = LocalFile(*record, *part);
    auto open = std::make_shared<OpenFile>();
    struct stat status {};
    if (file) open->fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    if (!file || open->fd < 0 || fstat(open->fd, &status) != 0 || !S_ISREG(status.st_mode))
      return Json(response, 404, JsonError("arquivo não encontrado"));
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const bool download = request.get_param_value("download") == "1";

    response.set_header("Accept-Ranges", "bytes");
    response.set_header("Cache-Control", "private, no-cache");
    if (download)
      response.set_header("Content-Disposition",
                          "attachment; filename=\"" + SafeFileName(part->filePath) + "\"");
    const char *type = EndsWith(part->filePath, ".wav") ? "audio/wav" : "application/octet-stream";

    const ByteRange range = request.has_header("Range") ? ParseRange(request.get_header_value("Range"), size)
                                                        : ByteRange{ByteRange::Kind::Whole, 0, 0};
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      response.set_content(JsonError("intervalo fora do arquivo"), "application/json; charset=utf-8");
      return;
    }
    std::uint64_t first = 0;
    std::uint64_t length = size;
    if (range.kind == ByteRange::Kind::Partial) {
      first = range.first;
      length = range.last - range.first + 1;
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                               std::to_string(range.last) + "/" + std::to_string(size));
    } else {
      response.status = 200;
    }
    if (first == 0) LogAccess(request, *record, *part, download ? "download" : "play");
    if (length == 0) {
      response.set_content("", type);
      return;
    }
    response.set_content_provider(
        static_cast<std::size_t>(length), type,
        [open, first](std::size_t offset, std::size_t want, httplib::DataSink &sink) {
          char buffer[64 * 1024];
          const std::size_t count = std::min(want, sizeof buffer);
          const ssize_t got = ::pread(open->fd, buffer, count, static_cast<off_t>(first + offset));
          if (got <= 0) return false;  // the file shrank under us: the connection is closed
          return sink.write(buffer, static_cast<std::size_t>(got));
        });
  }

  void LogAccess(const httplib::Request &request, const catalogue::CallRecord &record,
                 const catalogue::Recording &part, const char *what) {
    if (!options_.accessLog) return;
    const auto user = UserOf(request).value_or("?");
    const std::int64_t now = options_.wallClockMs ? options_.wallClockMs()
                                                  : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::system_clock::now().time_since_epoch())
                                                        .count();
    options_.accessLog(UtcStamp(now) + " " + user + " " + request.remote_addr + " " + what + " " +
                       std::to_string(record.id) + " " + SafeFileName(part.filePath));
  }

  void PeaksOf(const httplib::Request &request, httplib::Response &response) {
    const auto record = RecordOf(request, response);
    if (!record || Elsewhere(*record, request, response)) return;
    const auto *part = PartAsked(*record, request, response);
    if (!part) return;
    const auto file = LocalFile(*record, *part);
    const auto peaks = file ? peaks_.Get(*file) : std::nullopt;
    if (!peaks) return Json(response, 404, JsonError("forma de onda indisponível"));
    // Peaks carry no secret beyond the audio itself; without logins the page of another recorder may draw
    // them.
    if (!LoginRequired()) response.set_header("Access-Control-Allow-Origin", "*");
    response.set_header("Cache-Control", "private, max-age=3600");
    response.set_content(PeaksJson(*peaks), "application/json; charset=utf-8");
  }

  void LoginPage(httplib::Response &response, int status, const std::string &message) {
    const PageFile *file = FindPageFile("login.html");
    std::string page(file->data, file->size);
    const std::string mark = "<!--mensagem-->";
    if (const auto at = page.find(mark); at != std::string::npos) page.replace(at, mark.size(), message);
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(page, file->contentType);
  }

  void Login(const httplib::Request &request, httplib::Response &response) {
    if (!LoginRequired()) {
      response.status = 303;
      response.set_header("Location", "/");
      return;
    }
    const std::string user = request.get_param_value("user");
    const std::string password = request.get_param_value("password");
    if (user.empty() || user.size() > kLongestLoginField || password.size() > kLongestLoginField)
      return LoginPage(response, 400, "Informe usuário e senha.");
    if (brake_.Blocked(user, request.remote_addr)) {
      response.set_header("Retry-After", std::to_string(options_.loginBrakeWindow.count()));
      return LoginPage(response, 429, "Muitas tentativas. Tente novamente mais tarde.");
    }
    bool good = false;
    {
      // One hash at a time: each takes tens of megabytes.
      std::lock_guard lock(verifyMutex_);
      good = options_.accounts->Verify(user, password);
    }
    if (!good) {
      brake_.Failed(user, request.remote_addr);
      Error("gravacoes-web: failed login for '" + SafeFileName(user) + "' from " + request.remote_addr);
      if (options_.sleep)
        options_.sleep(options_.failedLoginDelay);
      else
        std::this_thread::sleep_for(options_.failedLoginDelay);
      return LoginPage(response, 401, "Usuário ou senha incorretos.");
    }
    brake_.Succeeded(user);
    const std::string token = sessions_.Open(user);
    response.set_header("Set-Cookie", std::string(kCookie) + "=" + token +
                                          "; Path=/; Max-Age=43200; HttpOnly; SameSite=Strict");
    response.status = 303;
    response.set_header("Location", "/");
  }

  catalogue::Catalogue &catalogue_;
  WebOptions options_;
  std::filesystem::path root_;
  std::mutex catalogueMutex_;
  std::mutex verifyMutex_;
  PeaksCache peaks_;
  Sessions sessions_;
  LoginBrake brake_;
  httplib::Server server_;
  std::thread thread_;
};

WebService::WebService(catalogue::Catalogue &catalogue, WebOptions options)
    : impl_(std::make_unique<Impl>(catalogue, std::move(options))) {}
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
