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
  // Sends the rows through "COPY table (columns) FROM STDIN" (text format, each value escaped; a NULL
  // as \N), in pieces of about a megabyte.
  void CopyIn(const std::string &table, const std::vector<std::string> &columns,
              const std::vector<SqlRow> &rows) override;
  bool Healthy() const override;

 private:
  [[noreturn]] void Fail(const std::string &what) const;

  std::string url_;
  pg_conn *conn_ = nullptr;
};

}  // namespace catalogue
