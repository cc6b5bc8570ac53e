/*
 * Runs SQL text against one SQLite file and turns SQLite's result codes into the catalogue's
 * exceptions. Rows to insert go from CopyIn to Query, which takes a compiled statement from
 * Prepared, binds the values and steps through the result; Exec runs parameterless text directly.
 * Failures of both paths end in Fail, which throws. Exec and Query each set the end time that the
 * progress handler compares with the clock, so one connection has one running deadline at a time.
 */
#include "catalogue/SqliteDb.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include "catalogue/Catalogue.h"

namespace catalogue {

SqliteDb::SqliteDb(const std::string &path) : path_(path) {
  // SQLite creates a new database 0644 (less the umask). Created here first with 0666, the umask decides,
  // and SQLite gives the -wal and -shm files the database's own mode: in a group's folder (umask 002) the
  // service and the members of the group all write the one catalogue. An existing file is left as it is.
  if (!path.empty() && path != ":memory:") {
    // O_EXCL makes this fail on an existing file. The failure is ignored because the open below
    // reports any real problem.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
  }
  const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // SQLite usually hands out a handle even when opening fails, and it must still be closed; its
    // message is copied first because closing frees it.
    sqlite3_close(db_);
    db_ = nullptr;
    if (rc == SQLITE_CANTOPEN || rc == SQLITE_PERM || rc == SQLITE_READONLY)
      throw CatalogueReadOnly("Catálogo de gravações " + path + " não pôde ser aberto: " + why);
    throw CatalogueError("Catálogo de gravações " + path + " não pôde ser aberto: " + why);
  }
  // Fail compares primary codes, so extended ones such as SQLITE_IOERR_WRITE must arrive as plain
  // SQLITE_IOERR.
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_busy_timeout(db_, 10000);
  // The first statement reads the file's header: a file that is not a database is refused here, untouched
  // (the journal mode is set once the schema is known to be ours).
  try {
    Exec("SELECT COUNT(*) FROM sqlite_master");
    Exec("PRAGMA synchronous=NORMAL");
  } catch (...) {
    sqlite3_close(db_);  // no destructor runs for an object whose constructor throws
    db_ = nullptr;
    throw;
  }
}

SqliteDb::~SqliteDb() {
  // Statements go first: sqlite3_close refuses with SQLITE_BUSY while any is left, and the
  // connection would stay open.
  for (auto &[sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

// Zero or less removes the handler, so the end time, then equal to the start, is not looked at.
void SqliteDb::SetStatementDeadline(std::chrono::milliseconds deadline) {
  deadline_ = deadline;
  if (deadline <= std::chrono::milliseconds::zero()) {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    return;
  }
  // Asked every few thousand steps of the virtual machine: a non-zero answer interrupts the statement.
  sqlite3_progress_handler(
      db_, 4000,
      [](void *self) -> int {
        return std::chrono::steady_clock::now() > static_cast<SqliteDb *>(self)->statementEnds_ ? 1 : 0;
      },
      this);
}

void SqliteDb::Fail(int code) const {
  switch (code) {
    case SQLITE_INTERRUPT:
      throw CatalogueError("Consulta ao catálogo de gravações " + path_ + " interrompida: demorou demais");
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      throw CatalogueDamaged("Catálogo de gravações inválido: " + path_ + " não é um banco de dados SQLite");
    case SQLITE_IOERR:
      // An I/O error counts as a full disk only when the system error is ENOSPC; others get the
      // general message with SQLite's own text.
      if (sqlite3_system_errno(db_) != ENOSPC) break;
      [[fallthrough]];
    case SQLITE_FULL:
      throw CatalogueError("Disco cheio: o catálogo de gravações " + path_ + " não pôde ser gravado");
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      throw CatalogueReadOnly("Catálogo de gravações " + path_ + " sem permissão de escrita");
    default:
      break;
  }
  throw CatalogueError("Erro no catálogo de gravações " + path_ + ": " + sqlite3_errmsg(db_));
}

void SqliteDb::Exec(const std::string &sql) {
  char *error = nullptr;
  // One deadline covers the whole text, even when it holds several statements.
  statementEnds_ = std::chrono::steady_clock::now() + deadline_;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  sqlite3_free(error);
  if (rc != SQLITE_OK) Fail(rc);
}

// Compiled statements are kept by their exact text until the destructor, so changing values belong
// in the parameters: each new text adds an entry.
sqlite3_stmt *SqliteDb::Prepared(const std::string &sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt *stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, nullptr);
  if (rc != SQLITE_OK) Fail(rc);
  statements_.emplace(sql, stmt);
  return stmt;
}

std::vector<SqlRow> SqliteDb::Query(const std::string &sql, const std::vector<SqlValue> &params) {
  sqlite3_stmt *stmt = Prepared(sql);
  // The statement is shared through the cache, so it is reset on every exit, exceptions included;
  // binding to one still in progress would fail.
  struct Reset {
    sqlite3_stmt *s;
    ~Reset() {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  } reset{stmt};
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1: params[0] fills ?1.
    const int n = static_cast<int>(i + 1);
    const SqlValue &v = params[i];
    int rc = SQLITE_OK;
    if (const auto *x = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, n, *x);
    } else if (const auto *t = std::get_if<std::string>(&v)) {
      rc = sqlite3_bind_text(stmt, n, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(stmt, n);
    }
    if (rc != SQLITE_OK) Fail(rc);
  }
  std::vector<SqlRow> rows;
  statementEnds_ = std::chrono::steady_clock::now() + deadline_;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) Fail(sqlite3_errcode(db_));
    const int columns = sqlite3_column_count(stmt);
    SqlRow row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c)));
          break;
        case SQLITE_NULL:
          row.emplace_back(std::monostate{});
          break;
        // Reals and blobs come back as text too. The text is fetched before its byte count, which
        // then measures the converted form and keeps embedded zero bytes.
        default: {
          const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
          row.emplace_back(
              std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
        }
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Columns a and b give "(a, b) VALUES (?1, ?2)", compiled once and reused per row. No transaction
// is opened here: without the caller's, each row commits alone, and a failure leaves the earlier
// ones stored.
void SqliteDb::CopyIn(const std::string &table, const std::vector<std::string> &columns,
                      const std::vector<SqlRow> &rows) {
  std::string names, values;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    names += (c ? ", " : "") + columns[c];
    values += (c ? ", ?" : "?") + std::to_string(c + 1);
  }
  const std::string insert = "INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")";
  for (const SqlRow &row : rows) Query(insert, row);
}

}  // namespace catalogue
