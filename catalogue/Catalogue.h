// The catalogue of calls: what one call and its recordings are made of, how it is searched, and the store
// that keeps the rows (SQLite in the recordings folder by default, or one PostgreSQL shared by several
// recorders). It knows nothing of the window, the binding or the board.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/naming/CallWords.h"

namespace catalogue {

// The direction of the call: the port's "E" (incoming) or "S" (outgoing); unknown before either is known.
using Direction = naming::Direction;

// A line event of the call, with its time from the start of the call (its first sign: the first ring or
// caller id of an incoming call, the dial tone of an outgoing one).
using EventKind = naming::EventKind;

struct CallEvent {
  EventKind kind = EventKind::Ring;
  std::int64_t offsetMs = 0;
  // Digit: the digit's character ("0".."9", "*", "#", "A".."D"); Answer: the answer type as a number;
  // empty otherwise.
  std::string detail;

  bool operator==(const CallEvent &) const = default;
};

// How a call ended, as the line carried it (never from whether a file was kept).
enum class Outcome { InProgress = 0, Answered = 1, Missed = 2, NotAnswered = 3, Busy = 4, Fax = 5 };
// Recording: being written; Kept: closed and kept; Deleted: deleted by the window's rules; DeleteFailed: the
// window's deletion failed (the file is still there, it is not a call's audio); Fragment: left by a crash and
// shorter than the minimum the recorder had then; Missing: gone from the folder; PolicyDeleted: its audio
// deleted by the retention policy (when, the maintenance's log tells).
enum class RecordingStatus {
  Recording = 0,
  Kept = 1,
  Deleted = 2,
  DeleteFailed = 3,
  Fragment = 4,
  Missing = 5,
  PolicyDeleted = 6
};

// One recording of a call (a part). A call the window's cycle splits into several files has parts numbered
// from 1 in recording order.
struct Recording {
  std::int64_t id = 0;  // assigned by the store
  int part = 1;
  std::string filePath;  // relative to the recordings folder, '/' separated ("Gravacao_....wav")
  RecordingStatus status = RecordingStatus::Kept;
  std::int64_t startMs = 0;     // wall time of its start (the call's start plus the monotonic difference)
  std::int64_t endMs = 0;       // 0 while it is being written
  std::int64_t recordedMs = 0;  // the recorded length
  int stopStatus = 0;           // the StopStatus of the recording's stop
  int minSeconds = 0;           // the shortest recording the recorder kept when this one began
  std::int64_t fileSize = 0;
  std::string fileFormat;   // "alaw", "pcm16", "ulaw", "gsm610"; "opus" or "flac" once archived
  std::string sha256;       // of the closed file, lowercase hex; empty when not computed
  std::int64_t lostMs = 0;  // audio the board could not record
  // PolicyDeleted: when the policy deleted its audio (from the maintenance's log); 0 otherwise.
  std::int64_t policyDeletedMs = 0;

  bool operator==(const Recording &) const = default;
};

// A legal hold an administrator put on a call: while it stands, neither the retention policy nor the
// free-space rule deletes or converts the call's recordings.
struct CallHold {
  std::string reason;
  std::string heldBy;  // the administrator
  std::int64_t atMs = 0;

  bool operator==(const CallHold &) const = default;
};

// One call of a line, from its first sign to its end, with its recordings (none for a missed call).
struct CallRecord {
  std::int64_t id = 0;     // assigned by the store; 0 before the row is stored
  std::string recorderId;  // the recorder machine (its host name unless set otherwise)
  std::string callId;      // unique across recorders and runs
  int port = 0;
  Direction direction = Direction::Unknown;
  std::string callerId;       // as logged after "BINA: " for this call; empty when none
  std::string dialledNumber;  // as logged after "Numero Discado: "; several numbers joined by ", "
  int rings = 0;
  Outcome outcome = Outcome::InProgress;
  int answerType = -1;       // the AnswerType of the answer event; -1 when not answered
  std::int64_t startMs = 0;  // wall time, milliseconds since 1970-01-01 UTC
  std::int64_t endMs = 0;    // 0 while the call goes on
  std::int64_t lostMs = 0;   // audio the board could not record, over every recording
  std::vector<CallEvent> events;
  std::vector<Recording> recordings;  // in part order
  std::optional<CallHold> hold;       // kept apart from the call's facts: storing the call again keeps it
  // A stored value of the row could not be read (what could is kept); the row is shown as damaged.
  bool damaged = false;

  bool operator==(const CallRecord &) const = default;
};

// The outcome's name in the API and the index's facts ("answered", "missed", ...), and back.
const char *OutcomeName(Outcome outcome);
std::optional<Outcome> OutcomeNamed(const std::string &name);
const char *RecordingStatusName(RecordingStatus status);
std::optional<RecordingStatus> RecordingStatusNamed(const std::string &name);

// The digits of a number as people write it ("+55 (11) 98765-4321" gives "5511987654321").
std::string DigitsOf(const std::string &number);

// Where a page of a search ends; the next page starts after it (keyset paging, never an offset).
struct Cursor {
  std::int64_t startMs = 0;
  std::int64_t id = 0;

  bool operator==(const Cursor &) const = default;
};

struct SearchQuery {
  enum class Match { Prefix, Contains };
  // Caller id or dialled number, as people write it: its digits are matched (a leading "+55" may be left
  // out of the stored number). Empty matches every call.
  std::string number;
  Match match = Match::Prefix;
  std::optional<std::int64_t> fromMs;  // start time at or after
  std::optional<std::int64_t> toMs;    // start time before
  std::optional<int> port;
  std::optional<std::string> recorderId;
  std::optional<Direction> direction;
  std::optional<bool> answered;  // answered, or any other outcome
  std::optional<Outcome> outcome;
  std::optional<std::int64_t> minRecordedMs;  // the call's recordings together at least this long
  std::optional<std::int64_t> afterId;        // only rows stored after this id (to follow new rows live)
  bool newestFirst = true;                    // sorted by (startMs, id)
  int limit = 50;                             // 1..1000
  std::optional<Cursor> after;                // the previous page's next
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

  // Stores one call with its recordings (the ids given are ignored) and returns the call's id. A call
  // already stored (the same recorder and call id) is replaced and keeps its id, and so is a recording of
  // a file already stored (the same recorder and file path), so that storing a call twice (after a crash,
  // or from a rebuild) never gives two rows for one call or one file.
  virtual std::int64_t Insert(const CallRecord &record) = 0;
  // Stores several calls in one transaction.
  virtual void InsertBatch(const std::vector<CallRecord> &records) = 0;

  virtual SearchPage Search(const SearchQuery &query) = 0;
  virtual std::optional<CallRecord> Get(std::int64_t id) = 0;
  // The call of a call id.
  virtual std::optional<CallRecord> Call(const std::string &callId) = 0;

  virtual void RegisterRecorder(const RecorderInfo &recorder) = 0;
  virtual std::vector<RecorderInfo> Recorders() = 0;

  // The call of one file of a recorder, when stored.
  virtual std::optional<CallRecord> FindFile(const std::string &recorderId, const std::string &filePath) = 0;
  // Sets the status of a recording (by its id): Missing when its file is gone, Kept when found again.
  virtual void SetStatus(std::int64_t recordingId, RecordingStatus status) = 0;
  // Puts a legal hold on a call (by its id), or lifts it (nullopt); false when there is no such call.
  virtual bool SetHold(std::int64_t callId, const std::optional<CallHold> &hold) = 0;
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
// with it; never shown in a log), and the policy of what is kept: retention_days (a call's audio is deleted
// that many days after the call; 0 or absent keeps it), archive_after_days (converted to the archive format
// that many days after the call, 0 at once; absent never), archive_format ("opus", the default, or "flac")
// and min_free_percent (below that much free space in the recordings' file system, archive first, then
// delete the oldest; 0 or absent: no such rule).
struct RecorderSettings {
  std::string recorderId;
  std::string postgresUrl;
  std::string webAddress;
  std::string relaySecret;
  // The live lines' socket, for the recorder that serves it and gravacoes-web that reads it; empty: the
  // default (live/LinhasAoVivo.h).
  std::string liveSocket;
  int retentionDays = 0;
  std::optional<int> archiveAfterDays;
  std::string archiveFormat = "opus";
  int minFreePercent = 0;
};
// Throws CatalogueError for a file that exists but cannot be read or has a malformed line.
RecorderSettings LoadRecorderSettings();

// Opens (creating or migrating as needed) the catalogue at a location; throws CatalogueError.
std::unique_ptr<Catalogue> OpenCatalogue(const CatalogueLocation &location);

// The name of the SQLite catalogue inside a recordings folder.
inline constexpr const char *kSqliteCatalogueName = "catalogo.sqlite";
// The schema version this build writes; a store of a newer version is refused, an older one migrated.
inline constexpr int kSchemaVersion = 5;

// Lowercase hexadecimal SHA-256 of a file's bytes; empty when the file cannot be read.
std::string Sha256OfFile(const std::string &path);
// The same of a text's bytes.
std::string Sha256OfText(const std::string &bytes);

// A PostgreSQL URL with its password (if any) replaced by "***", fit for a log line.
std::string RedactUrl(const std::string &url);

}  // namespace catalogue
