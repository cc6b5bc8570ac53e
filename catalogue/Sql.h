// The small SQL connection the catalogue's stores are written against: parameterised statements, rows of
// values, bulk appends, transactions. One implementation over SQLite, one over PostgreSQL. Every failure
// is thrown as a CatalogueError (or one of its kinds) whose text is a line for the log; nothing answers a
// failure with a value.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace catalogue {

enum class Dialect { Sqlite, Postgres };

// A parameter or a column value: NULL, an integer or a text.
using SqlValue = std::variant<std::monostate, std::int64_t, std::string>;
using SqlRow = std::vector<SqlValue>;

// A value as an integer (texts are parsed, as PostgreSQL answers in text); 0 for NULL.
std::int64_t AsInt(const SqlValue &v);
std::string AsText(const SqlValue &v);

class SqlDb {
 public:
  virtual ~SqlDb() = default;
  virtual Dialect Kind() const = 0;
  // Runs statements without parameters or results (several, separated by ';').
  virtual void Exec(const std::string &sql) = 0;
  // Runs one statement with its parameters ($1.. on PostgreSQL, ?1.. on SQLite) and returns its rows.
  virtual std::vector<SqlRow> Query(const std::string &sql, const std::vector<SqlValue> &params) = 0;
  // Appends rows (a value for each of the columns, in their order) to a table: COPY on PostgreSQL, one
  // prepared insert a row on SQLite. The table and column names are the program's own, never outside text.
  virtual void CopyIn(const std::string &table, const std::vector<std::string> &columns,
                      const std::vector<SqlRow> &rows) = 0;
  // False once the connection is of no further use (a server that went away); a file stays usable.
  virtual bool Healthy() const { return true; }
  // The placeholder of the n-th parameter (from 1) in this dialect.
  std::string Param(int n) const { return (Kind() == Dialect::Postgres ? "$" : "?") + std::to_string(n); }
};

// Runs a function inside a transaction: committed when it returns, rolled back when it throws.
template <typename F>
void InTransaction(SqlDb &db, const char *begin, F &&f) {
  db.Exec(begin);
  try {
    f();
    db.Exec("COMMIT");
  } catch (...) {
    try {
      db.Exec("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

}  // namespace catalogue
