// A PostgreSQL server of its own for a test or a benchmark: Debian's server binaries run initdb and pg_ctl
// in a new temporary folder, on a free TCP port of 127.0.0.1. The server refuses to run as root, so under
// root (as in CI) it runs as the unprivileged user "nobody". Logins need the password, over TCP.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class ScratchPostgres {
 public:
  // Where the server binaries are, or "" when they are not installed.
  static std::string BinDir();

  // Creates and starts the server, taking up to maxConnections clients at once; Ok() tells whether it
  // runs, Error() why not.
  explicit ScratchPostgres(int maxConnections = 60);
  ~ScratchPostgres();
  ScratchPostgres(const ScratchPostgres &) = delete;
  ScratchPostgres &operator=(const ScratchPostgres &) = delete;

  bool Ok() const { return ok_; }
  const std::string &Error() const { return error_; }
  int Port() const { return port_; }
  const std::string &Password() const { return password_; }

  // A URL of a new, empty database of this server.
  std::string NewDatabase();
  // The URL of a database with another password (refused).
  std::string UrlWithPassword(const std::string &database, const std::string &password) const;

  // Stops the server (fast shutdown) and starts it again on the same port and data.
  bool Stop();
  bool Start();

 private:
  bool Run(const std::string &program, const std::vector<std::string> &args);

  std::string dir_;
  std::string bin_;
  std::string password_ = "segredo-de-teste";
  int port_ = 0;
  int maxConnections_ = 60;
  int databases_ = 0;
  bool ok_ = false;
  bool running_ = false;
  std::string error_;
};

}  // namespace testsupport
