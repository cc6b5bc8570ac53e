#include "web/Access.h"

#include <sodium.h>

#include <arpa/inet.h>

#include <fstream>

namespace web {

namespace {

void InitSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

std::string Hex(const unsigned char *bytes, std::size_t size) {
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, size);
  out.pop_back();
  return out;
}

std::string Digest(const std::string &token) {
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(token.data()),
                     token.size(), nullptr, 0);
  return Hex(digest, sizeof digest);
}

}  // namespace

bool IsLocalAddress(const std::string &host) {
  if (host == "localhost") return true;
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string ListenRefusal(const std::string &host, bool haveAccounts) {
  if (haveAccounts || IsLocalAddress(host)) return "";
  return "refusing to listen on " + host +
         ", which other machines can reach, without accounts: give an accounts file with --accounts FILE "
         "(lines "
         "user:hash, the hash made by gravacoes-web --hash-password), or listen on 127.0.0.1";
}

std::string HashPassword(const std::string &password) {
  InitSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("out of memory for the password hash");
  return hash;
}

Accounts Accounts::Load(const std::string &path) {
  std::ifstream in(path);
  if (!in) throw AccountsError(path + ": cannot be read");
  Accounts accounts;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    const auto colon = line.find(':');
    const std::string where = path + " line " + std::to_string(number);
    if (colon == std::string::npos || colon == 0) throw AccountsError(where + ": expected user:hash");
    const std::string user = line.substr(0, colon);
    const std::string hash = line.substr(colon + 1);
    if (hash.rfind("$argon2", 0) != 0 || hash.size() >= crypto_pwhash_STRBYTES)
      throw AccountsError(where +
                          ": the hash is not a crypto_pwhash_str hash (make one with --hash-password)");
    if (accounts.hashes_.count(user) != 0) throw AccountsError(where + ": user '" + user + "' given twice");
    accounts.hashes_[user] = hash;
  }
  return accounts;
}

void Accounts::Add(const std::string &user, const std::string &hash) {
  hashes_[user] = hash;
}

bool Accounts::Verify(const std::string &user, const std::string &password) const {
  InitSodium();
  // Unknown users cost the same as known ones: the password is checked against a hash of nothing.
  static const std::string nobody = HashPassword(std::string(16, '\x01'));
  const auto found = hashes_.find(user);
  const std::string &hash = found == hashes_.end() ? nobody : found->second;
  const bool good = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  return good && found != hashes_.end();
}

Sessions::Sessions(std::chrono::seconds lifetime, Clock clock)
    : lifetime_(lifetime), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point Sessions::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::string Sessions::Open(const std::string &user) {
  InitSodium();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  const std::string token = Hex(bytes, sizeof bytes);
  std::lock_guard lock(mutex_);
  const auto now = Now();
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = it->second.expires <= now ? sessions_.erase(it) : ++it;
  sessions_[Digest(token)] = Session{user, now + lifetime_};
  return token;
}

std::optional<std::string> Sessions::UserOf(const std::string &token) {
  if (token.size() != 64) return std::nullopt;
  InitSodium();
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(Digest(token));
  if (found == sessions_.end()) return std::nullopt;
  if (found->second.expires <= Now()) {
    sessions_.erase(found);
    return std::nullopt;
  }
  return found->second.user;
}

void Sessions::Close(const std::string &token) {
  InitSodium();
  std::lock_guard lock(mutex_);
  sessions_.erase(Digest(token));
}

LoginBrake::LoginBrake(int limit, std::chrono::seconds window, Clock clock)
    : limit_(limit), window_(window), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point LoginBrake::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool LoginBrake::Over(std::map<std::string, Count> &counts, const std::string &key,
                      std::chrono::steady_clock::time_point now) {
  const auto found = counts.find(key);
  if (found == counts.end()) return false;
  if (now - found->second.last >= window_) {
    counts.erase(found);
    return false;
  }
  return found->second.failures >= limit_;
}

bool LoginBrake::Blocked(const std::string &user, const std::string &address) {
  std::lock_guard lock(mutex_);
  const auto now = Now();
  const bool byUser = Over(byUser_, user, now);
  const bool byAddress = Over(byAddress_, address, now);
  return byUser || byAddress;
}

void LoginBrake::Failed(const std::string &user, const std::string &address) {
  std::lock_guard lock(mutex_);
  const auto now = Now();
  // Counts whose window has passed are dropped once the maps grow, so that made-up names cannot fill memory.
  for (auto *counts : {&byUser_, &byAddress_}) {
    if (counts->size() < 4096) continue;
    std::erase_if(*counts, [&](const auto &entry) { return now - entry.second.last >= window_; });
  }
  for (auto *counts : {&byUser_, &byAddress_}) {
    auto &count = (*counts)[counts == &byUser_ ? user : address];
    if (count.failures > 0 && now - count.last >= window_) count.failures = 0;
    ++count.failures;
    count.last = now;
  }
}

void LoginBrake::Succeeded(const std::string &user) {
  std::lock_guard lock(mutex_);
  byUser_.erase(user);
}

}  // namespace web
