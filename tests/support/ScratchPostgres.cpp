/*
 * Sets up a throwaway PostgreSQL server for the lifetime of one object and hands out URLs of new
 * databases on it. The constructor works in a fixed order, finding the binaries, making the
 * folder, running initdb, choosing a port and starting the server, and returns at the first
 * failure with the reason in error_. The server commands go through Run, which forks and, under
 * root, drops to the user nobody. Start and Stop keep running_ current so that the destructor
 * knows whether to stop the server before it deletes the folder.
 */
#include "tests/support/ScratchPostgres.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "catalogue/PostgresDb.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Binding to port 0 makes the kernel choose an unused port, which getsockname then reads back; 0
// is returned when either call fails.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

}  // namespace

std::string ScratchPostgres::BinDir() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    if (fs::exists(e.path() / "bin" / "initdb") && fs::exists(e.path() / "bin" / "pg_ctl"))
      found.push_back(e.path() / "bin");
  }
  if (found.empty()) return {};
  std::sort(found.begin(), found.end());
  return found.back().string();
}

bool ScratchPostgres::Run(const std::string &program, const std::vector<std::string> &args) {
  const passwd *nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (nobody != nullptr) {
      // The group goes first: once the user id is dropped, the process has no right left to change
      // its group.
      if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(126);
    }
    const std::string log = dir_ + "/commands.log";
    FILE *out = std::freopen(log.c_str(), "a", stdout);
    (void)out;
    dup2(STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> all{bin_ + "/" + program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit keeps the child from running the parent's exit handlers
    // and flushing its copied output buffers.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ScratchPostgres::ScratchPostgres(int maxConnections) : maxConnections_(maxConnections) {
  bin_ = BinDir();
  if (bin_.empty()) {
    error_ = "PostgreSQL server binaries (initdb, pg_ctl) are not installed";
    return;
  }
  char pattern[] = "/tmp/scratch-postgres-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    error_ = "no temporary folder";
    return;
  }
  dir_ = pattern;
  if (geteuid() == 0) {
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr || chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      error_ = "cannot hand the temporary folder to the user nobody";
      return;
    }
  }
  // Both files are created by this process, so under root they belong to root until the chown
  // below lets nobody append to the log and read the password.
  std::ofstream(dir_ + "/commands.log").close();
  std::ofstream(dir_ + "/password") << password_ << "\n";
  if (geteuid() == 0) {
    const passwd *nobody = getpwnam("nobody");
    if (chown((dir_ + "/commands.log").c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
        chown((dir_ + "/password").c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      error_ = "cannot hand the files to the user nobody";
      return;
    }
  }
  if (!Run("initdb",
           {"-D", dir_ + "/data", "-U", "postgres", "-E", "UTF8", "--locale=C", "--auth-local=trust",
            "--auth-host=scram-sha-256", "--pwfile=" + dir_ + "/password", "--no-sync"})) {
    error_ = "initdb failed (see " + dir_ + "/commands.log)";
    return;
  }
  port_ = FreePort();
  ok_ = Start();
  if (!ok_) error_ = "pg_ctl start failed (see " + dir_ + "/commands.log)";
}

bool ScratchPostgres::Start() {
  // With -w, pg_ctl returns once the server is ready or 60 seconds have passed. port_ and the data
  // folder stay the same, so a restart keeps earlier URLs valid.
  running_ = Run("pg_ctl", {"-D", dir_ + "/data", "-l", dir_ + "/server.log", "-w", "-t", "60", "-o",
                            "-p " + std::to_string(port_) + " -k " + dir_ +
                                " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=" +
                                std::to_string(maxConnections_),
                            "start"});
  return running_;
}

bool ScratchPostgres::Stop() {
  // A failed stop leaves running_ true, so the destructor tries once more.
  const bool ok = Run("pg_ctl", {"-D", dir_ + "/data", "-m", "fast", "-w", "stop"});
  if (ok) running_ = false;
  return ok;
}

ScratchPostgres::~ScratchPostgres() {
  if (running_) Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

std::string ScratchPostgres::UrlWithPassword(const std::string &database, const std::string &password) const {
  return "postgresql://postgres:" + password + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string ScratchPostgres::NewDatabase() {
  // Numbers count up from catalogo_1, so names do not repeat within one server.
  const std::string name = "catalogo_" + std::to_string(++databases_);
  catalogue::PostgresDb admin(UrlWithPassword("postgres", password_));
  admin.Exec("CREATE DATABASE " + name);  // a name of the test's own making
  return UrlWithPassword(name, password_);
}

}  // namespace testsupport
