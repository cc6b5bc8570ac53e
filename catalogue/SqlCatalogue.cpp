#include "catalogue/SqlCatalogue.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "catalogue/PostgresDb.h"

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
};

// The length of a number group of the indexes above, in characters.
constexpr std::size_t kNumberGroup = 3;
// A shorter prefix is read group by group up to this many groups; beyond, through the number indexes.
constexpr std::size_t kMostGroups = 64;

// A number's group, as the group indexes above hold it.
std::string GroupOf(const std::string &column) {
  return "substr(" + column + ", 1, " + std::to_string(kNumberGroup) + ")";
}

static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion);

constexpr int kInsertColumns = 19;  // every column but the id

const char *kColumns =
    "id, recorder_id, call_id, part, port, direction, caller_id, dialled_number, answered, answer_type, "
    "start_ms, end_ms, recorded_ms, stop_status, file_path, file_size, file_format, sha256, missing, events";

std::vector<SqlValue> ValuesOf(const CallRecord &r) {
  return {r.recorderId,
          r.callId,
          std::int64_t{r.part},
          std::int64_t{r.port},
          std::int64_t{static_cast<int>(r.direction)},
          r.callerId,
          r.dialledNumber,
          std::int64_t{r.answered ? 1 : 0},
          std::int64_t{r.answerType},
          r.startMs,
          r.endMs,
          r.recordedMs,
          std::int64_t{r.stopStatus},
          r.filePath,
          r.fileSize,
          r.fileFormat,
          r.sha256,
          std::int64_t{r.missing ? 1 : 0},
          EncodeEvents(r.events)};
}

CallRecord RecordOf(const SqlRow &row) {
  CallRecord r;
  r.id = AsInt(row[0]);
  r.recorderId = AsText(row[1]);
  r.callId = AsText(row[2]);
  r.part = static_cast<int>(AsInt(row[3]));
  r.port = static_cast<int>(AsInt(row[4]));
  const auto d = AsInt(row[5]);
  r.direction = d == 1 ? Direction::Incoming : d == 2 ? Direction::Outgoing : Direction::Unknown;
  r.callerId = AsText(row[6]);
  r.dialledNumber = AsText(row[7]);
  r.answered = AsInt(row[8]) != 0;
  r.answerType = static_cast<int>(AsInt(row[9]));
  r.startMs = AsInt(row[10]);
  r.endMs = AsInt(row[11]);
  r.recordedMs = AsInt(row[12]);
  r.stopStatus = static_cast<int>(AsInt(row[13]));
  r.filePath = AsText(row[14]);
  r.fileSize = AsInt(row[15]);
  r.fileFormat = AsText(row[16]);
  r.sha256 = AsText(row[17]);
  r.missing = AsInt(row[18]) != 0;
  r.events = DecodeEvents(AsText(row[19]), &r.damaged);
  return r;
}

// The smallest text above every text that starts with prefix; empty when there is none.
std::string PrefixEnd(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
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
        offsetRead.ptr != item.data() + c2 || kind < 0 || kind > static_cast<int>(EventKind::Digit)) {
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

SqlCatalogue::SqlCatalogue(std::shared_ptr<SqlDb> db, std::string table)
    : db_(std::move(db)), table_(std::move(table)) {
  std::string cols = kColumns;
  cols = cols.substr(cols.find(',') + 2);  // every column but the id
  std::string values;
  for (int n = 1; n <= kInsertColumns; ++n) values += (n > 1 ? ", " : "") + db_->Param(n);
  std::string updates;
  for (std::size_t at = 0; at < cols.size();) {
    std::size_t end = cols.find(',', at);
    if (end == std::string::npos) end = cols.size();
    const std::string c = cols.substr(at, end - at);
    if (c != "recorder_id" && c != "file_path")
      updates += (updates.empty() ? "" : ", ") + c + " = excluded." + c;
    at = end + 2;
  }
  insertColumns_ = cols;
  insertHead_ = "INSERT INTO " + table_ + " (" + cols + ") ";
  insertTail_ = " ON CONFLICT (recorder_id, file_path) DO UPDATE SET " + updates;
  insertQuietSql_ = insertHead_ + "VALUES (" + values + ")" + insertTail_;
  insertSql_ = insertQuietSql_ + " RETURNING id";
}

std::int64_t SqlCatalogue::Insert(const CallRecord &record) {
  const auto rows = db_->Query(insertSql_, ValuesOf(record));
  return rows.empty() ? 0 : AsInt(rows[0][0]);
}

void SqlCatalogue::InsertBatch(const std::vector<CallRecord> &records) {
  if (records.empty()) return;
  if (db_->Kind() == Dialect::Sqlite) {
    // A prepared statement a row costs no round trip on SQLite (and, without the ids back, no table of
    // what it returns).
    InTransaction(*db_, "BEGIN", [&] {
      for (const CallRecord &r : records) db_->Query(insertQuietSql_, ValuesOf(r));
    });
    return;
  }
  // On a server, the rows are copied in one go. One statement may not touch a row twice: of a file given
  // twice, the last record is the one kept, as one insert after the other would.
  auto &server = static_cast<PostgresDb &>(*db_);  // the one connection of that dialect
  std::vector<SqlRow> rows;
  std::set<std::pair<std::string, std::string>> files;
  for (auto r = records.rbegin(); r != records.rend(); ++r) {
    if (files.insert({r->recorderId, r->filePath}).second) rows.push_back(ValuesOf(*r));
  }
  std::reverse(rows.begin(), rows.end());
  // Most batches bring new files only, copied straight into the table. One with a file already stored
  // (delivered again after a crash) is copied into a table of the session's own and merged from there.
  struct AlreadyStored {};
  try {
    InTransaction(*db_, "BEGIN", [&] {
      if (!server.CopyIn("COPY " + table_ + " (" + insertColumns_ + ") FROM STDIN", rows))
        throw AlreadyStored{};
    });
    return;
  } catch (const AlreadyStored &) {
  }
  const std::string incoming = "incoming_" + table_;
  InTransaction(*db_, "BEGIN", [&] {
    db_->Exec("CREATE TEMPORARY TABLE IF NOT EXISTS " + incoming + " ON COMMIT DELETE ROWS AS SELECT " +
              insertColumns_ + " FROM " + table_ + " WITH NO DATA");
    server.CopyIn("COPY " + incoming + " (" + insertColumns_ + ") FROM STDIN", rows);  // a table without keys
    db_->Exec(insertHead_ + "SELECT " + insertColumns_ + " FROM " + incoming + insertTail_);
  });
}

std::vector<CallRecord> SqlCatalogue::Select(const std::string &where, const std::vector<SqlValue> &params,
                                             const std::string &tail) {
  std::vector<CallRecord> out;
  for (const SqlRow &row : db_->Query(std::string("SELECT ") + kColumns + " FROM " + table_ +
                                          (where.empty() ? "" : " WHERE " + where) + tail,
                                      params)) {
    out.push_back(RecordOf(row));
  }
  return out;
}

std::vector<std::string> SqlCatalogue::NumberGroups(const std::string &column, const std::string &prefix) {
  const std::string group = GroupOf(column);
  const std::string end = PrefixEnd(prefix);
  std::vector<std::string> groups;
  std::string from = prefix;
  const char *above = " >= ";
  while (groups.size() <= kMostGroups) {
    const auto rows = db_->Query("SELECT " + group + " FROM " + table_ + " WHERE " + column + " <> '' AND " +
                                     group + above + db_->Param(1) + " AND " + group + " < " + db_->Param(2) +
                                     " ORDER BY " + group + " LIMIT 1",
                                 {from, end});
    if (rows.empty()) break;
    from = AsText(rows[0][0]);
    groups.push_back(from);
    above = " > ";
  }
  return groups;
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
  std::vector<std::string> conditions;  // every condition but a number prefix and the cursor
  auto add = [&](const std::string &condition) { conditions.push_back(condition); };
  const bool prefix = !q.number.empty() && q.match == SearchQuery::Match::Prefix;

  if (!q.number.empty() && !prefix) {
    const std::string n = param(q.number);
    const char *find = db_->Kind() == Dialect::Postgres ? "strpos" : "instr";
    add(std::string("(") + find + "(caller_id, " + n + ") > 0 OR " + find + "(dialled_number, " + n +
        ") > 0)");
  }
  if (q.fromMs) add("start_ms >= " + param(*q.fromMs));
  if (q.toMs) add("start_ms < " + param(*q.toMs));
  if (q.port) add("port = " + param(std::int64_t{*q.port}));
  if (q.recorderId) add("recorder_id = " + param(*q.recorderId));
  if (q.direction) add("direction = " + param(std::int64_t{static_cast<int>(*q.direction)}));
  if (q.answered) add("answered = " + param(std::int64_t{*q.answered ? 1 : 0}));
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
  const std::string pageLimit = param(std::int64_t{limit + 1});

  SearchPage page;
  if (!prefix) {
    if (q.after) conditions.push_back(cursor);
    page.rows = Select(join(conditions, " AND "), params, " ORDER BY " + byTime + " LIMIT " + pageLimit);
  } else {
    // A prefix search merges a few reads that each give their first page in time order. A prefix as long
    // as a number group reads its group from the group index, a shorter one each group that exists under
    // it; a longer prefix (or one over too many groups) sorts its calls, read from the number index. The
    // reads order by what only their own index holds, so that no read walks the time index instead: the
    // calls of a prefix may bunch far back in time. A call whose caller and dialled number both match is
    // read twice at most, so twice a page of the merge holds a page of distinct calls.
    const bool ascii = std::all_of(q.number.begin(), q.number.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::vector<std::string> reads;
    auto read = [&](std::vector<std::string> where, const std::string &orderBy) {
      where.insert(where.end(), conditions.begin(), conditions.end());
      reads.push_back("SELECT id, start_ms FROM (SELECT id, start_ms FROM " + table_ + " WHERE " +
                      join(where, " AND ") + " ORDER BY " + orderBy + " LIMIT " + pageLimit + ") AS r" +
                      std::to_string(reads.size()));
    };
    for (const std::string column : {"caller_id", "dialled_number"}) {
      std::vector<std::string> groups;
      if (ascii && q.number.size() == kNumberGroup) {
        groups.push_back(q.number);
      } else if (ascii && q.number.size() < kNumberGroup) {
        groups = NumberGroups(column, q.number);
        if (groups.empty()) continue;  // no call of the prefix
        if (groups.size() > kMostGroups) groups.clear();
      }
      const std::string group = GroupOf(column);
      for (const std::string &g : groups) {
        const std::string p = param(g);
        if (db_->Kind() == Dialect::Sqlite) {
          // SQLite seeks the group and the cursor, and knows the calls of one group come in time order.
          std::vector<std::string> where{column + " <> ''", group + " = " + p};
          if (q.after) where.push_back(cursor);
          read(where, byTime);
          continue;
        }
        // Told the group as an equality, PostgreSQL would take the time order of the time index; told it
        // as a range ordered by the group, only the group index gives the order. The group and the cursor
        // form one key of that index, so that a later page starts at the cursor.
        std::vector<std::string> where{column + " <> ''", group + (q.newestFirst ? " >= " : " <= ") + p};
        if (q.after) {
          where.push_back("(" + group + ", start_ms, id)" + beyond + "(" + p + ", " + afterStart + ", " +
                          afterId + ")");
        } else {
          where.push_back(group + (q.newestFirst ? " <= " : " >= ") + p);
        }
        read(where, group + order + ", " + byTime);
      }
      if (groups.empty()) {
        const std::string end = PrefixEnd(q.number);
        std::vector<std::string> where{column + " <> ''", column + " >= " + param(q.number)};
        if (!end.empty()) where.push_back(column + " < " + param(end));
        if (q.after) where.push_back(cursor);
        read(where, "start_ms + 0" + std::string(order) + ", id" + order);
      }
    }
    if (!reads.empty()) {
      page.rows = Select("id IN (SELECT id FROM (" + join(reads, " UNION ALL ") + ") AS m ORDER BY " +
                             byTime + " LIMIT " + param(std::int64_t{2 * (limit + 1)}) + ")",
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

std::vector<CallRecord> SqlCatalogue::Call(const std::string &callId) {
  return Select("call_id = " + db_->Param(1), {callId}, " ORDER BY part, id");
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
  auto rows =
      Select("recorder_id = " + db_->Param(1) + " AND file_path = " + db_->Param(2), {recorderId, filePath});
  if (rows.empty()) return std::nullopt;
  return std::move(rows[0]);
}

void SqlCatalogue::SetMissing(std::int64_t id, bool missing) {
  db_->Query("UPDATE " + table_ + " SET missing = " + db_->Param(1) + " WHERE id = " + db_->Param(2),
             {std::int64_t{missing ? 1 : 0}, id});
}

void SqlCatalogue::Remove(const std::vector<std::int64_t> &ids) {
  if (ids.empty()) return;
  InTransaction(*db_, "BEGIN", [&] {
    for (std::int64_t id : ids) db_->Query("DELETE FROM " + table_ + " WHERE id = " + db_->Param(1), {id});
  });
}

std::vector<CallRecord> SqlCatalogue::Oldest(int limit) {
  return Select("", {std::int64_t{limit}}, " ORDER BY id LIMIT " + db_->Param(1));
}

}  // namespace catalogue
