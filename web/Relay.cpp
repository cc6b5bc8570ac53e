#include "web/Relay.h"

#include <charconv>

namespace web {

RelayClient::RelayClient(const std::string &base, std::string secret, RelayedCaller caller)
    : client_(base), secret_(std::move(secret)), caller_(std::move(caller)) {
  client_.set_connection_timeout(std::chrono::seconds(3));
  client_.set_read_timeout(std::chrono::seconds(15));
  client_.set_keep_alive(true);
}

std::optional<httplib::Response> RelayClient::Get(const std::string &path, const std::string &range) {
  httplib::Headers headers{{"X-Gravacoes-Relay-User", caller_.user},
                           {"X-Gravacoes-Relay-Session", caller_.session},
                           {"X-Gravacoes-Relay-Address", caller_.address},
                           {"X-Gravacoes-Relay-Via", caller_.via}};
  if (!secret_.empty()) headers.emplace("X-Gravacoes-Relay-Secret", secret_);
  if (!range.empty()) headers.emplace("Range", range);
  auto result = client_.Get(path, headers);
  if (!result) return std::nullopt;
  return result.value();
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
