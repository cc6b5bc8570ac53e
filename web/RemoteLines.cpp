#include "web/RemoteLines.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "web/Relay.h"

namespace web {

// How long a recorder's answer is waited for: one that hangs holds up the others' lines no longer.
constexpr std::chrono::milliseconds kWait{1000};

struct RemoteLines::Impl {
  Services services;
  std::string secret;
  std::string serviceName;
  std::chrono::milliseconds every;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::map<std::string, std::string> bases;     // by recorder id
  std::map<std::string, nlohmann::json> lines;  // by recorder id: its array of states
  std::atomic<std::uint64_t> version{0};
  std::thread thread;

  // The lines of one recorder as its service answered them; nothing when it did not.
  std::optional<nlohmann::json> Ask(RelayClient &client, const std::string &recorderId) const {
    const auto answer = client.Get("/api/linhas/estado", "");
    if (!answer || answer->status != 200) return std::nullopt;
    nlohmann::json states = nlohmann::json::parse(answer->body, nullptr, false);
    if (!states.is_array()) return std::nullopt;
    nlohmann::json kept = nlohmann::json::array();
    for (auto &state : states) {
      if (!state.is_object() || !state.contains("porta") || !state["porta"].is_number_integer()) continue;
      state["recorderId"] = recorderId;  // a recorder speaks for its own lines only
      kept.push_back(std::move(state));
    }
    return kept;
  }

  void Run() {
    std::map<std::string, std::pair<std::string, RelayClient>> clients;    // by recorder id: base, client
    std::map<std::string, std::chrono::steady_clock::time_point> retryAt;  // by recorder id
    auto nextLookUp = std::chrono::steady_clock::time_point{};
    std::unique_lock lock(mutex);
    while (!stop) {
      if (std::chrono::steady_clock::now() >= nextLookUp) {
        lock.unlock();
        std::optional<std::map<std::string, std::string>> found;
        try {
          found = services ? services() : std::map<std::string, std::string>{};
        } catch (const std::exception &) {
          // The catalogue cannot be read now: the services known before are asked meanwhile.
        }
        lock.lock();
        if (found) bases = std::move(*found);
        nextLookUp = std::chrono::steady_clock::now() + 10 * every;
      }
      const auto asked = bases;
      lock.unlock();
      std::map<std::string, nlohmann::json> now;
      for (const auto &[id, base] : asked) {
        auto at = clients.find(id);
        if (at == clients.end() || at->second.first != base) {
          clients.erase(id);
          at = clients
                   .emplace(id, std::pair{base, RelayClient(base, secret,
                                                            RelayedCaller{"-", "", "", serviceName}, kWait)})
                   .first;
        }
        // One that did not answer is let be a while, so that it holds up the others' lines seldom.
        if (std::chrono::steady_clock::now() < retryAt[id]) continue;
        if (auto states = Ask(at->second.second, id))
          now.emplace(id, std::move(*states));
        else
          retryAt[id] = std::chrono::steady_clock::now() + 10 * every;
      }
      std::erase_if(clients, [&](const auto &c) { return asked.find(c.first) == asked.end(); });
      lock.lock();
      if (now != lines) {
        lines = std::move(now);
        ++version;
      }
      wake.wait_for(lock, every, [this] { return stop; });
    }
  }
};

RemoteLines::RemoteLines(Services services, std::string secret, std::string serviceName,
                         std::chrono::milliseconds every)
    : impl_(std::make_unique<Impl>()) {
  impl_->services = std::move(services);
  impl_->secret = std::move(secret);
  impl_->serviceName = std::move(serviceName);
  impl_->every = every;
  impl_->thread = std::thread([this] { impl_->Run(); });
}

RemoteLines::~RemoteLines() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->wake.notify_all();
  impl_->thread.join();
}

std::string RemoteLines::Snapshot(const Permissions &permissions) const {
  std::string out;
  std::lock_guard lock(impl_->mutex);
  for (const auto &[id, states] : impl_->lines)
    for (const auto &state : states) {
      if (!permissions.MayHear(id, state["porta"].get<int>())) continue;
      if (!out.empty()) out += ',';
      out += state.dump();
    }
  return out;
}

std::uint64_t RemoteLines::Version() const {
  return impl_->version.load();
}

std::string RemoteLines::ServiceOf(const std::string &recorderId) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->bases.find(recorderId);
  return found == impl_->bases.end() ? "" : found->second;
}

}  // namespace web
