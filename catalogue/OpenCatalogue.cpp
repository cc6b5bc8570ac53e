// Opening a catalogue where its location says, the recorder's settings, and the small helpers of the store.
#include <openssl/evp.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalogue/Catalogue.h"
#include "catalogue/PostgresDb.h"
#include "catalogue/SqlCatalogue.h"
#include "catalogue/SqliteDb.h"
#include "platform/settings/Settings.h"

namespace catalogue {

namespace fs = std::filesystem;

// A PostgreSQL URL wins over the folder, which is needed only for SQLite. The deadline is set on
// the connection itself, by the server's statement_timeout or by SqliteDb; zero or less sets none.
std::shared_ptr<SqlDb> OpenSqlDb(const CatalogueLocation &location) {
  if (!location.postgresUrl.empty()) {
    auto db = std::make_shared<PostgresDb>(location.postgresUrl);
    if (location.statementDeadlineMs > 0)
      db->Exec("SET statement_timeout = " + std::to_string(location.statementDeadlineMs));
    return db;
  }
  if (location.recordingsFolder.empty()) throw CatalogueError("Pasta de gravações não informada");
  auto db = std::make_shared<SqliteDb>((fs::path(location.recordingsFolder) / kSqliteCatalogueName).string());
  if (location.statementDeadlineMs > 0)
    db->SetStatementDeadline(std::chrono::milliseconds(location.statementDeadlineMs));
  return db;
}

// Migrate runs before the catalogue is made, so that its statements meet the current tables.
// OpenSqlDb alone does not migrate.
std::unique_ptr<Catalogue> OpenCatalogue(const CatalogueLocation &location) {
  std::shared_ptr<SqlDb> db = OpenSqlDb(location);
  Migrate(*db);
  return std::make_unique<SqlCatalogue>(std::move(db));
}

namespace {

std::string HostName() {
  // Zeroed and filled to one byte less than its size, so that a host name cut short still ends in
  // a null.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "gravador";
  return name;
}

// The variable wins without a check that its file exists; the user's file counts only when it is
// there, else the system's path is given.
fs::path SettingsFile() {
  if (const char *env = std::getenv("GRAVACAO_CONFIG"); env && *env) return env;
  if (const char *home = std::getenv("HOME"); home && *home) {
    const fs::path user = fs::path(home) / ".config" / "gravacao-audio" / "gravacao.conf";
    std::error_code ec;
    if (fs::exists(user, ec)) return user;
  }
  return "/etc/gravacao-audio/gravacao.conf";
}

}  // namespace

// A settings file that does not exist is no error: the defaults of RecorderSettings stand. One
// that cannot be read, or holds a refused value, throws CatalogueError, so no half-read settings
// are returned.
RecorderSettings LoadRecorderSettings() {
  RecorderSettings settings;
  const fs::path file = SettingsFile();
  std::error_code ec;
  if (fs::exists(file, ec)) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A file that could not be opened leaves the stream failed. An empty one sets the failure on
    // text instead, and passes as a file without settings.
    if (!in) throw CatalogueError("Configuração do gravador " + file.string() + " não pôde ser lida");
    settings::Fault fault;
    const auto lines = settings::Read(text.str(), settings::Syntax{"#", false, true}, &fault);
    if (!lines) {
      // An empty key in the fault means the line was not of the form key = value; otherwise the
      // value of that key was refused.
      throw CatalogueError(
          "Configuração do gravador " + file.string() + ", linha " + std::to_string(fault.line) +
          (fault.key.empty() ? ": esperado chave = valor" : ", chave " + fault.key + ": valor inválido"));
    }
    const auto invalid = [&file](const settings::Line &line) {
      return CatalogueError("Configuração do gravador " + file.string() + ", linha " +
                            std::to_string(line.number) + ", chave " + line.key + ": valor inválido");
    };
    // A whole number of days or percent within its range; anything else is refused with its line.
    const auto number = [&invalid](const settings::Line &line, int highest) {
      int n = -1;
      const char *end = line.value.data() + line.value.size();
      const auto r = std::from_chars(line.value.data(), end, n);
      // from_chars stops at the first character it cannot use, so without the comparison with end
      // "30d" would pass as 30. An empty value fails through ec.
      if (r.ec != std::errc() || r.ptr != end || n < 0 || n > highest) throw invalid(line);
      return n;
    };
    for (const settings::Line &line : *lines) {
      if (line.key == "retention_days") {
        settings.retentionDays = number(line, 36500);
      } else if (line.key == "archive_after_days") {
        settings.archiveAfterDays = number(line, 36500);
      } else if (line.key == "archive_format") {
        if (line.value != "opus" && line.value != "flac") throw invalid(line);
        settings.archiveFormat = line.value;
      } else if (line.key == "min_free_percent") {
        settings.minFreePercent = number(line, 99);
      } else if (line.key == "recorder_id") {
        settings.recorderId = line.value;
      } else if (line.key == "postgresql") {
        settings.postgresUrl = line.value;
      } else if (line.key == "web_address") {
        settings.webAddress = line.value;
      } else if (line.key == "relay_secret") {
        settings.relaySecret = line.value;
      } else if (line.key == "live_socket") {
        settings.liveSocket = line.value;
      }
      // Other keys belong to other programs reading the same file.
    }
  }
  // Runs after the file is read, so both an absent and an empty recorder_id take the host name,
  // and the id then follows a change of that name.
  if (settings.recorderId.empty()) settings.recorderId = HostName();
  return settings;
}

namespace {

// Both tables are indexed by the enum's value and searched to get it back, so their order must
// stay that of Outcome and RecordingStatus.
constexpr const char *kOutcomeNames[] = {"inProgress", "answered", "missed", "notAnswered", "busy", "fax"};
constexpr const char *kStatusNames[] = {"recording", "kept",    "deleted",      "deleteFailed",
                                        "fragment",  "missing", "policyDeleted"};

// The position of the exact, case-sensitive match becomes the enum value; an unknown name gives
// nullopt, not a default.
template <typename E, std::size_t N>
std::optional<E> Named(const char *const (&names)[N], const std::string &name) {
  for (std::size_t i = 0; i < N; ++i)
    if (name == names[i]) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

const char *OutcomeName(Outcome outcome) {
  const auto i = static_cast<std::size_t>(outcome);
  // A value beyond the table gets a name instead of a read past its end.
  return i < std::size(kOutcomeNames) ? kOutcomeNames[i] : "inProgress";
}

std::optional<Outcome> OutcomeNamed(const std::string &name) {
  return Named<Outcome>(kOutcomeNames, name);
}

const char *RecordingStatusName(RecordingStatus status) {
  const auto i = static_cast<std::size_t>(status);
  return i < std::size(kStatusNames) ? kStatusNames[i] : "kept";
}

std::optional<RecordingStatus> RecordingStatusNamed(const std::string &name) {
  return Named<RecordingStatus>(kStatusNames, name);
}

// Keeps ASCII digits only, in their order: "(0) 12-34" gives "01234", and a text without digits
// gives an empty string.
std::string DigitsOf(const std::string &number) {
  std::string digits;
  for (char c : number)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

std::string RedactUrl(const std::string &url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const auto at = url.find('@', scheme + 3);
  const auto slash = url.find('/', scheme + 3);
  std::string out = url;
  // An @ after the first slash belongs to the path or the parameters, not to the user part. After
  // the scheme, "u:p@h/db" becomes "u:***@h/db"; a user without a password is left as it is.
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
    const auto colon = url.find(':', scheme + 3);
    if (colon != std::string::npos && colon < at) out = url.substr(0, colon + 1) + "***" + url.substr(at);
  }
  // A password given as a parameter ("?password=...") is hidden as well.
  for (std::size_t p = out.find("password="); p != std::string::npos; p = out.find("password=", p + 1)) {
    const auto end = out.find('&', p);
    out = out.substr(0, p + 9) + "***" + (end == std::string::npos ? "" : out.substr(end));
  }
  return out;
}

namespace {

// Two digits for each byte, the high half first: 0xA7 gives "a7", and a SHA-256 digest of 32 bytes
// gives 64 characters.
std::string LowerHex(const unsigned char *bytes, unsigned int length) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out;
}

}  // namespace

// Reads in pieces of 64 KiB, so memory does not grow with the recording. Failure to open, read or
// digest gives an empty string, which callers must not take for a digest.
std::string Sha256OfFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return {};
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the fail bit, yet its bytes belong to the
    // digest; so the count decides, not the state of the stream.
    const auto got = in.gcount();
    if (got > 0 && EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(got)) != 1) ok = false;
  }
  // Only bad() tells a read error from the plain end of the file, where the fail bit is set as
  // well.
  if (in.bad()) ok = false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) ok = false;
  // Freed before ok is looked at, so that failed runs release the context too.
  EVP_MD_CTX_free(ctx);
  if (!ok) return {};
  return LowerHex(digest, length);
}

// The same form of digest as Sha256OfFile for bytes already in memory, so the two can be compared
// as strings.
std::string Sha256OfText(const std::string &bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return LowerHex(digest, length);
}

}  // namespace catalogue
