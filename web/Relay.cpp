/*
 * Makes signed GET requests to another recorder's service, and checks such requests on the
 * receiving side. Get and Stream both build their headers with SignedHeaders, which calls
 * RelaySignature; RelaySignatureHolds recomputes the same signature from the fields it is given
 * and compares. Sender and receiver must therefore agree on the fields, their order and their
 * encoding. A client's secret and caller are fixed when it is built and go into each of its
 * requests.
 */
#include "web/Relay.h"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <chrono>

namespace web {

class RelayClient::Connection {
 public:
  Connection(const std::string &base, std::chrono::milliseconds wait) : client(base) {
    // The default wait of 15 s is cut to 3 s here, while a wait of 1 s stays 1 s.
    client.set_connection_timeout(std::min<std::chrono::milliseconds>(wait, std::chrono::seconds(3)));
    // This limits each wait for data, not the whole answer, so an endless Stream goes on while
    // pieces keep coming.
    client.set_read_timeout(wait);
    client.set_keep_alive(true);
  }
  httplib::Client client;
};

RelayClient::RelayClient(const std::string &base, std::string secret, RelayedCaller caller,
                         std::chrono::milliseconds wait)
    : connection_(std::make_unique<Connection>(base, wait)),
      secret_(std::move(secret)),
      caller_(std::move(caller)) {}
RelayClient::~RelayClient() = default;
RelayClient::RelayClient(RelayClient &&) noexcept = default;

namespace {

// Who asked, and the proof of the request when there is a secret.
httplib::Headers SignedHeaders(const std::string &secret, const RelayedCaller &caller,
                               const std::string &path, const std::string &range) {
  httplib::Headers headers{{kRelayUserHeader, caller.user},
                           {kRelaySessionHeader, caller.session},
                           {kRelayAddressHeader, caller.address},
                           {kRelayViaHeader, caller.via}};
  if (!secret.empty()) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    headers.emplace(kRelayTimeHeader, std::to_string(now));
    // The time and range signed here must be the very ones sent, since the receiver recomputes the
    // signature from the headers.
    headers.emplace(kRelaySignatureHeader, RelaySignature(secret, now, path, range, caller));
  }
  if (!range.empty()) headers.emplace("Range", range);
  return headers;
}

}  // namespace

std::optional<RelayAnswer> RelayClient::Get(const std::string &path, const std::string &range) {
  auto result = connection_->client.Get(path, SignedHeaders(secret_, caller_, path, range));
  if (!result) return std::nullopt;
  return RelayAnswer{result->status, result->get_header_value("Content-Range"), std::move(result->body)};
}

int RelayClient::Stream(const std::string &path, const std::function<bool(const char *, std::size_t)> &take) {
  int status = 0;
  connection_->client.Get(
      path, SignedHeaders(secret_, caller_, path, ""),
      [&status](const httplib::Response &response) {
        status = response.status;
        // Answering false cancels the request, so an error's body never reaches take; the status
        // is stored first and survives the cancelling.
        return status == 200;
      },
      [&take](const char *data, std::size_t size) { return take(data, size); });
  return status;
}

std::string RelaySignature(const std::string &secret, std::int64_t unixSeconds, const std::string &target,
                           const std::string &range, const RelayedCaller &caller) {
  // Repeated calls are harmless: sodium_init answers 1 when already done. The empty text marks
  // failure, which RelaySignatureHolds refuses.
  if (sodium_init() < 0) return "";
  // Each field with its length before it, so that no two requests read as the same bytes.
  std::string text;
  // User "ab" with session "c" gives "2:ab1:c", but "a" with "bc" gives "1:a2:bc"; an empty range
  // still adds "0:".
  for (const std::string &field : {std::to_string(unixSeconds), target, range, caller.user, caller.session,
                                   caller.address, caller.via}) {
    text += std::to_string(field.size());
    text += ':';
    text += field;
  }
  crypto_auth_hmacsha256_state state;
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  // The init, update and final calls take a key of any length, where the one-call form wants
  // exactly 32 bytes.
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char *>(secret.data()), secret.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(text.data()), text.size());
  crypto_auth_hmacsha256_final(&state, mac);
  char hex[2 * sizeof mac + 1];
  sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
  return hex;
}

bool RelaySignatureHolds(const std::string &secret, const std::string &signature, const std::string &timeText,
                         const std::string &target, const std::string &range, const RelayedCaller &caller,
                         std::int64_t nowUnixSeconds) {
  if (secret.empty()) return false;
  std::int64_t made = 0;
  const char *end = timeText.data() + timeText.size();
  const auto [stop, error] = std::from_chars(timeText.data(), end, made);
  if (timeText.empty() || error != std::errc() || stop != end) return false;
  // Both ends are included: 120 s off passes, 121 s does not. Reckoning from now keeps an extreme
  // received time from overflowing.
  if (made < nowUnixSeconds - 120 || made > nowUnixSeconds + 120) return false;
  const std::string expected = RelaySignature(secret, made, target, range, caller);
  // The sizes are compared first because sodium_memcmp reads expected.size() bytes from both.
  return !expected.empty() && signature.size() == expected.size() &&
         sodium_memcmp(signature.data(), expected.data(), expected.size()) == 0;
}

std::optional<std::uint64_t> ContentRangeTotal(const std::string &header) {
  const auto slash = header.rfind('/');
  if (header.rfind("bytes ", 0) != 0 || slash == std::string::npos) return std::nullopt;
  std::uint64_t total = 0;
  const char *begin = header.data() + slash + 1;
  const char *end = header.data() + header.size();
  const auto [stop, error] = std::from_chars(begin, end, total);
  if (error != std::errc() || stop != end || begin == end) return std::nullopt;
  return total;
}

}  // namespace web
