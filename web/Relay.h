// The requests this service makes to another recorder's service for its own page: the audio and the peaks of
// a call that machine holds, so that the browser speaks to one origin with one session. Each request carries
// the secret the recorders share and who asked (user, session, address), for the other machine's audit.
#pragma once

#include <httplib.h>

#include <memory>
#include <optional>
#include <string>

namespace web {

struct RelayedCaller {
  std::string user;
  std::string session;
  std::string address;
  std::string via;  // this service's name
};

class RelayClient {
 public:
  // base: "http://host:port" of the other service.
  RelayClient(const std::string &base, std::string secret, RelayedCaller caller);
  // GET of a path with a Range header when range is not empty; nothing when the service cannot be reached.
  std::optional<httplib::Response> Get(const std::string &path, const std::string &range);

 private:
  httplib::Client client_;
  std::string secret_;
  RelayedCaller caller_;
};

// The total size of a Content-Range ("bytes 0-0/1234" or "bytes */1234"); nothing when there is none.
std::optional<std::uint64_t> ContentRangeTotal(const std::string &header);

}  // namespace web
