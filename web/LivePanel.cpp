#include "web/LivePanel.h"

#include <sndfile.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "web/Peaks.h"

namespace web {

namespace {

using Clock = std::chrono::steady_clock;

struct Viewer {
  LivePanel::PermissionsNow permissions;
  std::shared_ptr<http::PushSink> sink;
  std::string shown;  // the lines it was last sent
  Clock::time_point sentAt;
};

struct Listener {
  int port = 0;
  LivePanel::PermissionsNow permissions;
  LivePanel::Sent sent;
  std::shared_ptr<http::PushSink> sink;
  std::string file;      // the recording read now
  sf_count_t frame = 0;  // its next frame to send
  int rate = 0;
  int channels = 0;
};

// A recording's name as the recorder gives it: a file of the folder, nothing else.
bool PlainName(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The head of a WAV stream of 16-bit samples with no end: its sizes are the largest a WAV holds.
std::string WavHead(int rate, int channels) {
  std::string head;
  const auto put = [&head](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) head += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  const auto r = static_cast<std::uint32_t>(rate), c = static_cast<std::uint32_t>(channels);
  head += "RIFF";
  put(0xffffffffu, 4);
  head += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(c, 2);
  put(r, 4);
  put(r * c * 2, 4);
  put(c * 2, 2);
  put(16, 2);
  head += "data";
  put(0xffffffffu - 36, 4);
  return head;
}

}  // namespace

// A listening of another recorder's line, relayed on its own thread.
struct Relayed {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

struct LivePanel::Impl {
  const LiveLines &lines;
  const RemoteLines *others;
  std::filesystem::path folder;
  std::function<std::int64_t()> wallClockMs;
  std::chrono::milliseconds heartbeat;

  mutable std::mutex mutex;
  std::vector<Viewer> viewers;
  std::vector<Listener> listeners;
  std::vector<Relayed> relays;
  bool stopped = false;
  std::atomic<bool> stop{false};
  std::thread thread;

  Impl(const LiveLines &l, const RemoteLines *o, std::filesystem::path f, std::function<std::int64_t()> clock,
       std::chrono::milliseconds beat)
      : lines(l), others(o), folder(std::move(f)), wallClockMs(std::move(clock)), heartbeat(beat) {
    if (!wallClockMs) {
      wallClockMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      };
    }
  }

  // This recorder's lines, then the others', that permissions may hear, as one JSON array.
  std::string Snapshot(const Permissions &permissions) const {
    std::string mine = lines.Snapshot(permissions);
    const std::string theirs = others ? others->Snapshot(permissions) : "";
    if (theirs.empty()) return mine;
    mine.pop_back();
    return mine + (mine.size() > 1 ? "," : "") + theirs + "]";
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
      std::string snapshot = Snapshot(*permissions);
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

  // Sends l what its recording has gained; false: l is done with.
  bool Feed(Listener &l) const {
    const auto permissions = l.permissions();
    const auto file = lines.RecordingOf(l.port);
    if (!permissions || !permissions->MayHear(lines.RecorderId(), l.port) || !file || !PlainName(*file)) {
      l.sink->End();
      return false;
    }
    if (*file != l.file) {  // the line goes on in its next file
      l.file = *file;
      l.frame = 0;
    }
    SF_INFO info{};
    SNDFILE *f = sf_open((folder / l.file).c_str(), SFM_READ, &info);
    if (f == nullptr) return true;  // not there yet
    bool good = info.samplerate == l.rate && info.channels == l.channels;
    if (good && info.frames > l.frame && sf_seek(f, l.frame, SEEK_SET) == l.frame) {
      // At most 10 s at once, so that a listener behind never makes one huge piece.
      const sf_count_t want = std::min<sf_count_t>(info.frames - l.frame, 10 * info.samplerate);
      std::vector<short> samples(static_cast<std::size_t>(want * info.channels));
      const sf_count_t got = sf_readf_short(f, samples.data(), want);
      if (got > 0) {
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(got * info.channels * 2));
        for (std::size_t i = 0; i < static_cast<std::size_t>(got * info.channels); ++i) {
          const auto v = static_cast<std::uint16_t>(samples[i]);
          bytes += static_cast<char>(v & 0xff);
          bytes += static_cast<char>(v >> 8);
        }
        l.frame += got;
        const auto size = static_cast<std::int64_t>(bytes.size());
        good = l.sink->Send(std::move(bytes));
        if (good && l.sent) l.sent(size);
      }
    }
    sf_close(f);
    if (!good) l.sink->End();  // a next file of another kind cannot go on in the same stream
    return good;
  }

  void Run() {
    std::uint64_t version = 0;
    std::uint64_t theirs = others ? others->Version() : 0;
    lines.Snapshot(Permissions::Everything(), &version);
    while (!stop.load()) {
      // A short wait, so that an ended session is seen soon even while no line changes.
      // Audio is read every tenth of a second while anyone listens.
      bool listening = false;
      {
        std::lock_guard lock(mutex);
        listening = !listeners.empty();
      }
      const std::uint64_t now =
          lines.WaitForChange(version, std::chrono::milliseconds(listening ? 100 : 250));
      const std::uint64_t theirsNow = others ? others->Version() : 0;
      const bool changed = now != version || theirsNow != theirs;
      version = now;
      theirs = theirsNow;
      const auto at = Clock::now();
      std::lock_guard lock(mutex);
      std::erase_if(viewers, [&](Viewer &v) { return !Update(v, at, changed); });
      std::erase_if(listeners, [&](Listener &l) { return !Feed(l); });
    }
  }
};

LivePanel::LivePanel(const LiveLines &lines, const RemoteLines *others,
                     std::filesystem::path recordingsFolder, std::function<std::int64_t()> wallClockMs,
                     std::chrono::milliseconds heartbeat)
    : impl_(std::make_unique<Impl>(lines, others, std::move(recordingsFolder), std::move(wallClockMs),
                                   heartbeat)) {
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

namespace {

// The recording port makes now: its name and what it holds so far; nothing (and the answer 404 in response)
// while it records nothing that can be read.
std::optional<std::pair<std::string, SF_INFO>> RecordingOf(const LiveLines &lines,
                                                           const std::filesystem::path &folder, int port,
                                                           http::Response &response) {
  response.set_header("Cache-Control", "no-store");
  const auto file = lines.RecordingOf(port);
  SF_INFO info{};
  SNDFILE *f = nullptr;
  if (file && PlainName(*file)) f = sf_open((folder / *file).c_str(), SFM_READ, &info);
  if (f != nullptr) {
    sf_close(f);
    if (info.samplerate >= 25 && info.channels >= 1) return std::pair{*file, info};
  }
  response.status = 404;
  response.set_content("{\"error\":\"a linha não está gravando\"}", "application/json; charset=utf-8");
  return std::nullopt;
}

}  // namespace

void LivePanel::Listen(int port, PermissionsNow permissions, Sent sent, http::Response &response) {
  const auto recording = RecordingOf(impl_->lines, impl_->folder, port, response);
  if (!recording) return;
  const auto &[file, info] = *recording;
  Listener l;
  l.port = port;
  l.permissions = std::move(permissions);
  l.sent = std::move(sent);
  l.file = file;
  l.rate = info.samplerate;
  l.channels = info.channels;
  l.frame = std::max<sf_count_t>(0, info.frames - info.samplerate / 5);  // a fifth of a second ago
  response.set_push("audio/wav",
                    [impl = impl_.get(), l = std::move(l)](std::shared_ptr<http::PushSink> sink) mutable {
                      l.sink = std::move(sink);
                      std::lock_guard lock(impl->mutex);
                      if (impl->stopped || !l.sink->Send(WavHead(l.rate, l.channels))) return l.sink->End();
                      if (impl->Feed(l)) impl->listeners.push_back(std::move(l));
                    });
}

void LivePanel::ListenElsewhere(std::shared_ptr<RelayClient> client, std::string path,
                                std::function<bool()> mayGoOn, Sent sent, http::Response &response) {
  response.set_header("Cache-Control", "no-store");
  response.set_push("audio/wav",
                    [impl = impl_.get(), client, path, mayGoOn, sent](std::shared_ptr<http::PushSink> sink) {
                      std::lock_guard lock(impl->mutex);
                      if (impl->stopped) return sink->End();
                      std::erase_if(impl->relays, [](Relayed &r) {
                        if (!r.done->load()) return false;
                        r.thread.join();
                        return true;
                      });
                      auto done = std::make_shared<std::atomic<bool>>(false);
                      // The other service's stream (its head, then the samples) goes on as it comes; it ends
                      // with the other service's, or when the caller may no longer hear the line or does not
                      // take what is sent.
                      impl->relays.push_back({std::thread([impl, client, path, mayGoOn, sent, sink, done] {
                                                client->Stream(path, [&](const char *data, std::size_t size) {
                                                  if (impl->stop.load() || !mayGoOn()) return false;
                                                  if (!sink->Send(std::string(data, size))) return false;
                                                  if (sent) sent(static_cast<std::int64_t>(size));
                                                  return true;
                                                });
                                                sink->End();
                                                done->store(true);
                                              }),
                                              done});
                    });
}

void LivePanel::Waveform(int port, std::int64_t from, http::Response &response) {
  const auto recording = RecordingOf(impl_->lines, impl_->folder, port, response);
  if (!recording) return;
  const auto &[file, info] = *recording;
  const std::int64_t step = info.samplerate / 25;
  const auto peaks = ComputePeaksFrom(impl_->folder / file, from, step, 25 * 600);
  if (!peaks) {
    response.status = 404;
    response.set_content("{\"error\":\"a gravação não pôde ser lida\"}", "application/json; charset=utf-8");
    return;
  }
  const std::string head =
      "{\"arquivo\":" + nlohmann::json(file).dump() + ",\"passo\":" + std::to_string(step) + ",";
  response.set_content(head + PeaksJson(*peaks).substr(1), "application/json; charset=utf-8");
}

void LivePanel::Stop() {
  if (impl_->stop.exchange(true)) return;
  impl_->thread.join();
  std::lock_guard lock(impl_->mutex);
  impl_->stopped = true;
  for (Viewer &v : impl_->viewers) v.sink->End();
  impl_->viewers.clear();
  for (Listener &l : impl_->listeners) l.sink->End();
  impl_->listeners.clear();
  for (Relayed &r : impl_->relays) r.thread.join();  // each sees stop at its next piece
  impl_->relays.clear();
}

std::size_t LivePanel::Streams() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->viewers.size();
}

}  // namespace web
