/*
 * Decides who gets in: checks whether a host may be listened on without accounts, verifies
 * passwords against an accounts list, issues session tokens and slows repeated login attempts. A
 * login is meant to run from LoginBrake::Begin through Accounts::Verify to Succeeded and
 * Sessions::Open, but nothing here enforces that order, which is left to the caller. Sessions and
 * LoginBrake each guard their maps with a mutex of their own, while Accounts has no lock. Both
 * take an optional clock, and an empty one means the steady clock.
 */
#include "web/Access.h"

#include <sodium.h>

#include <arpa/inet.h>

#include <algorithm>
#include <fstream>

namespace web {

namespace {

// The static runs sodium_init once, even with several threads arriving together. A failure is
// remembered too, so every later call throws again.
void InitSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

std::string Hex(const unsigned char *bytes, std::size_t size) {
  // One char more than the digits, because sodium_bin2hex also writes a terminating null, which is
  // then popped: 32 bytes need 65 chars and leave 64.
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, size);
  out.pop_back();
  return out;
}

// Unkeyed and unsalted, so the same token always gives the same text and can serve as a map key.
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
  // An IPv6 host may come in brackets, as "[::1]", which inet_pton would not parse.
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string ListenRefusal(const std::string &host, bool haveAccounts) {
  if (haveAccounts || IsLocalAddress(host)) return "";
  return "recusado escutar em " + host +
         ", que outras máquinas alcançam, sem contas: dê um arquivo de contas com --accounts ARQUIVO (linhas "
         "usuário:hash, o hash feito por gravacoes-web --hash-password), ou escute em 127.0.0.1";
}

// The random salt makes two hashes of one password differ, so they can be checked only with
// crypto_pwhash_str_verify, not by comparing strings.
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
  if (!in) throw AccountsError(path + ": não pode ser lido");
  Accounts accounts;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> fields;
    // Splits at every colon and keeps empty fields: "ana:HASH:" gives three, the last one empty.
    // The hash itself contains no colon, so it stays whole.
    for (std::size_t at = 0;;) {
      const auto colon = line.find(':', at);
      fields.push_back(line.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
      if (colon == std::string::npos) break;
      at = colon + 1;
    }
    const std::string where = path + " linha " + std::to_string(number);
    if (fields.size() < 2 || fields.size() > 4 || fields[0].empty())
      throw AccountsError(where +
                          ": esperado usuário:hash, usuário:hash:papel ou usuário:hash:listener:linhas");
    const std::string &user = fields[0];
    const std::string &hash = fields[1];
    // Only the prefix and the length are checked here; the length must leave room for the
    // terminating null within crypto_pwhash_STRBYTES.
    if (hash.rfind("$argon2", 0) != 0 || hash.size() >= crypto_pwhash_STRBYTES)
      throw AccountsError(where +
                          ": o hash não é um hash de crypto_pwhash_str (faça um com --hash-password)");
    // Without this check the assignment at the end of the loop would silently replace the earlier
    // account.
    if (accounts.accounts_.count(user) != 0)
      throw AccountsError(where + ": usuário '" + user + "' dado duas vezes");
    // The default for a line of two fields; a third field replaces it entirely, so an
    // administrator or auditor ends with an empty list of lines.
    Permissions permissions{Role::Listener, {{"*", 0, 0}}};
    if (fields.size() >= 3) {
      const auto role = ParseRole(fields[2]);
      if (!role)
        throw AccountsError(where + ": o papel '" + fields[2] +
                            "' não é administrator, auditor nem listener");
      permissions = {*role, {}};
      if (*role == Role::Listener) {
        if (fields.size() < 4) throw AccountsError(where + ": um listener precisa das linhas que pode ouvir");
        std::string why;
        const auto lines = ParseLines(fields[3], why);
        if (!lines) throw AccountsError(where + ": " + why);
        permissions.lines = *lines;
      } else if (fields.size() == 4) {
        throw AccountsError(where + ": só um listener tem linhas");
      }
    }
    accounts.accounts_[user] = Account{hash, std::move(permissions)};
  }
  return accounts;
}

void Accounts::Add(const std::string &user, const std::string &hash) {
  Add(user, hash, Permissions{Role::Listener, {{"*", 0, 0}}});
}

// Replaces an account of the same name, where Load would refuse it, and does not check the form of
// the hash.
void Accounts::Add(const std::string &user, const std::string &hash, Permissions permissions) {
  accounts_[user] = Account{hash, std::move(permissions)};
}

bool Accounts::Verify(const std::string &user, const std::string &password) const {
  InitSodium();
  // Unknown users cost the same as known ones: the password is checked against a hash of nothing.
  static const std::string nobody = HashPassword(std::string(16, '\x01'));
  const auto found = accounts_.find(user);
  const std::string &hash = found == accounts_.end() ? nobody : found->second.hash;
  const bool good = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  return good && found != accounts_.end();
}

std::optional<Permissions> Accounts::PermissionsOf(const std::string &user) const {
  const auto found = accounts_.find(user);
  if (found == accounts_.end()) return std::nullopt;
  return found->second.permissions;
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
  // Sessions that expired without their token being presented again are removed here, at the next
  // login.
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = it->second.expires <= now ? sessions_.erase(it) : ++it;
  // The expiry is fixed now and UserOf does not extend it: with the default lifetime a session
  // ends 12 hours after login, however busy it is.
  sessions_[Digest(token)] = Session{user, now + lifetime_};
  return token;
}

std::optional<std::string> Sessions::UserOf(const std::string &token) {
  // Open gives 64 hex digits, so any other length is turned away before hashing or locking.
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

std::string Sessions::AuditName(const std::string &token) {
  // The prefix makes this digest differ from the key under which the session is stored; 16 hex
  // digits of it are kept.
  return Digest("audit:" + token).substr(0, 16);
}

void Sessions::Close(const std::string &token) {
  InitSodium();
  std::lock_guard lock(mutex_);
  sessions_.erase(Digest(token));
}

LoginBrake::LoginBrake(int freeAttempts, std::chrono::seconds firstWait, std::chrono::seconds longest,
                       Clock clock)
    : free_(freeAttempts), firstWait_(firstWait), longest_(longest), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point LoginBrake::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// With the defaults (5 free, 30 s, at most 900 s), 5 counted attempts give 30 s, 6 give 120 s, 7
// give 480 s, and 8 would give 1920 s but are cut to 900 s. The loop stops once the limit is
// reached, so a large count cannot overflow the wait. Elapsed time is cut to whole seconds, so the
// remainder is never reported short.
std::chrono::seconds LoginBrake::Wait(const Count &count, int freeAttempts,
                                      std::chrono::steady_clock::time_point now) const {
  if (count.attempts < freeAttempts) return std::chrono::seconds::zero();
  auto wait = firstWait_;
  for (int over = count.attempts - freeAttempts; over > 0 && wait < longest_; --over) wait *= 4;
  wait = std::min(wait, longest_);
  const auto passed = std::chrono::duration_cast<std::chrono::seconds>(now - count.last);
  return passed >= wait ? std::chrono::seconds::zero() : wait - passed;
}

std::chrono::seconds LoginBrake::Begin(const std::string &user, const std::string &address) {
  std::lock_guard lock(mutex_);
  const auto now = Now();
  // Counts past their time are dropped, and once the maps grow, so that made-up names cannot fill memory.
  for (auto *counts : {&byUserAndAddress_, &byAddress_}) {
    if (counts->size() < 4096) continue;
    std::erase_if(*counts, [&](const auto &entry) { return now - entry.second.last >= longest_; });
  }
  // An address holds no newline: the two parts of the key cannot run into each other.
  const std::string key = address + '\n' + user;
  Count &pair = byUserAndAddress_[key];
  Count &any = byAddress_[address];
  for (Count *count : {&pair, &any})
    if (count->attempts > 0 && now - count->last >= longest_) *count = Count{};
  // Both counts must allow the attempt, and the longer wait wins. A refused attempt returns before
  // `last` is updated, so retrying early does not lengthen the wait.
  const auto wait = std::max(Wait(pair, free_, now), Wait(any, 4 * free_, now));
  if (wait > std::chrono::seconds::zero()) return wait;
  for (Count *count : {&pair, &any}) {
    ++count->attempts;
    count->last = now;
  }
  return std::chrono::seconds::zero();
}

void LoginBrake::Succeeded(const std::string &user, const std::string &address) {
  std::lock_guard lock(mutex_);
  byUserAndAddress_.erase(address + '\n' + user);
  // Takes back only the one attempt Begin added for the address; failures under other users from
  // there still count.
  if (const auto found = byAddress_.find(address); found != byAddress_.end() && found->second.attempts > 0)
    --found->second.attempts;
}

}  // namespace web
