// The SQL connection to a PostgreSQL database, through libpq.
#pragma once

#include <string>

#include "catalogue/Sql.h"

struct pg_conn;

namespace catalogue {

class PostgresDb final : public SqlDb {
 public:
  // Connects to a "postgresql://..." URL; throws CatalogueError (its text never shows the password).
  explicit PostgresDb(const std::string &url);
  ~PostgresDb() override;
  PostgresDb(const PostgresDb &) = delete;
  PostgresDb &operator=(const PostgresDb &) = delete;

  Dialect Kind() const override { return Dialect::Postgres; }
  void Exec(const std::string &sql) override;
  std::vector<SqlRow> Query(const std::string &sql, const std::vector<SqlValue> &params) override;
  // Sends rows to "COPY table (columns) FROM STDIN" (text format, each value escaped; a NULL as \N).
  // False when a row would repeat a unique key (the transaction is then aborted).
  bool CopyIn(const std::string &copy, const std::vector<SqlRow> &rows);
  // False once the server went away; the connection is then of no further use.
  bool Healthy() const;

 private:
  [[noreturn]] void Fail(const std::string &what) const;

  std::string url_;
  pg_conn *conn_ = nullptr;
};

}  // namespace catalogue
