/*
 * Runs SQL over one libpq connection, opened in the constructor and closed in the destructor.
 * Plain statements go through Exec, statements with parameters through Query, and bulk loads
 * through the COPY protocol. When the server rejects one, libpq's message is copied, the result is
 * freed, and Fail throws a CatalogueError; freeing comes first because a PGresult is a raw pointer
 * that an exception would leak. Query hands back text or null, so the caller converts numbers.
 */
#include "catalogue/PostgresDb.h"

#include <libpq-fe.h>

#include "catalogue/Catalogue.h"

namespace catalogue {

namespace {

// libpq's messages end in a line break; a log line does not.
std::string OneLine(const char *message) {
  std::string s = message ? message : "";
  for (char &c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

PostgresDb::PostgresDb(const std::string &url) : url_(url) {
  // As dbname, libpq would also take a "key=value" string or a bare database name; this check lets
  // through only the two URL forms.
  if (url.rfind("postgresql://", 0) != 0 && url.rfind("postgres://", 0) != 0) {
    throw CatalogueError("Endereço do PostgreSQL inválido: " + RedactUrl(url) +
                         " (esperado postgresql://...)");
  }
  // A connection that cannot be made gives up in a few seconds rather than hanging the writer.
  // (The URL's own settings, after these, win.)
  const char *keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char *values[] = {"5", "gravacao-audio", url.c_str(), nullptr};
  // The last argument, being nonzero, makes libpq parse the URL held in dbname; with 0 the whole
  // URL would be taken as a database name.
  conn_ = PQconnectdbParams(keys, values, 1);
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    // A failed connection still returns an object holding the message, so null means memory ran
    // out. The text is copied before PQfinish frees it, and the connection is closed here because
    // a throwing constructor never reaches the destructor.
    const std::string why = conn_ ? OneLine(PQerrorMessage(conn_)) : "sem memória";
    PQfinish(conn_);
    conn_ = nullptr;
    throw CatalogueError("Falha ao conectar ao PostgreSQL " + RedactUrl(url) + ": " + why);
  }
  Exec("SET client_min_messages = warning");
}

PostgresDb::~PostgresDb() {
  PQfinish(conn_);
}

// PQstatus gives libpq's last known state without asking the server, so a connection lost while
// idle counts as healthy until a statement fails on it.
bool PostgresDb::Healthy() const {
  return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK;
}

void PostgresDb::Fail(const std::string &what) const {
  throw CatalogueError("Erro no PostgreSQL " + RedactUrl(url_) + ": " + what);
}

void PostgresDb::Exec(const std::string &sql) {
  PGresult *r = PQexec(conn_, sql.c_str());
  const auto status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const std::string why = OneLine(PQerrorMessage(conn_));
    PQclear(r);
    Fail(why);
  }
  PQclear(r);
}

namespace {

// A row in COPY's text format: values between tabs, a line end after the last.
void AppendCopyRow(std::string &data, const SqlRow &row) {
  for (std::size_t c = 0; c < row.size(); ++c) {
    // The integer 7, the text "a<tab>b" and a null become 7, a\tb and \N, with real tabs only
    // between them.
    if (c) data += '\t';
    if (const auto *x = std::get_if<std::int64_t>(&row[c])) {
      data += std::to_string(*x);
    } else if (const auto *t = std::get_if<std::string>(&row[c])) {
      // Of the text format, only the backslash, the separators and the line ends are not themselves.
      for (char ch : *t) {
        switch (ch) {
          case '\\':
            data += "\\\\";
            break;
          case '\t':
            data += "\\t";
            break;
          case '\n':
            data += "\\n";
            break;
          case '\r':
            data += "\\r";
            break;
          default:
            data += ch;
        }
      }
    } else {
      // Text that itself reads \N cannot be taken for a null, because its backslash has been
      // doubled.
      data += "\\N";
    }
  }
  data += '\n';
}

}  // namespace

void PostgresDb::CopyIn(const std::string &table, const std::vector<std::string> &columns,
                        const std::vector<SqlRow> &rows) {
  if (rows.empty()) return;
  std::string copy = "COPY " + table + " (";
  for (std::size_t c = 0; c < columns.size(); ++c) copy += (c ? ", " : "") + columns[c];
  PGresult *r = PQexec(conn_, (copy + ") FROM STDIN").c_str());
  const bool copying = PQresultStatus(r) == PGRES_COPY_IN;
  PQclear(r);
  if (!copying) Fail(OneLine(PQerrorMessage(conn_)));
  constexpr std::size_t kPiece = 1 << 20;
  std::string data;
  // A piece is sent only after a row has reached the mark, so the spare room usually takes that
  // last row without a reallocation.
  data.reserve(kPiece + 4096);
  bool sent = true;
  for (std::size_t i = 0; i < rows.size() && sent; ++i) {
    AppendCopyRow(data, rows[i]);
    if (data.size() >= kPiece || i + 1 == rows.size()) {
      sent = PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) == 1;
      data.clear();
    }
  }
  // Read now, since the calls that end the copy can replace the connection's message.
  const std::string sendError = sent ? "" : OneLine(PQerrorMessage(conn_));
  // A non-null message makes the server fail the whole COPY, so no row of a half-sent batch is
  // stored.
  PQputCopyEnd(conn_, sent ? nullptr : "falha ao enviar os registros");
  // The copy's outcome, then the end of its results.
  std::string why;
  // Results must be read until null, or the connection refuses its next command; that is why both
  // errors are raised only after this loop.
  while (PGresult *result = PQgetResult(conn_)) {
    if (PQresultStatus(result) != PGRES_COMMAND_OK && why.empty()) why = OneLine(PQerrorMessage(conn_));
    PQclear(result);
  }
  if (!sent) Fail(sendError);
  if (!why.empty()) Fail(why);
}

std::vector<SqlRow> PostgresDb::Query(const std::string &sql, const std::vector<SqlValue> &params) {
  // Sized once and never grown: values points into these strings, and a reallocation would leave
  // the pointers dangling.
  std::vector<std::string> texts(params.size());
  std::vector<const char *> values(params.size(), nullptr);
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (const auto *x = std::get_if<std::int64_t>(&params[i])) {
      texts[i] = std::to_string(*x);
      values[i] = texts[i].c_str();
    } else if (const auto *t = std::get_if<std::string>(&params[i])) {
      values[i] = t->c_str();
    }
  }
  // A null entry in values is sent as SQL NULL. With no types given, the server infers them from
  // the statement, and the final 0 asks for results as text.
  PGresult *r = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                             nullptr, nullptr, 0);
  const auto status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const std::string why = OneLine(PQerrorMessage(conn_));
    PQclear(r);
    Fail(why);
  }
  std::vector<SqlRow> rows;
  const int n = PQntuples(r);
  const int columns = PQnfields(r);
  rows.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    SqlRow row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      // PQgetvalue returns an empty string for a null, so only this test tells the two apart.
      if (PQgetisnull(r, i, c)) {
        row.emplace_back(std::monostate{});
      } else {
        row.emplace_back(std::string(PQgetvalue(r, i, c), static_cast<std::size_t>(PQgetlength(r, i, c))));
      }
    }
    rows.push_back(std::move(row));
  }
  PQclear(r);
  return rows;
}

}  // namespace catalogue
