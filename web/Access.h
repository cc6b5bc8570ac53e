// Who may use the service: accounts with slow salted password hashes, login sessions carried by a cookie,
// and the brake on repeated failed logins.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "web/Roles.h"

namespace web {

// True for an address that only this machine can reach: 127.0.0.0/8, ::1 and "localhost".
bool IsLocalAddress(const std::string &host);

// Why the service must not listen on that host: empty when it may (a local address, or accounts to log in
// with).
std::string ListenRefusal(const std::string &host, bool haveAccounts);

// The hash of a password in libsodium's crypto_pwhash_str form (Argon2id, a random salt, the library's
// interactive limits). Throws std::runtime_error when the memory for it cannot be had.
std::string HashPassword(const std::string &password);

class AccountsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The accounts file: one line per account, "user:hash[:role[:lines]]" (see Roles.h), blank lines and lines
// starting with '#' ignored.
class Accounts {
 public:
  // Throws AccountsError naming the file and the line for a malformed file.
  static Accounts Load(const std::string &path);
  // An account of the old form: a listener of every line.
  void Add(const std::string &user, const std::string &hash);
  void Add(const std::string &user, const std::string &hash, Permissions permissions);

  bool Empty() const { return accounts_.empty(); }
  // Constant work whether or not the user exists.
  bool Verify(const std::string &user, const std::string &password) const;
  // What a user may do; nothing for an unknown one.
  std::optional<Permissions> PermissionsOf(const std::string &user) const;

 private:
  struct Account {
    std::string hash;
    Permissions permissions;
  };
  std::map<std::string, Account> accounts_;
};

// Sessions by token. A token is 32 random bytes in hex; only a digest of it is kept.
class Sessions {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Sessions(std::chrono::seconds lifetime = std::chrono::hours(12), Clock clock = {});

  std::string Open(const std::string &user);
  // The user of a live session, or nothing.
  std::optional<std::string> UserOf(const std::string &token);
  // A name of the session fit for the audit: the same for every request of one session, and no way back to
  // its token.
  static std::string AuditName(const std::string &token);
  void Close(const std::string &token);

 private:
  struct Session {
    std::string user;
    std::chrono::steady_clock::time_point expires;
  };
  std::chrono::steady_clock::time_point Now() const;

  std::chrono::seconds lifetime_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;
};

// Brakes guessing. Every attempt is counted before its password is looked at, by (user, address) and by
// address, so that guesses sent at once are all counted. After `freeAttempts` of one user from one address
// (four times as many of any users from one address), each further attempt must wait: `firstWait`, then four
// times longer each time, at most `longest`. A count is forgotten `longest` after its last attempt, and a
// success clears its user's count from that address. A guesser braked at one address leaves the user free to
// log in from another.
class LoginBrake {
 public:
  using Clock = Sessions::Clock;
  LoginBrake(int freeAttempts = 5, std::chrono::seconds firstWait = std::chrono::seconds(30),
             std::chrono::seconds longest = std::chrono::minutes(15), Clock clock = {});

  // Zero when this attempt may go on to the password (and is counted); otherwise how long to wait, and the
  // attempt is not counted.
  std::chrono::seconds Begin(const std::string &user, const std::string &address);
  // The attempt begun for this user and address was right.
  void Succeeded(const std::string &user, const std::string &address);

 private:
  struct Count {
    int attempts = 0;
    std::chrono::steady_clock::time_point last;
  };
  std::chrono::seconds Wait(const Count &count, int freeAttempts,
                            std::chrono::steady_clock::time_point now) const;
  std::chrono::steady_clock::time_point Now() const;

  int free_;
  std::chrono::seconds firstWait_;
  std::chrono::seconds longest_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Count> byUserAndAddress_;
  std::map<std::string, Count> byAddress_;
};

}  // namespace web
