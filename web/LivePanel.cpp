#include "web/LivePanel.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace web {

namespace {

using Clock = std::chrono::steady_clock;

struct Viewer {
  LivePanel::PermissionsNow permissions;
  std::shared_ptr<http::PushSink> sink;
  std::string shown;  // the lines it was last sent
  Clock::time_point sentAt;
};

}  // namespace

struct LivePanel::Impl {
  const LiveLines &lines;
  std::function<std::int64_t()> wallClockMs;
  std::chrono::milliseconds heartbeat;

  mutable std::mutex mutex;
  std::vector<Viewer> viewers;
  bool stopped = false;
  std::atomic<bool> stop{false};
  std::thread thread;

  Impl(const LiveLines &l, std::function<std::int64_t()> clock, std::chrono::milliseconds beat)
      : lines(l), wallClockMs(std::move(clock)), heartbeat(beat) {
    if (!wallClockMs) {
      wallClockMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      };
    }
  }

  std::string Event(const std::string &snapshot) const {
    return "data: {\"agora\":" + std::to_string(wallClockMs()) + ",\"linhas\":" + snapshot + "}\n\n";
  }

  // Sends v what changed for it (or the heartbeat); false: v is done with.
  bool Update(Viewer &v, Clock::time_point now, bool linesChanged) const {
    const auto permissions = v.permissions();
    if (!permissions) {
      v.sink->End();
      return false;
    }
    if (linesChanged || v.shown.empty()) {
      std::string snapshot = lines.Snapshot(*permissions);
      if (snapshot != v.shown) {
        v.shown = std::move(snapshot);
        v.sentAt = now;
        return v.sink->Send(Event(v.shown));
      }
    }
    if (now - v.sentAt < heartbeat) return true;
    v.sentAt = now;
    return v.sink->Send(":\n\n");
  }

  void Run() {
    std::uint64_t version = 0;
    lines.Snapshot(Permissions::Everything(), &version);
    while (!stop.load()) {
      // A short wait, so that an ended session is seen soon even while no line changes.
      const std::uint64_t now = lines.WaitForChange(version, std::chrono::milliseconds(250));
      const bool changed = now != version;
      version = now;
      const auto at = Clock::now();
      std::lock_guard lock(mutex);
      std::erase_if(viewers, [&](Viewer &v) { return !Update(v, at, changed); });
    }
  }
};

LivePanel::LivePanel(const LiveLines &lines, std::function<std::int64_t()> wallClockMs,
                     std::chrono::milliseconds heartbeat)
    : impl_(std::make_unique<Impl>(lines, std::move(wallClockMs), heartbeat)) {
  impl_->thread = std::thread([this] { impl_->Run(); });
}

LivePanel::~LivePanel() {
  Stop();
}

void LivePanel::Stream(PermissionsNow permissions, http::Response &response) {
  response.set_header("Cache-Control", "no-store");
  response.set_push(
      "text/event-stream; charset=utf-8",
      [impl = impl_.get(), permissions = std::move(permissions)](std::shared_ptr<http::PushSink> sink) {
        Viewer v{permissions, std::move(sink), "", Clock::now()};
        std::lock_guard lock(impl->mutex);
        if (impl->stopped) return v.sink->End();
        // The lines as they are now go out at once; the changes follow.
        if (impl->Update(v, Clock::now(), true)) impl->viewers.push_back(std::move(v));
      });
}

void LivePanel::Stop() {
  if (impl_->stop.exchange(true)) return;
  impl_->thread.join();
  std::lock_guard lock(impl_->mutex);
  impl_->stopped = true;
  for (Viewer &v : impl_->viewers) v.sink->End();
  impl_->viewers.clear();
}

std::size_t LivePanel::Streams() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->viewers.size();
}

}  // namespace web
