// The SQL connection over one SQLite database file.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "catalogue/Catalogue.h"
#include "catalogue/Sql.h"

struct sqlite3;
struct sqlite3_stmt;

namespace catalogue {

// A file that is not (or no longer) a sound SQLite database.
class CatalogueDamaged : public CatalogueError {
 public:
  using CatalogueError::CatalogueError;
};

// A database file the user cannot write.
class CatalogueReadOnly : public CatalogueError {
 public:
  using CatalogueError::CatalogueError;
};

class SqliteDb final : public SqlDb {
 public:
  // Opens (creating when absent) the database file; throws CatalogueError.
  explicit SqliteDb(const std::string &path);
  ~SqliteDb() override;
  SqliteDb(const SqliteDb &) = delete;
  SqliteDb &operator=(const SqliteDb &) = delete;

  Dialect Kind() const override { return Dialect::Sqlite; }
  void Exec(const std::string &sql) override;
  std::vector<SqlRow> Query(const std::string &sql, const std::vector<SqlValue> &params) override;
  void CopyIn(const std::string &table, const std::vector<std::string> &columns,
              const std::vector<SqlRow> &rows) override;

  const std::string &Path() const { return path_; }
  // A statement that runs longer than this is interrupted and fails (zero: never).
  void SetStatementDeadline(std::chrono::milliseconds deadline);

 private:
  [[noreturn]] void Fail(int code) const;
  sqlite3_stmt *Prepared(const std::string &sql);

  std::string path_;
  sqlite3 *db_ = nullptr;
  std::map<std::string, sqlite3_stmt *> statements_;
  std::chrono::milliseconds deadline_{0};
  std::chrono::steady_clock::time_point statementEnds_;
};

}  // namespace catalogue
