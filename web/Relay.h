// The requests this service makes to another recorder's service for its own page: the audio and the peaks of
// a call that machine holds, so that the browser speaks to one origin with one session. Each request carries
// who asked (user, session, address, this service), for the other machine's audit, and a proof made with the
// secret the recorders share: an HMAC-SHA-256 of the request and of who asked, with its time. The secret
// itself never crosses the network, and a proof is good for one request, for two minutes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace web {

inline constexpr const char *kRelaySignatureHeader = "X-Gravacoes-Relay-Signature";
inline constexpr const char *kRelayTimeHeader = "X-Gravacoes-Relay-Time";
inline constexpr const char *kRelayUserHeader = "X-Gravacoes-Relay-User";
inline constexpr const char *kRelaySessionHeader = "X-Gravacoes-Relay-Session";
inline constexpr const char *kRelayAddressHeader = "X-Gravacoes-Relay-Address";
inline constexpr const char *kRelayViaHeader = "X-Gravacoes-Relay-Via";

struct RelayedCaller {
  std::string user;
  std::string session;
  std::string address;
  std::string via;  // this service's name
};

// What the other service answered.
struct RelayAnswer {
  int status = 0;
  std::string contentRange;
  std::string body;
};

class RelayClient {
 public:
  // base: "http://host:port" or "https://host:port" of the other service (whose certificate is checked).
  // An answer that does not come within wait (and a connection within 3 s at most) is given up.
  RelayClient(const std::string &base, std::string secret, RelayedCaller caller,
              std::chrono::milliseconds wait = std::chrono::seconds(15));
  ~RelayClient();
  RelayClient(RelayClient &&) noexcept;
  // GET of a path with a Range header when range is not empty; nothing when the service cannot be reached.
  std::optional<RelayAnswer> Get(const std::string &path, const std::string &range);
  // GET of a path whose body has no end (a live line's audio): each piece goes to take as it comes, until
  // take answers false or the other service ends it. The status it answered; 0 when it could not be reached.
  int Stream(const std::string &path, const std::function<bool(const char *, std::size_t)> &take);

 private:
  class Connection;
  std::unique_ptr<Connection> connection_;
  std::string secret_;
  RelayedCaller caller_;
};

// The proof of a request (its target, its Range, who asked) at a time, in lowercase hex.
std::string RelaySignature(const std::string &secret, std::int64_t unixSeconds, const std::string &target,
                           const std::string &range, const RelayedCaller &caller);
// Whether a request's proof holds: made with this secret, for this request and caller, within two minutes of
// now. Compared in constant time.
bool RelaySignatureHolds(const std::string &secret, const std::string &signature, const std::string &timeText,
                         const std::string &target, const std::string &range, const RelayedCaller &caller,
                         std::int64_t nowUnixSeconds);

// The total size of a Content-Range ("bytes 0-0/1234" or "bytes */1234"); nothing when there is none.
std::optional<std::uint64_t> ContentRangeTotal(const std::string &header);

}  // namespace web
