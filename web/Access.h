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

// The accounts file: one "user:hash" line per account, blank lines and lines starting with '#' ignored.
class Accounts {
 public:
  // Throws AccountsError naming the file and the line for a malformed file.
  static Accounts Load(const std::string &path);
  void Add(const std::string &user, const std::string &hash);

  bool Empty() const { return hashes_.empty(); }
  // Constant work whether or not the user exists.
  bool Verify(const std::string &user, const std::string &password) const;

 private:
  std::map<std::string, std::string> hashes_;
};

// Sessions by token. A token is 32 random bytes in hex; only a digest of it is kept.
class Sessions {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Sessions(std::chrono::seconds lifetime = std::chrono::hours(12), Clock clock = {});

  std::string Open(const std::string &user);
  // The user of a live session, or nothing.
  std::optional<std::string> UserOf(const std::string &token);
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

// Counts failed logins by user name and by client address. After `limit` failures within `window`, further
// attempts for that name or from that address are refused without looking at the password until the window
// has passed since the last failure. A success clears the user's count.
class LoginBrake {
 public:
  using Clock = Sessions::Clock;
  LoginBrake(int limit = 5, std::chrono::seconds window = std::chrono::minutes(15), Clock clock = {});

  bool Blocked(const std::string &user, const std::string &address);
  void Failed(const std::string &user, const std::string &address);
  void Succeeded(const std::string &user);

 private:
  struct Count {
    int failures = 0;
    std::chrono::steady_clock::time_point last;
  };
  bool Over(std::map<std::string, Count> &counts, const std::string &key,
            std::chrono::steady_clock::time_point now);
  std::chrono::steady_clock::time_point Now() const;

  int limit_;
  std::chrono::seconds window_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Count> byUser_;
  std::map<std::string, Count> byAddress_;
};

}  // namespace web
