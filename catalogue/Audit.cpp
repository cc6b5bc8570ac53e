/*
 * Keeps a tamper-evident log in one SQL table, where each entry stores the hash of the entry
 * before it. Append reads the last row, derives the new entry's number and hashes from it and
 * inserts it, while Check walks the table from entry 1 and recomputes what Append wrote. Both
 * depend on AuditHash giving the same result for an entry before storage and after reading it
 * back. The three public methods take the same mutex, so threads sharing a trail use its
 * connection one at a time.
 */
#include "catalogue/Audit.h"

#include <algorithm>

#include "catalogue/SqlCatalogue.h"

namespace catalogue {

namespace {

// Append gives this to the first entry and Check expects it there, so changing it would make every
// stored chain fail at entry 1.
const std::string kChainStart(64, '0');

// Both stores: a big integer is INTEGER on SQLite; the entry's number is given by the trail, not the store.
const char *kCreateSqlite =
    "CREATE TABLE IF NOT EXISTS audit (seq INTEGER PRIMARY KEY, at_ms INTEGER NOT NULL, service TEXT NOT "
    "NULL, "
    "user_name TEXT NOT NULL, address TEXT NOT NULL, session TEXT NOT NULL, action TEXT NOT NULL, "
    "call_row INTEGER NOT NULL, recorder_id TEXT NOT NULL, call_id TEXT NOT NULL, port INTEGER NOT NULL, "
    "file TEXT NOT NULL, bytes INTEGER NOT NULL, file_size INTEGER NOT NULL, via TEXT NOT NULL, "
    "previous_hash TEXT NOT NULL, hash TEXT NOT NULL, note TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS audit_by_user ON audit (user_name, seq);"
    "CREATE INDEX IF NOT EXISTS audit_by_call ON audit (call_row, seq);"
    "CREATE INDEX IF NOT EXISTS audit_by_time ON audit (at_ms, seq)";
// PostgreSQL's INTEGER has 32 bits, too few for milliseconds since 1970, hence BIGINT for times,
// sizes and ids; the port is an int in the entry and stays INTEGER.
const char *kCreatePostgres =
    "CREATE TABLE IF NOT EXISTS audit (seq BIGINT PRIMARY KEY, at_ms BIGINT NOT NULL, service TEXT NOT NULL, "
    "user_name TEXT NOT NULL, address TEXT NOT NULL, session TEXT NOT NULL, action TEXT NOT NULL, "
    "call_row BIGINT NOT NULL, recorder_id TEXT NOT NULL, call_id TEXT NOT NULL, port INTEGER NOT NULL, "
    "file TEXT NOT NULL, bytes BIGINT NOT NULL, file_size BIGINT NOT NULL, via TEXT NOT NULL, "
    "previous_hash TEXT NOT NULL, hash TEXT NOT NULL, note TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS audit_by_user ON audit (user_name, seq);"
    "CREATE INDEX IF NOT EXISTS audit_by_call ON audit (call_row, seq);"
    "CREATE INDEX IF NOT EXISTS audit_by_time ON audit (at_ms, seq)";

// The order here is a contract: ValuesOf binds and EntryOf reads by position, and Append counts 18
// placeholders. A new column must change all of them together, and both CREATE statements.
const char *kColumns =
    "seq, at_ms, service, user_name, address, session, action, call_row, recorder_id, call_id, port, file, "
    "bytes, file_size, via, previous_hash, hash, note";

// One lock for every service appending to a shared PostgreSQL: the chain has one end.
constexpr std::int64_t kAppendLock = 4711318;

std::vector<SqlValue> ValuesOf(const AuditEntry &e) {
  return {e.seq,
          e.atMs,
          e.service,
          e.user,
          e.address,
          e.session,
          e.action,
          e.callRow,
          e.recorderId,
          e.callId,
          std::int64_t{e.port},
          e.file,
          e.bytes,
          e.fileSize,
          e.via,
          e.previousHash,
          e.hash,
          e.note};
}

// Expects a row selected with kColumns, since the indexes 0 to 17 follow that list.
AuditEntry EntryOf(const SqlRow &row) {
  AuditEntry e;
  e.seq = AsInt(row[0]);
  e.atMs = AsInt(row[1]);
  e.service = AsText(row[2]);
  e.user = AsText(row[3]);
  e.address = AsText(row[4]);
  e.session = AsText(row[5]);
  e.action = AsText(row[6]);
  e.callRow = AsInt(row[7]);
  e.recorderId = AsText(row[8]);
  e.callId = AsText(row[9]);
  e.port = static_cast<int>(AsInt(row[10]));
  e.file = AsText(row[11]);
  e.bytes = AsInt(row[12]);
  e.fileSize = AsInt(row[13]);
  e.via = AsText(row[14]);
  e.previousHash = AsText(row[15]);
  e.hash = AsText(row[16]);
  e.note = AsText(row[17]);
  return e;
}

}  // namespace

// Fields "ab" and "c" become "2:ab1:c", while "a" and "bc" become "1:a2:bc", so text cannot move
// between neighbouring fields unnoticed. The order and the decimal form of numbers are part of the
// stored hashes: changing either makes existing entries fail Check.
std::string AuditHash(const AuditEntry &e) {
  // Each field with its length before it, so that no two entries read as the same bytes.
  std::string text;
  const auto field = [&text](const std::string &value) {
    text += std::to_string(value.size());
    text += ':';
    text += value;
  };
  for (const std::string &value :
       {std::to_string(e.seq), std::to_string(e.atMs), e.service, e.user, e.address, e.session, e.action,
        std::to_string(e.callRow), e.recorderId, e.callId, std::to_string(e.port), e.file,
        std::to_string(e.bytes), std::to_string(e.fileSize), e.via, e.previousHash})
    field(value);
  // An empty note adds nothing, not even "0:".
  if (!e.note.empty()) field(e.note);
  return Sha256OfText(text);
}

AuditTrail::AuditTrail(std::shared_ptr<SqlDb> db) : db_(std::move(db)) {
  if (db_->Kind() == Dialect::Sqlite) {
    db_->Exec(kCreateSqlite);
    // A trail made before entries had notes gains the column.
    if (AsInt(db_->Query("SELECT COUNT(*) FROM pragma_table_info('audit') WHERE name = 'note'", {})[0][0]) ==
        0)
      db_->Exec("ALTER TABLE audit ADD COLUMN note TEXT NOT NULL DEFAULT ''");
    return;
  }
  // Services starting together on one server take turns: two at once would both try to create the table.
  InTransaction(*db_, "BEGIN", [&] {
    // The lock lasts until the transaction ends. Append uses the same key, so a table change here
    // and an append never overlap.
    db_->Query("SELECT pg_advisory_xact_lock(" + db_->Param(1) + ")", {kAppendLock});
    db_->Exec(kCreatePostgres);
    db_->Exec("ALTER TABLE audit ADD COLUMN IF NOT EXISTS note TEXT NOT NULL DEFAULT ''");
  });
}

AuditEntry AuditTrail::Append(AuditEntry entry) {
  std::lock_guard lock(mutex_);
  const bool pg = db_->Kind() == Dialect::Postgres;
  // BEGIN IMMEDIATE takes SQLite's write lock before the last row is read. With a plain BEGIN, two
  // processes could read the same end of the chain and both try to add the same number.
  InTransaction(*db_, pg ? "BEGIN" : "BEGIN IMMEDIATE", [&] {
    if (pg) db_->Query("SELECT pg_advisory_xact_lock(" + db_->Param(1) + ")", {kAppendLock});
    const auto last = db_->Query("SELECT seq, hash FROM audit ORDER BY seq DESC LIMIT 1", {});
    entry.seq = last.empty() ? 1 : AsInt(last[0][0]) + 1;
    entry.previousHash = last.empty() ? kChainStart : AsText(last[0][1]);
    // The number and previous hash must be set first, because the hash covers them. After a last
    // entry 41, the new one is 42 and carries 41's hash.
    entry.hash = AuditHash(entry);
    std::string values;
    for (int n = 1; n <= 18; ++n) values += (n > 1 ? ", " : "") + db_->Param(n);
    db_->Query(std::string("INSERT INTO audit (") + kColumns + ") VALUES (" + values + ")", ValuesOf(entry));
  });
  return entry;
}

std::vector<AuditEntry> AuditTrail::Search(const AuditQuery &q) {
  std::lock_guard lock(mutex_);
  std::vector<SqlValue> params;
  std::vector<std::string> where;
  // Numbers the placeholder by the count of parameters, so the value must be pushed before this
  // runs. With only user and fromMs set, they take parameters 1 and 2, and the limit takes 3.
  const auto placed = [&](const char *condition) {
    where.push_back(condition + db_->Param(static_cast<int>(params.size())));
  };
  const auto text = [&](const char *condition, const std::string &value) {
    params.emplace_back(value);
    placed(condition);
  };
  const auto number = [&](const char *condition, std::int64_t value) {
    params.emplace_back(value);
    placed(condition);
  };
  if (!q.user.empty()) text("user_name = ", q.user);
  if (q.callRow) number("call_row = ", *q.callRow);
  if (!q.callId.empty()) text("call_id = ", q.callId);
  if (q.fromMs) number("at_ms >= ", *q.fromMs);
  if (q.toMs) number("at_ms < ", *q.toMs);
  if (q.beforeSeq) number("seq < ", *q.beforeSeq);
  std::string sql = std::string("SELECT ") + kColumns + " FROM audit";
  for (std::size_t i = 0; i < where.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + where[i];
  // Out-of-range limits are brought in rather than refused: 0 becomes 1 and 5000 becomes 1000.
  const std::int64_t limit = std::clamp(q.limit, 1, 1000);
  params.emplace_back(limit);
  sql += " ORDER BY seq DESC LIMIT " + db_->Param(static_cast<int>(params.size()));
  std::vector<AuditEntry> out;
  for (const SqlRow &row : db_->Query(sql, params)) out.push_back(EntryOf(row));
  return out;
}

// Reads in pages of 1000 so that a long trail is not held in memory at once, and stops at the
// first break, whose entry is counted too. An empty table passes with 0 entries. The mutex is held
// throughout, so an Append on this object waits for the whole check.
AuditCheck AuditTrail::Check() {
  std::lock_guard lock(mutex_);
  AuditCheck check;
  std::int64_t expected = 1;
  std::string previous = kChainStart;
  for (;;) {
    const auto rows = db_->Query(std::string("SELECT ") + kColumns +
                                     " FROM audit WHERE seq >= " + db_->Param(1) + " ORDER BY seq LIMIT 1000",
                                 {expected});
    for (const SqlRow &row : rows) {
      const AuditEntry e = EntryOf(row);
      ++check.entries;
      const auto broken = [&](std::string problem) {
        check.ok = false;
        check.brokenAt = e.seq;
        check.problem = std::move(problem);
      };
      // The gap is tested first, since a missing entry would normally break the hash link as well
      // and be reported less precisely. If 10 follows 7, expected is 8 and the message names
      // entries 8 to 9.
      if (e.seq != expected) {
        broken("entries " + std::to_string(expected) + " to " + std::to_string(e.seq - 1) +
               " are missing before entry " + std::to_string(e.seq));
      } else if (e.previousHash != previous) {
        broken("entry " + std::to_string(e.seq) + " does not follow the entry before it");
      } else if (AuditHash(e) != e.hash) {
        broken("entry " + std::to_string(e.seq) + " was altered");
      }
      if (!check.ok) return check;
      previous = e.hash;
      ++expected;
    }
    // A short page is the last. A full one may be too, so exactly 1000 entries cost a second
    // query, which returns no rows and ends the loop.
    if (rows.size() < 1000) break;
  }
  return check;
}

// The constructor creates or upgrades the table, so the trail returned is ready for use.
std::unique_ptr<AuditTrail> OpenAuditTrail(const CatalogueLocation &location) {
  return std::make_unique<AuditTrail>(OpenSqlDb(location));
}

}  // namespace catalogue
