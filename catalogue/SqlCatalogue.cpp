#include "catalogue/SqlCatalogue.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace catalogue {

std::int64_t AsInt(const SqlValue &v) {
  if (const auto *x = std::get_if<std::int64_t>(&v)) return *x;
  if (const auto *t = std::get_if<std::string>(&v)) {
    std::int64_t n = 0;
    std::from_chars(t->data(), t->data() + t->size(), n);
    return n;
  }
  return 0;
}

std::string AsText(const SqlValue &v) {
  if (const auto *t = std::get_if<std::string>(&v)) return *t;
  if (const auto *x = std::get_if<std::int64_t>(&v)) return std::to_string(*x);
  return {};
}

namespace {

// One step of the schema: what it runs on each store. Steps are never changed once released; a change of
// the schema is a new step.
struct Migration {
  int version;
  const char *sqlite;
  const char *postgres;
};

#define CALL_COLUMNS(ID, TEXT, BIG)                                                                      \
  "(id " ID ", recorder_id " TEXT " NOT NULL, call_id " TEXT                                             \
  " NOT NULL, part INTEGER NOT NULL, "                                                                   \
  "port INTEGER NOT NULL, direction INTEGER NOT NULL, caller_id " TEXT " NOT NULL, dialled_number " TEXT \
  " NOT NULL, answered INTEGER NOT NULL, answer_type INTEGER NOT NULL, start_ms " BIG                    \
  " NOT NULL, end_ms " BIG " NOT NULL, recorded_ms " BIG                                                 \
  " NOT NULL, stop_status INTEGER NOT NULL, file_path " TEXT " NOT NULL, file_size " BIG                 \
  " NOT NULL, file_format " TEXT " NOT NULL, sha256 " TEXT                                               \
  " NOT NULL, missing INTEGER NOT NULL, events " TEXT " NOT NULL, UNIQUE (recorder_id, file_path))"

// A call a row, and its recordings a row each. The numbers are searched by their digits (the digits of
// each dialled number, separated by a blank).
#define CALLS_V3(ID, TEXT, BIG)                                                                              \
  "CREATE TABLE calls (id " ID ", recorder_id " TEXT " NOT NULL, call_id " TEXT                              \
  " NOT NULL, port INTEGER NOT NULL, direction INTEGER NOT NULL, caller_id " TEXT                            \
  " NOT NULL, caller_digits " TEXT " NOT NULL, dialled_number " TEXT " NOT NULL, dialled_digits " TEXT       \
  " NOT NULL, rings INTEGER NOT NULL, outcome INTEGER NOT NULL, answer_type INTEGER NOT NULL, start_ms " BIG \
  " NOT NULL, end_ms " BIG " NOT NULL, recorded_ms " BIG " NOT NULL, lost_ms " BIG " NOT NULL, events " TEXT \
  " NOT NULL, UNIQUE (recorder_id, call_id));"                                                               \
  "CREATE TABLE recordings (id " ID ", call_row " BIG                                                        \
  " NOT NULL REFERENCES calls (id) ON DELETE CASCADE, "                                                      \
  "recorder_id " TEXT " NOT NULL, part INTEGER NOT NULL, file_path " TEXT                                    \
  " NOT NULL, status INTEGER NOT NULL, start_ms " BIG " NOT NULL, end_ms " BIG " NOT NULL, recorded_ms " BIG \
  " NOT NULL, stop_status INTEGER NOT NULL, min_seconds INTEGER NOT NULL, file_size " BIG                    \
  " NOT NULL, file_format " TEXT " NOT NULL, sha256 " TEXT " NOT NULL, lost_ms " BIG                         \
  " NOT NULL, UNIQUE (recorder_id, file_path));"                                                             \
  "CREATE INDEX recordings_by_call ON recordings (call_row, part);"                                          \
  "CREATE INDEX calls_by_start ON calls (start_ms, id);"                                                     \
  "CREATE INDEX calls_by_outcome ON calls (outcome, start_ms, id);"                                          \
  "CREATE INDEX calls_by_caller ON calls (caller_digits, start_ms, id) WHERE caller_digits <> '';"           \
  "CREATE INDEX calls_by_dialled ON calls (dialled_digits, start_ms, id) WHERE dialled_digits <> '';"        \
  "CREATE INDEX calls_by_caller_group ON calls ((substr(caller_digits, 1, 3)), start_ms, id) "               \
  "WHERE caller_digits <> '';"                                                                               \
  "CREATE INDEX calls_by_dialled_group ON calls ((substr(dialled_digits, 1, 3)), start_ms, id) "             \
  "WHERE dialled_digits <> '';"

// The rows of version 2 (a row a kept recording) are moved into calls by ConvertVersion2 below; the old
// table's indexes go first so that the new ones take their names (the call index stays for the move).
#define DROP_V2_INDEXES                                                                  \
  "DROP INDEX calls_by_start; DROP INDEX calls_by_caller; DROP INDEX calls_by_dialled; " \
  "DROP INDEX calls_by_caller_group; DROP INDEX calls_by_dialled_group; "                \
  "ALTER TABLE calls RENAME TO calls_v2;"

const Migration kMigrations[] = {
    {1,
     "CREATE TABLE calls " CALL_COLUMNS(
         "INTEGER PRIMARY KEY AUTOINCREMENT", "TEXT",
         "INTEGER") ";"
                    "CREATE INDEX calls_by_start ON calls (start_ms, id);"
                    "CREATE INDEX calls_by_caller ON calls (caller_id, start_ms);"
                    "CREATE INDEX calls_by_dialled ON calls (dialled_number, start_ms);"
                    "CREATE INDEX calls_by_call ON calls (call_id, part);"
                    "CREATE TABLE outbox " CALL_COLUMNS("INTEGER PRIMARY KEY AUTOINCREMENT", "TEXT",
                                                        "INTEGER") ";"
                                                                   "CREATE TABLE recorders (recorder_id TEXT "
                                                                   "PRIMARY KEY, web_address TEXT NOT NULL)",
     // Texts compare byte by byte ("C"), as on SQLite, so that a number prefix is a range of the index.
     "CREATE TABLE calls " CALL_COLUMNS(
         "BIGSERIAL PRIMARY KEY", "TEXT COLLATE \"C\"",
         "BIGINT") ";"
                   "CREATE INDEX calls_by_start ON calls (start_ms, id);"
                   "CREATE INDEX calls_by_caller ON calls (caller_id, start_ms);"
                   "CREATE INDEX calls_by_dialled ON calls (dialled_number, start_ms);"
                   "CREATE INDEX calls_by_call ON calls (call_id, part);"
                   "CREATE TABLE recorders (recorder_id TEXT COLLATE \"C\" PRIMARY KEY, web_address TEXT NOT "
                   "NULL)"},
    // The calls of a group of numbers (their first kNumberGroup characters) in time order: the newest calls
    // of a number prefix are read from here without sorting every call of the prefix. The number indexes
    // leave out the calls without the number (most calls have just one of the two), which no search by
    // number finds.
    {2,
     "DROP INDEX calls_by_caller;"
     "DROP INDEX calls_by_dialled;"
     "CREATE INDEX calls_by_caller ON calls (caller_id, start_ms) WHERE caller_id <> '';"
     "CREATE INDEX calls_by_dialled ON calls (dialled_number, start_ms) WHERE dialled_number <> '';"
     "CREATE INDEX calls_by_caller_group ON calls (substr(caller_id, 1, 3), start_ms, id) WHERE caller_id <> "
     "'';"
     "CREATE INDEX calls_by_dialled_group ON calls (substr(dialled_number, 1, 3), start_ms, id) "
     "WHERE dialled_number <> ''",
     // With the id, a read of the few calls of a prefix needs only the index.
     "DROP INDEX calls_by_caller;"
     "DROP INDEX calls_by_dialled;"
     "CREATE INDEX calls_by_caller ON calls (caller_id, start_ms, id) WHERE caller_id <> '';"
     "CREATE INDEX calls_by_dialled ON calls (dialled_number, start_ms, id) WHERE dialled_number <> '';"
     "CREATE INDEX calls_by_caller_group ON calls ((substr(caller_id, 1, 3)), start_ms, id) "
     "WHERE caller_id <> '';"
     "CREATE INDEX calls_by_dialled_group ON calls ((substr(dialled_number, 1, 3)), start_ms, id) "
     "WHERE dialled_number <> ''"},
    // A call a row, with its recordings, its outcome and its ring count; numbers searched by their digits,
    // "contains" through a trigram index (kept in step with the calls by triggers on SQLite).
    {3,
     DROP_V2_INDEXES CALLS_V3("INTEGER PRIMARY KEY AUTOINCREMENT", "TEXT",
                              "INTEGER") "CREATE VIRTUAL TABLE call_numbers USING fts5(caller_digits, "
                                         "dialled_digits, content='calls', "
                                         "content_rowid='id', tokenize='trigram');"
                                         "CREATE TRIGGER calls_numbers_in AFTER INSERT ON calls BEGIN INSERT "
                                         "INTO call_numbers (rowid, "
                                         "caller_digits, dialled_digits) VALUES (new.id, new.caller_digits, "
                                         "new.dialled_digits); END;"
                                         "CREATE TRIGGER calls_numbers_out AFTER DELETE ON calls BEGIN "
                                         "INSERT INTO call_numbers (call_numbers, "
                                         "rowid, caller_digits, dialled_digits) VALUES ('delete', old.id, "
                                         "old.caller_digits, old.dialled_digits); "
                                         "END;"
                                         "CREATE TRIGGER calls_numbers_change AFTER UPDATE OF caller_digits, "
                                         "dialled_digits ON calls BEGIN "
                                         "INSERT INTO call_numbers (call_numbers, rowid, caller_digits, "
                                         "dialled_digits) VALUES ('delete', old.id, "
                                         "old.caller_digits, old.dialled_digits); INSERT INTO call_numbers "
                                         "(rowid, caller_digits, dialled_digits) "
                                         "VALUES (new.id, new.caller_digits, new.dialled_digits); END",
     "CREATE EXTENSION IF NOT EXISTS pg_trgm;" DROP_V2_INDEXES CALLS_V3(
         "BIGSERIAL PRIMARY KEY", "TEXT COLLATE \"C\"",
         "BIGINT") "CREATE INDEX calls_by_caller_trigram ON calls USING gin (caller_digits gin_trgm_ops);"
                   "CREATE INDEX calls_by_dialled_trigram ON calls USING gin (dialled_digits gin_trgm_ops)"},
    // Legal holds on calls, and the maintenance's log of what the policy did (which the maintenance made
    // itself before), so that a call's page can tell when its audio was deleted. A hold names its call by
    // the call's id, without a foreign key: the call's row is never deleted while it is held.
    {4,
     "CREATE TABLE call_holds (call_row INTEGER PRIMARY KEY, recorder_id TEXT NOT NULL, reason TEXT NOT "
     "NULL, "
     "held_by TEXT NOT NULL, at_ms INTEGER NOT NULL);"
     "CREATE TABLE IF NOT EXISTS retention_log (recording_id BIGINT NOT NULL, action TEXT NOT NULL, "
     "at_ms BIGINT NOT NULL, file_path TEXT NOT NULL);"
     "CREATE INDEX retention_log_by_recording ON retention_log (recording_id)",
     "CREATE TABLE call_holds (call_row BIGINT PRIMARY KEY, recorder_id TEXT COLLATE \"C\" NOT NULL, "
     "reason TEXT NOT NULL, held_by TEXT NOT NULL, at_ms BIGINT NOT NULL);"
     "CREATE TABLE IF NOT EXISTS retention_log (recording_id BIGINT NOT NULL, action TEXT NOT NULL, "
     "at_ms BIGINT NOT NULL, file_path TEXT NOT NULL);"
     "CREATE INDEX retention_log_by_recording ON retention_log (recording_id)"},
    // The group indexes hold the whole number too, so that a longer prefix that many calls share is read
    // from its group in time order, its calls picked out of the index alone.
    {5,
     "DROP INDEX calls_by_caller_group;"
     "DROP INDEX calls_by_dialled_group;"
     "CREATE INDEX calls_by_caller_group ON calls (substr(caller_digits, 1, 3), start_ms, id, caller_digits) "
     "WHERE caller_digits <> '';"
     "CREATE INDEX calls_by_dialled_group ON calls (substr(dialled_digits, 1, 3), start_ms, id, "
     "dialled_digits) "
     "WHERE dialled_digits <> ''",
     "DROP INDEX calls_by_caller_group;"
     "DROP INDEX calls_by_dialled_group;"
     "CREATE INDEX calls_by_caller_group ON calls ((substr(caller_digits, 1, 3)), start_ms, id) "
     "INCLUDE (caller_digits) WHERE caller_digits <> '';"
     "CREATE INDEX calls_by_dialled_group ON calls ((substr(dialled_digits, 1, 3)), start_ms, id) "
     "INCLUDE (dialled_digits) WHERE dialled_digits <> ''"},
};

// The length of a number group of the indexes above, in characters.
constexpr std::size_t kNumberGroup = 3;
// A shorter prefix is read group by group up to this many groups; beyond, through the number indexes.
constexpr std::size_t kMostGroups = 64;
// A longer prefix of at least this many calls is read from its group; of fewer, its calls are sorted.
constexpr std::int64_t kManyOfPrefix = 1000;

// What a call the trigram index gives costs to sort, against a call tested in a walk, and against a call of
// the time index looked at.
constexpr double kSortedCallCost = 3.0;
constexpr double kLookedAtPerSorted = 40.0;
// More calls than this from the trigram index take longer to sort than a search may.
constexpr double kManySorted = 20000;
// The digits of a number the trigram index is asked for, at most (its last ones).
constexpr std::size_t kIndexedDigits = 6;

// A number's group, as the group indexes above hold it.
std::string GroupOf(const std::string &column) {
  return "substr(" + column + ", 1, " + std::to_string(kNumberGroup) + ")";
}

static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion);

const char *kCallColumns =
    "id, recorder_id, call_id, port, direction, caller_id, caller_digits, dialled_number, dialled_digits, "
    "rings, outcome, answer_type, start_ms, end_ms, recorded_ms, lost_ms, events";
const char *kRecordingColumns =
    "id, call_row, recorder_id, part, file_path, status, start_ms, end_ms, recorded_ms, stop_status, "
    "min_seconds, "
    "file_size, file_format, sha256, lost_ms";

// The digits of each dialled number ("a, b" as the call holds them), a blank between two numbers.
std::string DialledDigits(const std::string &numbers) {
  std::string out;
  std::size_t at = 0;
  while (at <= numbers.size()) {
    std::size_t end = numbers.find(',', at);
    if (end == std::string::npos) end = numbers.size();
    const std::string digits = DigitsOf(numbers.substr(at, end - at));
    if (!digits.empty()) out += (out.empty() ? "" : " ") + digits;
    at = end + 1;
  }
  return out;
}

std::int64_t KeptMs(const CallRecord &c) {
  std::int64_t ms = 0;
  for (const Recording &r : c.recordings)
    if (r.status == RecordingStatus::Kept || r.status == RecordingStatus::Missing) ms += r.recordedMs;
  return ms;
}

std::vector<SqlValue> CallValues(const CallRecord &c) {
  return {c.recorderId,
          c.callId,
          std::int64_t{c.port},
          std::int64_t{static_cast<int>(c.direction)},
          c.callerId,
          DigitsOf(c.callerId),
          c.dialledNumber,
          DialledDigits(c.dialledNumber),
          std::int64_t{c.rings},
          std::int64_t{static_cast<int>(c.outcome)},
          std::int64_t{c.answerType},
          c.startMs,
          c.endMs,
          KeptMs(c),
          c.lostMs,
          EncodeEvents(c.events)};
}

std::vector<SqlValue> RecordingValues(std::int64_t call, const std::string &recorderId, const Recording &r) {
  return {call,
          recorderId,
          std::int64_t{r.part},
          r.filePath,
          std::int64_t{static_cast<int>(r.status)},
          r.startMs,
          r.endMs,
          r.recordedMs,
          std::int64_t{r.stopStatus},
          std::int64_t{r.minSeconds},
          r.fileSize,
          r.fileFormat,
          r.sha256,
          r.lostMs};
}

const char *kHoldColumns = "call_row, recorder_id, reason, held_by, at_ms";

CallHold HoldOf(const SqlRow &row) {
  return {AsText(row[2]), AsText(row[3]), AsInt(row[4])};
}

template <typename E>
E EnumOf(std::int64_t v, E highest, E otherwise) {
  return v >= 0 && v <= static_cast<std::int64_t>(highest) ? static_cast<E>(v) : otherwise;
}

CallRecord CallOf(const SqlRow &row) {
  CallRecord c;
  c.id = AsInt(row[0]);
  c.recorderId = AsText(row[1]);
  c.callId = AsText(row[2]);
  c.port = static_cast<int>(AsInt(row[3]));
  c.direction = EnumOf(AsInt(row[4]), Direction::Outgoing, Direction::Unknown);
  c.callerId = AsText(row[5]);
  c.dialledNumber = AsText(row[7]);
  c.rings = static_cast<int>(AsInt(row[9]));
  c.outcome = EnumOf(AsInt(row[10]), Outcome::Fax, Outcome::InProgress);
  c.answerType = static_cast<int>(AsInt(row[11]));
  c.startMs = AsInt(row[12]);
  c.endMs = AsInt(row[13]);
  c.lostMs = AsInt(row[15]);
  c.events = DecodeEvents(AsText(row[16]), &c.damaged);
  return c;
}

Recording RecordingOf(const SqlRow &row) {
  Recording r;
  r.id = AsInt(row[0]);
  r.part = static_cast<int>(AsInt(row[3]));
  r.filePath = AsText(row[4]);
  r.status = EnumOf(AsInt(row[5]), RecordingStatus::PolicyDeleted, RecordingStatus::Kept);
  r.startMs = AsInt(row[6]);
  r.endMs = AsInt(row[7]);
  r.recordedMs = AsInt(row[8]);
  r.stopStatus = static_cast<int>(AsInt(row[9]));
  r.minSeconds = static_cast<int>(AsInt(row[10]));
  r.fileSize = AsInt(row[11]);
  r.fileFormat = AsText(row[12]);
  r.sha256 = AsText(row[13]);
  r.lostMs = AsInt(row[14]);
  return r;
}

// The smallest text above every text that starts with prefix; empty when there is none.
std::string PrefixEnd(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

// The digits a number searched for may have in the store: its digits, and, for a number written with
// "+55", the same without the country's code (as the line gives local numbers).
std::vector<std::string> NumberForms(const std::string &number) {
  std::vector<std::string> forms;
  const std::string digits = DigitsOf(number);
  if (digits.empty()) return forms;
  forms.push_back(digits);
  const auto plus = number.find_first_not_of(" \t");
  if (plus != std::string::npos && number[plus] == '+' && digits.rfind("55", 0) == 0 && digits.size() > 2)
    forms.push_back(digits.substr(2));
  return forms;
}

// Whether every form of a number is as long as a trigram, so that the trigram index can find it.
bool LongAsTrigrams(const std::vector<std::string> &forms) {
  return std::all_of(forms.begin(), forms.end(), [](const std::string &f) { return f.size() >= 3; });
}

// The condition that a call's digits hold one of the forms, tested on the row itself (the placeholders
// from param); on PostgreSQL in a form its trigram indexes serve, or (tested) in one they do not.
template <typename Param>
std::string Containing(const SqlDb &db, const std::vector<std::string> &forms, Param &&param,
                       bool tested = false) {
  std::string either;
  for (const auto &f : forms) {
    either += either.empty() ? "" : " OR ";
    if (db.Kind() == Dialect::Postgres && !tested) {
      const std::string n = param("%" + f + "%");
      either += "caller_digits LIKE " + n + " OR dialled_digits LIKE " + n;
    } else {
      const std::string n = param(f);
      const char *find = db.Kind() == Dialect::Postgres ? "strpos(" : "instr(";
      either +=
          find + std::string("caller_digits, ") + n + ") > 0 OR " + find + "dialled_digits, " + n + ") > 0";
    }
  }
  return either;
}

// What the trigram index is asked for a number: its last digits, which differ most from number to number
// (the first are the codes of the country and the area, which many numbers share, and whose trigrams the
// index holds for most calls). Whether a form is longer, and its calls must be tested whole.
std::pair<std::vector<std::string>, bool> IndexedTails(const std::vector<std::string> &forms) {
  std::set<std::string> tails;
  bool longer = false;
  for (const auto &f : forms) {
    longer = longer || f.size() > kIndexedDigits;
    tails.insert(f.size() > kIndexedDigits ? f.substr(f.size() - kIndexedDigits) : f);
  }
  return {std::vector<std::string>(tails.begin(), tails.end()), longer};
}

// The condition that a call's id is one of some ids, all of them in one parameter.
template <typename Param>
std::string IdIn(const SqlDb &db, const std::vector<std::int64_t> &ids, Param &&param) {
  std::string list;
  for (const std::int64_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
  if (db.Kind() == Dialect::Postgres) return "id = ANY(" + param("{" + list + "}") + "::bigint[])";
  return "id IN (SELECT value FROM json_each(" + param("[" + list + "]") + "))";
}

// The distinct trigrams of a text.
std::set<std::string> TrigramsOf(const std::string &text) {
  std::set<std::string> trigrams;
  for (std::size_t at = 0; at + 3 <= text.size(); ++at) trigrams.insert(text.substr(at, 3));
  return trigrams;
}

std::vector<std::int64_t> IdsOf(const std::vector<SqlRow> &rows) {
  std::vector<std::int64_t> ids;
  for (const SqlRow &row : rows) ids.push_back(AsInt(row[0]));
  return ids;
}

}  // namespace

int SchemaVersion(SqlDb &db) {
  db.Exec("CREATE TABLE IF NOT EXISTS catalogue_schema (version INTEGER NOT NULL)");
  const auto rows = db.Query("SELECT MAX(version) FROM catalogue_schema", {});
  return rows.empty() ? 0 : static_cast<int>(AsInt(rows[0][0]));
}

namespace {

[[noreturn]] void Newer(int version) {
  throw CatalogueError("Catálogo de gravações com esquema versão " + std::to_string(version) +
                       ", mais novo que o suportado (" + std::to_string(kSchemaVersion) +
                       "): atualize o programa");
}

}  // namespace

namespace {

// The columns of a row of version 2 (a kept recording with its call's facts), as in the calls and the
// outbox of that version.
const char *kVersion2Columns =
    "id, recorder_id, call_id, part, port, direction, caller_id, dialled_number, answered, answer_type, "
    "start_ms, end_ms, recorded_ms, stop_status, file_path, file_size, file_format, sha256, missing, events";

// The calls of version-2 rows given in (call id, part) order. Every row becomes a recording of its call;
// the call's outcome is "answered" when a row said so, else "not answered" (the rows of that version were
// kept recordings, and an incoming one counted as answered, so an unanswered row was an outgoing call
// without an answer). The rows' events, timed from their recording's start, are timed from the call's.
std::vector<CallRecord> CallsOfVersion2(const std::vector<SqlRow> &rows) {
  std::vector<CallRecord> calls;
  std::vector<std::vector<CallEvent>> absolute;  // each call's events, at wall times
  std::string last;
  for (const SqlRow &row : rows) {
    std::string callId = AsText(row[2]);
    if (callId.empty()) callId = AsText(row[1]) + ":arquivo:" + AsText(row[14]);
    const std::int64_t startMs = AsInt(row[10]);
    if (calls.empty() || callId != last) {
      last = callId;
      CallRecord c;
      c.recorderId = AsText(row[1]);
      c.callId = callId;
      c.port = static_cast<int>(AsInt(row[4]));
      c.direction = EnumOf(AsInt(row[5]), Direction::Outgoing, Direction::Unknown);
      c.outcome = Outcome::NotAnswered;
      c.startMs = startMs;
      calls.push_back(std::move(c));
      absolute.emplace_back();
    }
    CallRecord &c = calls.back();
    if (c.callerId.empty()) c.callerId = AsText(row[6]);
    const std::string dialled = AsText(row[7]);
    if (!dialled.empty() && c.dialledNumber.find(dialled) == std::string::npos)
      c.dialledNumber += (c.dialledNumber.empty() ? "" : ", ") + dialled;
    if (AsInt(row[8]) != 0) {
      c.outcome = Outcome::Answered;
      c.answerType = static_cast<int>(AsInt(row[9]));
    }
    c.startMs = std::min(c.startMs, startMs);
    c.endMs = std::max(c.endMs, AsInt(row[11]));
    Recording r;
    r.part = static_cast<int>(AsInt(row[3]));
    r.startMs = startMs;
    r.endMs = AsInt(row[11]);
    r.recordedMs = AsInt(row[12]);
    r.stopStatus = static_cast<int>(AsInt(row[13]));
    r.filePath = AsText(row[14]);
    r.fileSize = AsInt(row[15]);
    r.fileFormat = AsText(row[16]);
    r.sha256 = AsText(row[17]);
    r.status = AsInt(row[18]) != 0 ? RecordingStatus::Missing : RecordingStatus::Kept;
    c.recordings.push_back(std::move(r));
    for (CallEvent e : DecodeEvents(AsText(row[19]))) {
      e.offsetMs += startMs;
      absolute.back().push_back(std::move(e));
    }
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto &events = absolute[i];
    std::stable_sort(events.begin(), events.end(),
                     [](const CallEvent &x, const CallEvent &y) { return x.offsetMs < y.offsetMs; });
    events.erase(std::unique(events.begin(), events.end()), events.end());  // parts that repeat the call's
    for (CallEvent &e : events) e.offsetMs -= calls[i].startMs;
    calls[i].events = std::move(events);
  }
  return calls;
}

// Moves the rows of version 2 (in the renamed table) into calls and recordings, a few thousand calls at
// a time, and drops the old table.
void ConvertVersion2(SqlDb &db) {
  std::vector<SqlRow> carried;  // read, not yet stored: the last call read may go on in the next batch
  std::string callId;
  std::int64_t part = -1, id = -1;
  for (bool last = false; !last;) {
    auto rows = db.Query(std::string("SELECT ") + kVersion2Columns +
                             " FROM calls_v2 WHERE (call_id, part, id) > (" + db.Param(1) + ", " +
                             db.Param(2) + ", " + db.Param(3) + ") ORDER BY call_id, part, id LIMIT 5000",
                         {callId, part, id});
    last = rows.size() < 5000;
    if (!rows.empty()) {
      callId = AsText(rows.back()[2]);
      part = AsInt(rows.back()[3]);
      id = AsInt(rows.back()[0]);
    }
    for (auto &row : rows) carried.push_back(std::move(row));
    auto split = carried.end();
    if (!last) {
      const std::string lastCall = AsText(carried.back()[2]);
      while (split != carried.begin() && AsText((split - 1)->at(2)) == lastCall) --split;
    }
    const std::vector<SqlRow> batch(carried.begin(), split);
    carried.erase(carried.begin(), split);
    for (const CallRecord &c : CallsOfVersion2(batch)) StoreCall(db, c);
  }
  db.Exec("DROP TABLE calls_v2");
}

}  // namespace

std::vector<CallRecord> Version2Outbox(SqlDb &local) {
  const auto table =
      local.Query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'outbox'", {});
  if (table.empty() || AsInt(table[0][0]) == 0) return {};
  return CallsOfVersion2(
      local.Query(std::string("SELECT ") + kVersion2Columns + " FROM outbox ORDER BY call_id, part, id", {}));
}

void ClearVersion2Outbox(SqlDb &local) {
  local.Exec("DELETE FROM outbox");
}

namespace {

// The columns of a list of them ("a, b, c"), one by one.
std::vector<std::string> ColumnsOf(const std::string &list) {
  std::vector<std::string> columns;
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    columns.push_back(list.substr(at, end - at));
    at = end + 2;
  }
  return columns;
}

// What replaces the row of the same key: every column but the key's from the row inserted.
std::string OnConflictUpdate(const std::vector<std::string> &columns, const std::string &key) {
  std::string updates;
  for (const std::string &column : columns)
    if (key.find(column) == std::string::npos)
      updates += (updates.empty() ? "" : ", ") + column + " = excluded." + column;
  return " ON CONFLICT (" + key + ") DO UPDATE SET " + updates;
}

// An insert of a row that replaces the row of the same key, giving the row's id.
std::string Upsert(bool pg, const std::string &table, const char *allColumns, const std::string &key) {
  const std::string list = std::string(allColumns).substr(4);  // every column but the id
  const auto columns = ColumnsOf(list);
  std::string values;
  for (std::size_t n = 0; n < columns.size(); ++n)
    values += (n > 0 ? ", " : "") + std::string(pg ? "$" : "?") + std::to_string(n + 1);
  return "INSERT INTO " + table + " (" + list + ") VALUES (" + values + ")" + OnConflictUpdate(columns, key) +
         " RETURNING id";
}

// A batch on PostgreSQL: copied into two tables of the connection's own, then merged into the store by
// one statement for the calls and one for the recordings, as storing the calls one after the other does.
// A call (or a file) that comes twice in the batch is stored as its last one.
void CopyCalls(SqlDb &db, const std::vector<CallRecord> &records) {
  static const std::string callList = std::string(kCallColumns).substr(4);
  static const std::string recordingList = std::string(kRecordingColumns).substr(14);  // less id, call_row
  static const auto callColumns = ColumnsOf(callList);
  static const auto recordingColumns = ColumnsOf(recordingList);
  static const auto prefixed = [](const std::string &prefix, const std::vector<std::string> &columns) {
    std::string out;
    for (const std::string &c : columns) out += (out.empty() ? "" : ", ") + prefix + c;
    return out;
  };
  static const std::string prepare =
      "CREATE TEMP TABLE IF NOT EXISTS calls_in ON COMMIT DELETE ROWS AS SELECT 0::bigint AS ordinal, " +
      callList +
      " FROM calls WITH NO DATA; CREATE TEMP TABLE IF NOT EXISTS recordings_in ON COMMIT DELETE ROWS AS "
      "SELECT 0::bigint AS ordinal, calls.call_id, " +
      prefixed("recordings.", recordingColumns) + " FROM recordings, calls WITH NO DATA";
  static const std::string mergeCalls =
      "INSERT INTO calls (" + callList + ") SELECT " + callList +
      " FROM (SELECT DISTINCT ON (recorder_id, call_id) * FROM calls_in ORDER BY recorder_id, call_id, "
      "ordinal DESC) AS b ORDER BY ordinal" +
      OnConflictUpdate(callColumns, "recorder_id, call_id");
  static const std::string mergeRecordings =
      "INSERT INTO recordings (call_row, " + recordingList + ") SELECT c.id, " +
      prefixed("r.", recordingColumns) +
      " FROM (SELECT DISTINCT ON (recorder_id, file_path) * FROM recordings_in ORDER BY recorder_id, "
      "file_path, ordinal DESC) AS r JOIN calls c ON c.recorder_id = r.recorder_id AND c.call_id = r.call_id "
      "ORDER BY r.ordinal" +
      OnConflictUpdate(ColumnsOf(std::string(kRecordingColumns).substr(4)), "recorder_id, file_path");
  db.Exec(prepare);
  std::vector<SqlRow> calls, recordings;
  calls.reserve(records.size());
  std::int64_t ordinal = 0;
  for (const CallRecord &c : records) {
    SqlRow row = CallValues(c);
    row.insert(row.begin(), ordinal++);
    calls.push_back(std::move(row));
    for (const Recording &r : c.recordings) {
      SqlRow values = RecordingValues(0, c.recorderId, r);
      values[0] = c.callId;  // the call's key in place of its row, which the merge finds
      values.insert(values.begin(), ordinal++);
      recordings.push_back(std::move(values));
    }
  }
  std::vector<std::string> callCopy{"ordinal"}, recordingCopy{"ordinal", "call_id"};
  callCopy.insert(callCopy.end(), callColumns.begin(), callColumns.end());
  recordingCopy.insert(recordingCopy.end(), recordingColumns.begin(), recordingColumns.end());
  db.CopyIn("calls_in", callCopy, calls);
  db.Exec(mergeCalls);
  if (recordings.empty()) return;
  db.CopyIn("recordings_in", recordingCopy, recordings);
  db.Exec(mergeRecordings);
}

}  // namespace

std::int64_t StoreCall(SqlDb &db, const CallRecord &c, const std::vector<Recording> *stored) {
  static const std::string calls[2] = {Upsert(false, "calls", kCallColumns, "recorder_id, call_id"),
                                       Upsert(true, "calls", kCallColumns, "recorder_id, call_id")};
  static const std::string recordings[2] = {
      Upsert(false, "recordings", kRecordingColumns, "recorder_id, file_path"),
      Upsert(true, "recordings", kRecordingColumns, "recorder_id, file_path")};
  const int pg = db.Kind() == Dialect::Postgres ? 1 : 0;
  const auto rows = db.Query(calls[pg], CallValues(c));
  const std::int64_t id = rows.empty() ? 0 : AsInt(rows[0][0]);
  for (const Recording &r : c.recordings) {
    if (stored && std::find(stored->begin(), stored->end(), r) != stored->end()) continue;
    db.Query(recordings[pg], RecordingValues(id, c.recorderId, r));
  }
  return id;
}

void Migrate(SqlDb &db, int toVersion) {
  const bool pg = db.Kind() == Dialect::Postgres;
  if (!pg) {
    // A store of a newer schema is left exactly as it is: its version is read before anything is written.
    const auto table =
        db.Query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'catalogue_schema'", {});
    if (!table.empty() && AsInt(table[0][0]) > 0) {
      const int version = SchemaVersion(db);
      if (version > kSchemaVersion) Newer(version);
    }
    db.Exec("PRAGMA journal_mode=WAL");
  }
  // One migrating store at a time: SQLite takes the write lock at once; on PostgreSQL, several recorders
  // starting together wait for each other on one advisory lock.
  InTransaction(db, pg ? "BEGIN" : "BEGIN IMMEDIATE", [&] {
    if (pg) db.Query("SELECT pg_advisory_xact_lock(4711317)", {});
    const int version = SchemaVersion(db);
    if (version > kSchemaVersion) Newer(version);
    for (const Migration &m : kMigrations) {
      if (m.version <= version || m.version > toVersion) continue;
      db.Exec(pg ? m.postgres : m.sqlite);
      if (m.version == 3) ConvertVersion2(db);
      db.Query("INSERT INTO catalogue_schema (version) VALUES (" + db.Param(1) + ")",
               {std::int64_t{m.version}});
    }
  });
}

std::string EncodeEvents(const std::vector<CallEvent> &events) {
  std::string out;
  for (const CallEvent &e : events) {
    if (!out.empty()) out += ';';
    out += std::to_string(static_cast<int>(e.kind)) + ':' + std::to_string(e.offsetMs) + ':';
    for (char c : e.detail) {
      if (c == '%' || c == ';' || c == ':') {
        static const char hex[] = "0123456789ABCDEF";
        const auto u = static_cast<unsigned char>(c);
        out += '%';
        out += hex[u >> 4];
        out += hex[u & 15];
      } else {
        out += c;
      }
    }
  }
  return out;
}

std::vector<CallEvent> DecodeEvents(const std::string &text, bool *damaged) {
  std::vector<CallEvent> events;
  const auto bad = [damaged] {
    if (damaged != nullptr) *damaged = true;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    at = end + 1;
    const auto c1 = item.find(':');
    const auto c2 = c1 == std::string::npos ? c1 : item.find(':', c1 + 1);
    if (c2 == std::string::npos) {  // not an event: skipped
      bad();
      continue;
    }
    int kind = -1;
    std::int64_t offset = 0;
    const auto kindRead = std::from_chars(item.data(), item.data() + c1, kind);
    const auto offsetRead = std::from_chars(item.data() + c1 + 1, item.data() + c2, offset);
    if (kindRead.ec != std::errc() || kindRead.ptr != item.data() + c1 || offsetRead.ec != std::errc() ||
        offsetRead.ptr != item.data() + c2 || kind < 0 || kind > naming::kLastEventKind) {
      bad();
      continue;
    }
    CallEvent e;
    e.kind = static_cast<EventKind>(kind);
    e.offsetMs = offset;
    bool whole = true;
    for (std::size_t i = c2 + 1; i < item.size(); ++i) {
      if (item[i] != '%') {
        e.detail += item[i];
        continue;
      }
      unsigned value = 0;
      const char *hex = item.data() + i + 1;
      const auto read = i + 2 < item.size() ? std::from_chars(hex, hex + 2, value, 16)
                                            : std::from_chars_result{hex, std::errc::invalid_argument};
      if (read.ec != std::errc() || read.ptr != hex + 2) {
        whole = false;
        break;
      }
      e.detail += static_cast<char>(value);
      i += 2;
    }
    if (!whole) {
      bad();
      continue;
    }
    events.push_back(std::move(e));
  }
  return events;
}

SqlCatalogue::SqlCatalogue(std::shared_ptr<SqlDb> db, ContainsTuning contains)
    : db_(std::move(db)), contains_(contains) {}

std::int64_t SqlCatalogue::Insert(const CallRecord &record) {
  std::int64_t id = 0;
  InTransaction(*db_, "BEGIN", [&] { id = StoreCall(*db_, record); });
  return id;
}

void SqlCatalogue::InsertBatch(const std::vector<CallRecord> &records) {
  if (records.empty()) return;
  InTransaction(*db_, "BEGIN", [&] {
    if (db_->Kind() == Dialect::Postgres) return CopyCalls(*db_, records);
    for (const CallRecord &r : records) StoreCall(*db_, r);
  });
}

std::vector<CallRecord> SqlCatalogue::Select(const std::string &where, const std::vector<SqlValue> &params,
                                             const std::string &tail) {
  std::vector<CallRecord> out;
  for (const SqlRow &row : db_->Query(std::string("SELECT ") + kCallColumns + " FROM calls" +
                                          (where.empty() ? "" : " WHERE " + where) + tail,
                                      params)) {
    out.push_back(CallOf(row));
  }
  if (out.empty()) return out;
  const std::string select = std::string("SELECT ") + kRecordingColumns + " FROM recordings WHERE call_row ";
  const std::string holds = std::string("SELECT ") + kHoldColumns + " FROM call_holds WHERE call_row ";
  if (db_->Kind() == Dialect::Sqlite) {
    // No round trip on SQLite: one seek of the call index a call.
    for (CallRecord &c : out) {
      for (const SqlRow &row : db_->Query(select + "= ?1 ORDER BY part, id", {c.id}))
        c.recordings.push_back(RecordingOf(row));
      for (const SqlRow &row : db_->Query(holds + "= ?1", {c.id})) c.hold = HoldOf(row);
    }
  } else {
    std::string ids = "{";
    for (const CallRecord &c : out) ids += (ids.size() > 1 ? "," : "") + std::to_string(c.id);
    ids += "}";
    std::map<std::int64_t, CallRecord *> byId;
    for (CallRecord &c : out) byId[c.id] = &c;
    for (const SqlRow &row : db_->Query(select + "= ANY($1::bigint[]) ORDER BY call_row, part, id", {ids})) {
      const auto found = byId.find(AsInt(row[1]));
      if (found != byId.end()) found->second->recordings.push_back(RecordingOf(row));
    }
    for (const SqlRow &row : db_->Query(holds + "= ANY($1::bigint[])", {ids})) {
      const auto found = byId.find(AsInt(row[0]));
      if (found != byId.end()) found->second->hold = HoldOf(row);
    }
  }
  // When the policy deleted a recording's audio, from its log (few recordings are so).
  for (CallRecord &c : out)
    for (Recording &r : c.recordings)
      if (r.status == RecordingStatus::PolicyDeleted)
        for (const SqlRow &row : db_->Query("SELECT MAX(at_ms) FROM retention_log WHERE recording_id = " +
                                                db_->Param(1) + " AND action LIKE 'delete:%'",
                                            {r.id}))
          r.policyDeletedMs = AsInt(row[0]);
  return out;
}

std::vector<std::string> SqlCatalogue::NumberGroups(const std::string &column, const std::string &prefix) {
  const std::string group = GroupOf(column);
  const std::string end = PrefixEnd(prefix);
  std::vector<std::string> groups;
  std::string from = prefix;
  const char *above = " >= ";
  while (groups.size() <= kMostGroups) {
    const auto rows = db_->Query("SELECT " + group + " FROM calls WHERE " + column + " <> '' AND " + group +
                                     above + db_->Param(1) + " AND " + group + " < " + db_->Param(2) +
                                     " ORDER BY " + group + " LIMIT 1",
                                 {from, end});
    if (rows.empty()) break;
    from = AsText(rows[0][0]);
    groups.push_back(from);
    above = " > ";
  }
  return groups;
}

bool SqlCatalogue::ManyOfPrefix(const std::string &column, const std::string &prefix) {
  const std::string end = PrefixEnd(prefix);
  const auto rows =
      db_->Query("SELECT COUNT(*) FROM (SELECT 1 FROM calls WHERE " + column + " <> '' AND " + column +
                     " >= " + db_->Param(1) + (end.empty() ? "" : " AND " + column + " < " + db_->Param(2)) +
                     " LIMIT " + std::to_string(kManyOfPrefix) + ") AS m",
                 end.empty() ? std::vector<SqlValue>{prefix} : std::vector<SqlValue>{prefix, end});
  return !rows.empty() && AsInt(rows[0][0]) >= kManyOfPrefix;
}

std::vector<std::int64_t> SqlCatalogue::NewestStoredFirst(const std::vector<std::string> &forms,
                                                          const std::vector<std::string> &conditions,
                                                          const std::vector<SqlValue> &params,
                                                          const SearchQuery &q, std::int64_t rows) {
  // The trigram index gives its calls by id, the last stored first. Calls are stored about in the order
  // they begin, so the page is among the first calls it gives when many calls hold the part: the page is
  // found once no call stored before the ones read lies between where the search starts and the page's
  // last call, which the time index tells. When that span of time holds more calls to look at than the
  // part has calls to sort (a rare part), or when calls were stored out of their order, every call the
  // index gives is sorted.
  // A long number is looked for in the index by its last digits; its calls are then tested whole.
  const auto [tails, tested] = IndexedTails(forms);
  std::string match;
  for (const auto &t : tails) match += (match.empty() ? "\"" : " OR \"") + t + "\"";
  using Key = std::pair<std::int64_t, std::int64_t>;  // start, id
  const auto first = [&](const Key &a, const Key &b) { return q.newestFirst ? a > b : a < b; };
  std::string where;
  for (const auto &c : conditions) where += " AND " + c;
  std::vector<SqlValue> values = params;
  if (tested) {
    where += " AND (" +
             Containing(*db_, forms,
                        [&](const std::string &f) {
                          values.push_back(f);
                          return db_->Param(static_cast<int>(values.size()));
                        }) +
             ")";
  }
  std::vector<Key> found;
  std::int64_t read = 0, matched = 0;  // the calls the index gave, and those of the search among them
  // The calls the index gives below an id, the last stored first (all of them, in the order it reads them
  // fastest, when chunk is 0), those of the search kept.
  auto next = [&](std::int64_t below, std::int64_t chunk) {
    const auto got =
        db_->Query("SELECT rowid FROM call_numbers WHERE call_numbers MATCH ?1 AND rowid < ?2" +
                       (chunk > 0 ? " ORDER BY rowid DESC LIMIT " + std::to_string(chunk) : std::string()),
                   {match, below});
    if (got.empty()) return got;
    std::vector<SqlValue> these = values;
    const std::string in = IdIn(*db_, IdsOf(got), [&](const std::string &list) {
      these.push_back(list);
      return db_->Param(static_cast<int>(these.size()));
    });
    for (const SqlRow &row : db_->Query("SELECT start_ms, id FROM calls WHERE " + in + where, these)) {
      found.push_back({AsInt(row[0]), AsInt(row[1])});
      ++matched;
    }
    read += static_cast<std::int64_t>(got.size());
    std::sort(found.begin(), found.end(), first);
    if (static_cast<std::int64_t>(found.size()) > rows) found.resize(static_cast<std::size_t>(rows));
    return got;
  };
  auto idsOfFound = [&] {
    std::vector<std::int64_t> ids;
    for (const Key &k : found) ids.push_back(k.second);
    return ids;
  };
  std::int64_t below = std::numeric_limits<std::int64_t>::max(), top = 0;
  for (std::int64_t chunk = 2 * rows;; chunk *= 4) {
    const auto got = next(below, chunk);
    if (static_cast<std::int64_t>(got.size()) < chunk) return idsOfFound();  // every call it gives
    if (top == 0) top = AsInt(got.front()[0]);
    below = AsInt(got.back()[0]);
    if (static_cast<std::int64_t>(found.size()) == rows) break;
  }
  // What looking at the span of time costs (about as many calls as the page over the share of the calls
  // stored since the lowest id read that are of the search) against sorting every call the index gives.
  const auto most = db_->Query("SELECT MAX(id) FROM calls", {});
  const double stored = static_cast<double>(most.empty() ? 0 : AsInt(most[0][0]));
  const double since = static_cast<double>(top - below + 1);
  const double share = static_cast<double>(matched) / since, given = static_cast<double>(read) / since;
  if (static_cast<double>(rows) / share < kLookedAtPerSorted * given * stored) {
    const Key &last = found.back();
    std::vector<SqlValue> bounds{below, last.first, last.second};
    const bool newest = q.newestFirst;
    auto bound = [&](std::int64_t v) {
      bounds.push_back(v);
      return "?" + std::to_string(bounds.size());
    };
    std::string within;
    if (q.fromMs) within += " AND start_ms >= " + bound(*q.fromMs);
    if (q.toMs) within += " AND start_ms < " + bound(*q.toMs);
    if (q.after) {
      const std::string start = bound(q.after->startMs), id = bound(q.after->id);
      within += " AND (start_ms, id) " + std::string(newest ? "<" : ">") + " (" + start + ", " + id + ")";
    }
    // The calls between the search's start and the page's last call (and those of its start after it),
    // stored before the lowest id read.
    const std::string beyond = newest ? " > " : " < ";
    const auto earlier =
        db_->Query("SELECT (SELECT COUNT(*) FROM calls WHERE start_ms" + beyond + "?2" + within +
                       " AND +id < ?1) + (SELECT COUNT(*) FROM calls WHERE start_ms = ?2 AND id" + beyond +
                       "?3" + within + " AND +id < ?1)",
                   bounds);
    if (!earlier.empty() && AsInt(earlier[0][0]) == 0) return idsOfFound();
  }
  next(below, 0);
  return idsOfFound();
}

std::vector<std::int64_t> SqlCatalogue::ContainingIds(const std::vector<std::string> &forms,
                                                      const std::vector<std::string> &conditions,
                                                      const std::vector<SqlValue> &params,
                                                      const SearchQuery &q, const std::string &byTime,
                                                      std::int64_t rows) {
  // One statement over the calls: the search's conditions and more, each with its own parameters after
  // the search's.
  struct Statement {
    std::vector<std::string> where;
    std::vector<SqlValue> params;
  };
  auto statement = [&] { return Statement{conditions, params}; };
  auto param = [&](Statement &s, SqlValue v) {
    s.params.push_back(std::move(v));
    return db_->Param(static_cast<int>(s.params.size()));
  };
  auto holds = [&](Statement &s) {
    return "(" + Containing(*db_, forms, [&](const std::string &v) { return param(s, v); }) + ")";
  };
  auto where = [](const Statement &s) {
    std::string out;
    for (const auto &c : s.where) out += (out.empty() ? " WHERE " : " AND ") + c;
    return out;
  };
  const std::string tail = " ORDER BY " + byTime + " LIMIT ";
  // The calls in the search's order, each tested. PostgreSQL may not take the trigram indexes instead, as
  // its planner would for a part it thinks rare.
  auto walk = [&](Statement s, std::int64_t n) {
    s.where.push_back(holds(s));
    const std::string sql = "SELECT id FROM calls" + where(s) + tail + std::to_string(n);
    if (db_->Kind() == Dialect::Sqlite) return IdsOf(db_->Query(sql, s.params));
    std::vector<std::int64_t> ids;
    InTransaction(*db_, "BEGIN; SET LOCAL enable_bitmapscan = off; SET LOCAL enable_seqscan = off",
                  [&] { ids = IdsOf(db_->Query(sql, s.params)); });
    return ids;
  };
  // The calls the trigram index gives, sorted. Neither store may walk the time index instead, which a
  // planner that misjudges how many calls hold the part would choose.
  auto sorted = [&](Statement s, std::int64_t n) {
    std::vector<std::int64_t> ids;
    if (db_->Kind() == Dialect::Sqlite) {
      std::string match;
      for (const auto &f : forms) match += (match.empty() ? "\"" : " OR \"") + f + "\"";
      s.where.push_back("id IN (SELECT rowid FROM call_numbers WHERE call_numbers MATCH " + param(s, match) +
                        ")");
      return IdsOf(
          db_->Query("SELECT id FROM calls NOT INDEXED" + where(s) + tail + std::to_string(n), s.params));
    }
    const auto [tails, tested] = IndexedTails(forms);
    s.where.push_back("(" + Containing(*db_, tails, [&](const std::string &v) { return param(s, v); }) + ")");
    if (tested)
      s.where.push_back("(" +
                        Containing(
                            *db_, forms, [&](const std::string &v) { return param(s, v); }, true) +
                        ")");
    InTransaction(
        *db_,
        "BEGIN; SET LOCAL enable_seqscan = off; SET LOCAL enable_indexscan = off; "
        "SET LOCAL enable_indexonlyscan = off",
        [&] {
          ids = IdsOf(db_->Query("SELECT id FROM calls" + where(s) + tail + std::to_string(n), s.params));
        });
    return ids;
  };
  if (contains_.plan == ContainsTuning::Plan::Walk) return walk(statement(), rows);
  if (contains_.plan == ContainsTuning::Plan::Trigrams) return sorted(statement(), rows);
  if (db_->Kind() == Dialect::Sqlite) return NewestStoredFirst(forms, statement().where, params, q, rows);

  // The first calls of the walk, tested: a part that many calls hold fills the page here. Those that hold
  // every trigram the index is asked for are the calls it would give (on a part that repeats its digits,
  // many more than hold the part).
  const int sample = std::max(1, contains_.sampleCalls);
  Statement first = statement();
  const std::string firstHolds = holds(first);
  std::string given;
  for (const auto &t : IndexedTails(forms).first) {
    for (const char *column : {"caller_digits", "dialled_digits"}) {
      std::string every;
      for (const auto &trigram : TrigramsOf(t))
        every += (every.empty() ? "" : " AND ") +
                 ("strpos(" + std::string(column) + ", " + param(first, trigram) + ") > 0");
      given += (given.empty() ? "(" : " OR (") + every + ")";
    }
  }
  std::vector<std::int64_t> ids;
  std::int64_t gives = 0;
  for (const SqlRow &row :
       db_->Query("SELECT id, " + firstHolds +
                      " FROM (SELECT id, start_ms, caller_digits, dialled_digits FROM calls" + where(first) +
                      tail + std::to_string(sample) + ") AS w WHERE " + given + " ORDER BY " + byTime,
                  first.params)) {
    ++gives;
    if (AsText(row[1]) == "t" && static_cast<std::int64_t>(ids.size()) < rows) ids.push_back(AsInt(row[0]));
  }
  if (static_cast<std::int64_t>(ids.size()) >= rows) return ids;
  const auto last = db_->Query(
      "SELECT start_ms, id FROM calls" + where(statement()) + tail + "1 OFFSET " + std::to_string(sample - 1),
      params);
  if (last.empty()) return ids;  // the sample was every call of the search
  // The rest, beyond the sample, from the walk or from the trigram index, whichever costs less for the
  // shares the sample had: the walk tests about (calls wanted) / (share of holders) calls, the trigram
  // index gives (share of calls it gives) * (calls of the store), each a few times as costly as a test.
  Statement rest = statement();
  const bool newest = byTime.find("DESC") != std::string::npos;
  rest.where.push_back("(start_ms, id) " + std::string(newest ? "<" : ">") + " (" +
                       param(rest, AsInt(last[0][0])) + ", " + param(rest, AsInt(last[0][1])) + ")");
  const auto most = db_->Query("SELECT MAX(id) FROM calls", {});
  const double store = most.empty() ? 0.0 : static_cast<double>(AsInt(most[0][0]));
  const double held = static_cast<double>(ids.size()), wanted = static_cast<double>(rows) - held;
  // A part the sample holds is walked for too when the index would give so many calls that sorting them
  // is slow whatever the share (a part that repeats its digits gives every call of its one trigram).
  const double sorting = kSortedCallCost * static_cast<double>(gives) * store / double(sample);
  const bool walkOn =
      (held > 0 && sorting > kSortedCallCost * kManySorted) || sorting * held > wanted * double(sample);
  const std::int64_t more = rows - static_cast<std::int64_t>(ids.size());
  const auto found = walkOn ? walk(rest, more) : sorted(rest, more);
  ids.insert(ids.end(), found.begin(), found.end());
  return ids;
}

SearchPage SqlCatalogue::Search(const SearchQuery &q) {
  std::vector<SqlValue> params;
  auto param = [&](SqlValue v) {
    params.push_back(std::move(v));
    return db_->Param(static_cast<int>(params.size()));
  };
  auto join = [](const std::vector<std::string> &parts, const char *between) {
    std::string out;
    for (const auto &p : parts) out += (out.empty() ? "" : between) + p;
    return out;
  };
  SearchPage page;
  const std::vector<std::string> forms = NumberForms(q.number);
  if (!q.number.empty() && forms.empty()) return page;  // no digits: no number matches
  std::vector<std::string> conditions;                  // every condition but a number prefix and the cursor
  auto add = [&](const std::string &condition) { conditions.push_back(condition); };
  const bool prefix = !forms.empty() && q.match == SearchQuery::Match::Prefix;

  // Part of a number: a call holds it when the digits of its caller or of a dialled number do. Parts as
  // long as a trigram are looked for below, once every other condition is known; a shorter part is looked
  // for in every call, in the search's order.
  const bool containing = !forms.empty() && !prefix && LongAsTrigrams(forms);
  if (!forms.empty() && !prefix && !containing) add("(" + Containing(*db_, forms, param) + ")");
  if (q.fromMs) add("start_ms >= " + param(*q.fromMs));
  if (q.toMs) add("start_ms < " + param(*q.toMs));
  if (q.port) add("port = " + param(std::int64_t{*q.port}));
  if (q.recorderId) add("recorder_id = " + param(*q.recorderId));
  if (q.direction) add("direction = " + param(std::int64_t{static_cast<int>(*q.direction)}));
  if (q.answered) add(std::string("outcome ") + (*q.answered ? "=" : "<>") + " 1");
  if (q.outcome) add("outcome = " + param(std::int64_t{static_cast<int>(*q.outcome)}));
  if (q.minRecordedMs) add("recorded_ms >= " + param(*q.minRecordedMs));
  if (q.afterId) add("id > " + param(*q.afterId));
  const char *beyond = q.newestFirst ? " < " : " > ";
  std::string afterStart, afterId;  // the cursor's placeholders
  if (q.after) {
    afterStart = param(q.after->startMs);
    afterId = param(q.after->id);
  }
  const std::string cursor =
      q.after ? "(start_ms, id)" + std::string(beyond) + "(" + afterStart + ", " + afterId + ")" : "";
  const int limit = std::clamp(q.limit, 1, 1000);
  const char *order = q.newestFirst ? " DESC" : " ASC";
  const std::string byTime = std::string("start_ms") + order + ", id" + order;
  const std::string pageLimit = containing ? "" : param(std::int64_t{limit + 1});

  if (containing) {
    if (q.after) conditions.push_back(cursor);
    const auto ids = ContainingIds(forms, conditions, params, q, byTime, limit + 1);
    std::vector<SqlValue> list;
    const std::string in = IdIn(*db_, ids, [&](const std::string &v) {
      list.push_back(v);
      return db_->Param(1);
    });
    if (!ids.empty()) page.rows = Select(in, list, " ORDER BY " + byTime);
  } else if (!prefix) {
    if (q.after) conditions.push_back(cursor);
    page.rows = Select(join(conditions, " AND "), params, " ORDER BY " + byTime + " LIMIT " + pageLimit);
  } else {
    // A prefix search merges a few reads that each give their first page in time order. A prefix as long
    // as a number group reads its group from the group index, a shorter one each group that exists under
    // it; a longer prefix (or one over too many groups) sorts its calls, read from the number index. The
    // reads order by what only their own index holds, so that no read walks the time index instead: the
    // calls of a prefix may bunch far back in time. A call whose caller and dialled number both match is
    // read once for each (and for each form of the number) at most, so that many pages of the merge hold
    // a page of distinct calls.
    std::vector<std::string> reads;
    auto read = [&](std::vector<std::string> where, const std::string &orderBy) {
      where.insert(where.end(), conditions.begin(), conditions.end());
      reads.push_back("SELECT id, start_ms FROM (SELECT id, start_ms FROM calls WHERE " +
                      join(where, " AND ") + " ORDER BY " + orderBy + " LIMIT " + pageLimit + ") AS r" +
                      std::to_string(reads.size()));
    };
    for (const std::string &number : forms) {
      for (const std::string column : {"caller_digits", "dialled_digits"}) {
        std::vector<std::string> groups;
        if (number.size() == kNumberGroup) {
          groups.push_back(number);
        } else if (number.size() < kNumberGroup) {
          groups = NumberGroups(column, number);
          if (groups.empty()) continue;  // no call of the prefix
          if (groups.size() > kMostGroups) groups.clear();
        }
        std::string within;  // a longer prefix read from its group: the calls of the whole prefix
        if (number.size() > kNumberGroup && ManyOfPrefix(column, number)) {
          groups.push_back(number.substr(0, kNumberGroup));
          const std::string end = PrefixEnd(number);
          within =
              column + " >= " + param(number) + (end.empty() ? "" : " AND " + column + " < " + param(end));
        }
        const std::string group = GroupOf(column);
        for (const std::string &g : groups) {
          const std::string p = param(g);
          if (db_->Kind() == Dialect::Sqlite) {
            // SQLite seeks the group and the cursor, and knows the calls of one group come in time order.
            std::vector<std::string> where{column + " <> ''", group + " = " + p};
            if (!within.empty()) where.push_back(within);
            if (q.after) where.push_back(cursor);
            read(where, byTime);
            continue;
          }
          // Told the group as an equality, PostgreSQL would take the time order of the time index; told it
          // as a range ordered by the group, only the group index gives the order. The group and the
          // cursor form one key of that index, so that a later page starts at the cursor.
          std::vector<std::string> where{column + " <> ''", group + (q.newestFirst ? " >= " : " <= ") + p};
          if (!within.empty()) where.push_back(within);
          if (q.after) {
            where.push_back("(" + group + ", start_ms, id)" + beyond + "(" + p + ", " + afterStart + ", " +
                            afterId + ")");
          } else {
            where.push_back(group + (q.newestFirst ? " <= " : " >= ") + p);
          }
          read(where, group + order + ", " + byTime);
        }
        if (groups.empty()) {
          const std::string end = PrefixEnd(number);
          std::vector<std::string> where{column + " <> ''", column + " >= " + param(number)};
          if (!end.empty()) where.push_back(column + " < " + param(end));
          if (q.after) where.push_back(cursor);
          read(where, "start_ms + 0" + std::string(order) + ", id" + order);
        }
      }
    }
    if (!reads.empty()) {
      const auto most = static_cast<std::int64_t>(2 * forms.size()) * (limit + 1);
      page.rows = Select("id IN (SELECT id FROM (" + join(reads, " UNION ALL ") + ") AS m ORDER BY " +
                             byTime + " LIMIT " + param(most) + ")",
                         params, " ORDER BY " + byTime + " LIMIT " + pageLimit);
    }
  }
  if (page.rows.size() > static_cast<std::size_t>(limit)) {
    page.rows.resize(static_cast<std::size_t>(limit));
    page.next = Cursor{page.rows.back().startMs, page.rows.back().id};
  }
  return page;
}

std::optional<CallRecord> SqlCatalogue::Get(std::int64_t id) {
  auto rows = Select("id = " + db_->Param(1), {id});
  if (rows.empty()) return std::nullopt;
  return std::move(rows[0]);
}

std::optional<CallRecord> SqlCatalogue::Call(const std::string &callId) {
  auto rows = Select("call_id = " + db_->Param(1), {callId}, " ORDER BY id LIMIT 1");
  if (rows.empty()) return std::nullopt;
  return std::move(rows[0]);
}

void SqlCatalogue::RegisterRecorder(const RecorderInfo &recorder) {
  db_->Query("INSERT INTO recorders (recorder_id, web_address) VALUES (" + db_->Param(1) + ", " +
                 db_->Param(2) +
                 ") ON CONFLICT (recorder_id) DO UPDATE SET web_address = excluded.web_address",
             {recorder.recorderId, recorder.webAddress});
}

std::vector<RecorderInfo> SqlCatalogue::Recorders() {
  std::vector<RecorderInfo> out;
  for (const SqlRow &row :
       db_->Query("SELECT recorder_id, web_address FROM recorders ORDER BY recorder_id", {}))
    out.push_back({AsText(row[0]), AsText(row[1])});
  return out;
}

std::optional<CallRecord> SqlCatalogue::FindFile(const std::string &recorderId, const std::string &filePath) {
  auto rows = Select("id = (SELECT call_row FROM recordings WHERE recorder_id = " + db_->Param(1) +
                         " AND file_path = " + db_->Param(2) + ")",
                     {recorderId, filePath});
  if (rows.empty()) return std::nullopt;
  return std::move(rows[0]);
}

void SqlCatalogue::SetStatus(std::int64_t recordingId, RecordingStatus status) {
  db_->Query("UPDATE recordings SET status = " + db_->Param(1) + " WHERE id = " + db_->Param(2),
             {std::int64_t{static_cast<int>(status)}, recordingId});
}

bool SqlCatalogue::SetHold(std::int64_t callId, const std::optional<CallHold> &hold) {
  bool found = false;
  InTransaction(*db_, "BEGIN", [&] {
    const auto call = db_->Query("SELECT recorder_id FROM calls WHERE id = " + db_->Param(1), {callId});
    found = !call.empty();
    if (!found) return;
    if (!hold) {
      db_->Query("DELETE FROM call_holds WHERE call_row = " + db_->Param(1), {callId});
      return;
    }
    db_->Query("INSERT INTO call_holds (" + std::string(kHoldColumns) + ") VALUES (" + db_->Param(1) + ", " +
                   db_->Param(2) + ", " + db_->Param(3) + ", " + db_->Param(4) + ", " + db_->Param(5) +
                   ") ON CONFLICT (call_row) DO UPDATE SET reason = excluded.reason, held_by = "
                   "excluded.held_by, at_ms = excluded.at_ms",
               {callId, AsText(call[0][0]), hold->reason, hold->heldBy, hold->atMs});
  });
  return found;
}

}  // namespace catalogue
