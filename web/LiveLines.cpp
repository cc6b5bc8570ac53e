/*
 * A background thread reads newline-separated JSON states from a Unix socket into a map keyed by
 * port, which callers query from other threads. One mutex guards the map and its version, a
 * counter raised with every change so that a waiter can tell whether it missed one. The condition
 * variable wakes those waiters and also cuts short the thread's pause between connection attempts.
 */
#include "web/LiveLines.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace web {

struct LiveLines::Impl {
  std::string path;
  std::string recorderId;
  std::chrono::milliseconds retry;
  std::atomic<bool> stop{false};
  std::atomic<bool> connected{false};

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<int, nlohmann::json> lines;  // by port
  std::uint64_t version = 0;
  std::thread thread;

  int Connect() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below includes the terminating zero, so a path as long as sun_path is already too
    // long.
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  void Take(const std::string &line) {
    // With exceptions off, malformed text parses to a discarded value, which is not an object, so
    // the test below drops it too.
    nlohmann::json state = nlohmann::json::parse(line, nullptr, false);
    if (!state.is_object() || !state.contains("porta") || !state["porta"].is_number_integer()) return;
    state["recorderId"] = recorderId;
    const int port = state["porta"].get<int>();
    std::lock_guard<std::mutex> lock(mutex);
    lines[port] = std::move(state);
    ++version;
    changed.notify_all();
  }

  void Run() {
    while (!stop.load()) {
      const int fd = Connect();
      if (fd < 0) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, retry, [this] { return stop.load(); });
        continue;
      }
      {
        // The recorder sends every port's state anew: what a run before said is gone.
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
        ++version;
        changed.notify_all();
      }
      connected.store(true);
      std::string buffer;
      char chunk[16384];
      while (!stop.load()) {
        pollfd p{fd, POLLIN, 0};
        // The 200 ms limit bounds how long a silent socket can delay the destructor's join, since
        // stop does not wake poll.
        const int ready = poll(&p, 1, 200);
        if (ready == 0) continue;
        const ssize_t n = ready > 0 ? recv(fd, chunk, sizeof chunk, 0) : -1;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // One read may hold several lines or part of one: "a\nb" hands over "a" and keeps "b"
        // until its newline arrives.
        for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
          Take(buffer.substr(0, nl));
          buffer.erase(0, nl + 1);
        }
        if (buffer.size() > 1024 * 1024) break;  // no line is that long: not a recorder
      }
      // The map is left as it is, so callers still get the last known states until a new
      // connection succeeds.
      connected.store(false);
      close(fd);
    }
  }
};

LiveLines::LiveLines(std::string socketPath, std::string recorderId, std::chrono::milliseconds retry)
    : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(socketPath);
  impl_->recorderId = std::move(recorderId);
  impl_->retry = retry;
  // Started last, because Run reads path, recorderId and retry without waiting for them to be set.
  impl_->thread = std::thread([this] { impl_->Run(); });
}

LiveLines::~LiveLines() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Set under the mutex, so that a waiter between testing stop and falling asleep cannot miss
    // the notification.
    impl_->stop.store(true);
    impl_->changed.notify_all();
  }
  impl_->thread.join();
}

std::string LiveLines::Snapshot(const Permissions &permissions, std::uint64_t *version) const {
  nlohmann::json out = nlohmann::json::array();
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (const auto &[port, state] : impl_->lines)
    if (permissions.MayHear(impl_->recorderId, port)) out.push_back(state);
  // Read under the same lock as the lines, so passing it to WaitForChange misses no later change.
  if (version) *version = impl_->version;
  return out.dump();
}

std::uint64_t LiveLines::WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  impl_->changed.wait_for(lock, timeout, [&] { return impl_->version != seen || impl_->stop.load(); });
  return impl_->version;
}

const std::string &LiveLines::RecorderId() const {
  return impl_->recorderId;
}

std::optional<std::string> LiveLines::RecordingOf(int port) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const auto found = impl_->lines.find(port);
  if (found == impl_->lines.end()) return std::nullopt;
  const nlohmann::json &state = found->second;
  const auto recording = state.find("gravando");
  // A missing or non-boolean field counts as not recording.
  if (recording == state.end() || !recording->is_boolean() || !recording->get<bool>()) return std::string();
  const auto file = state.find("arquivo");
  return file != state.end() && file->is_string() ? file->get<std::string>() : std::string();
}

bool LiveLines::Connected() const {
  return impl_->connected.load();
}

}  // namespace web
