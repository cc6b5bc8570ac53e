// The catalogue of kept calls: what one kept recording is made of, how it is searched, and the store that
// keeps the rows (SQLite in the recordings folder by default, or one PostgreSQL shared by several
// recorders). It knows nothing of the window, the binding or the board.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace catalogue {

// The direction of the call: the port's "E" (incoming) or "S" (outgoing); unknown before either is known.
enum class Direction { Unknown = 0, Incoming = 1, Outgoing = 2 };

// A line event of the call, with its time from the start of the recording (negative when it came before
// the recording started, such as the rings and the caller id of an incoming call).
enum class EventKind { Ring = 0, DialTone = 1, Calling = 2, Answer = 3, Busy = 4, Fax = 5, Digit = 6 };

struct CallEvent {
  EventKind kind = EventKind::Ring;
  std::int64_t offsetMs = 0;
  // Digit: the digit's character ("0".."9", "*", "#", "A".."D"); Answer: the answer type as a number;
  // empty otherwise.
  std::string detail;

  bool operator==(const CallEvent &) const = default;
};

// One kept recording. A call the recorder splits into several recordings gives one record per kept
// recording, with one callId and parts numbered from 1 in recording order.
struct CallRecord {
  std::int64_t id = 0;     // assigned by the store; 0 before the row is stored
  std::string recorderId;  // the recorder machine (its host name unless set otherwise)
  std::string callId;      // the same for every recording of one call (unique across recorders)
  int part = 1;
  int port = 0;
  Direction direction = Direction::Unknown;
  std::string callerId;       // as logged after "BINA: " for this call; empty when none
  std::string dialledNumber;  // as logged after "Numero Discado: " for this call; empty when none
  bool answered = false;
  int answerType = -1;       // the AnswerType of the answer event; -1 when not answered
  std::int64_t startMs = 0;  // wall time, milliseconds since 1970-01-01 UTC
  std::int64_t endMs = 0;
  std::int64_t recordedMs = 0;  // the recorded length
  int stopStatus = 0;           // the StopStatus of the recording's stop
  std::string filePath;         // relative to the recordings folder, '/' separated ("Gravacao_....wav")
  std::int64_t fileSize = 0;
  std::string fileFormat;  // "alaw", "pcm16", "ulaw", "gsm610"
  std::string sha256;      // of the closed file, lowercase hex; empty when not computed
  bool missing = false;    // the file is gone from the recordings folder (found by a check)
  std::vector<CallEvent> events;
  // A stored value of the row could not be read (what could is kept); the row is shown as damaged.
  bool damaged = false;

  bool operator==(const CallRecord &) const = default;
};

// Where a page of a search ends; the next page starts after it (keyset paging, never an offset).
struct Cursor {
  std::int64_t startMs = 0;
  std::int64_t id = 0;

  bool operator==(const Cursor &) const = default;
};

struct SearchQuery {
  enum class Match { Prefix, Contains };
  std::string number;  // caller id or dialled number; empty matches every call
  Match match = Match::Prefix;
  std::optional<std::int64_t> fromMs;  // start time at or after
  std::optional<std::int64_t> toMs;    // start time before
  std::optional<int> port;
  std::optional<std::string> recorderId;
  std::optional<Direction> direction;
  std::optional<bool> answered;
  std::optional<std::int64_t> minRecordedMs;
  std::optional<std::int64_t> afterId;  // only rows stored after this id (to follow new rows live)
  bool newestFirst = true;              // sorted by (startMs, id)
  int limit = 50;                       // 1..1000
  std::optional<Cursor> after;          // the previous page's next
};

struct SearchPage {
  std::vector<CallRecord> rows;
  std::optional<Cursor> next;  // absent on the last page
};

// A recorder that reports to the catalogue, and where its web service plays its files from.
struct RecorderInfo {
  std::string recorderId;
  std::string webAddress;  // "http://host:port", empty when the recorder runs no web service

  bool operator==(const RecorderInfo &) const = default;
};

// A store that cannot be opened or used: its message is a Portuguese line fit for the log.
class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Catalogue {
 public:
  virtual ~Catalogue() = default;

  // Stores one record (its id is ignored) and returns the id it was given. A record of a file already
  // stored (the same recorder and file path) replaces the stored one and keeps its id, so that storing a
  // record twice (after a crash, or from a rebuild) never gives two rows for one file.
  virtual std::int64_t Insert(const CallRecord &record) = 0;
  // Stores several records in one transaction.
  virtual void InsertBatch(const std::vector<CallRecord> &records) = 0;

  virtual SearchPage Search(const SearchQuery &query) = 0;
  virtual std::optional<CallRecord> Get(std::int64_t id) = 0;
  // Every record of one call, in part order.
  virtual std::vector<CallRecord> Call(const std::string &callId) = 0;

  virtual void RegisterRecorder(const RecorderInfo &recorder) = 0;
  virtual std::vector<RecorderInfo> Recorders() = 0;

  // The record of one file of a recorder, when stored.
  virtual std::optional<CallRecord> FindFile(const std::string &recorderId, const std::string &filePath) = 0;
  // Marks a record's file as gone from the recordings folder, or found again.
  virtual void SetMissing(std::int64_t id, bool missing) = 0;
};

// Where a catalogue lives: the SQLite file of a recordings folder, or a PostgreSQL database.
struct CatalogueLocation {
  std::string recordingsFolder;  // the SQLite catalogue lives in this folder
  std::string postgresUrl;       // "postgresql://..."; when set, the catalogue is there
  // A statement that runs longer is cancelled with a CatalogueError (0: no limit). For a service that answers
  // many clients, so that one costly search cannot hold a connection for long.
  int statementDeadlineMs = 0;
};

// The recorder's own settings for the catalogue (the window has no place for them), read from the first of
// $GRAVACAO_CONFIG, ~/.config/gravacao-audio/gravacao.conf and /etc/gravacao-audio/gravacao.conf that exists,
// as "key = value" lines: recorder_id (default: the host name), postgresql (a "postgresql://..." URL; the
// SQLite catalogue of the recordings folder when absent), web_address (this recorder's web service),
// relay_secret (shared by the recorders of one catalogue: their web services fetch each other's recordings
// with it; never shown in a log).
struct RecorderSettings {
  std::string recorderId;
  std::string postgresUrl;
  std::string webAddress;
  std::string relaySecret;
};
// Throws CatalogueError for a file that exists but cannot be read or has a malformed line.
RecorderSettings LoadRecorderSettings();

// Opens (creating or migrating as needed) the catalogue at a location; throws CatalogueError.
std::unique_ptr<Catalogue> OpenCatalogue(const CatalogueLocation &location);

// The name of the SQLite catalogue inside a recordings folder.
inline constexpr const char *kSqliteCatalogueName = "catalogo.sqlite";
// The schema version this build writes; a store of a newer version is refused, an older one migrated.
inline constexpr int kSchemaVersion = 2;

// Lowercase hexadecimal SHA-256 of a file's bytes; empty when the file cannot be read.
std::string Sha256OfFile(const std::string &path);
// The same of a text's bytes.
std::string Sha256OfText(const std::string &bytes);

// A PostgreSQL URL with its password (if any) replaced by "***", fit for a log line.
std::string RedactUrl(const std::string &url);

}  // namespace catalogue
