// The plays of the service as the audit sees them: a session's playing of one call is one entry, whatever
// ranges and seeks it takes, with the bytes that went out to it. A play opens at its first request and is
// written to the audit trail once it has been quiet for a while, when its session logs out, or when the
// service stops.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "catalogue/Audit.h"

namespace web {

class PlayLedger {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Writes an entry; throws when the trail cannot be written (the entry is then tried again later).
  using Writer = std::function<void(const catalogue::AuditEntry &)>;
  using ErrorLog = std::function<void(const std::string &)>;

  struct Play {
    catalogue::AuditEntry entry;
    std::atomic<std::int64_t> bytes{0};
    std::atomic<std::chrono::steady_clock::rep> lastTouch{0};
    void Sent(std::int64_t count);
  };

  PlayLedger(Writer writer, std::chrono::milliseconds quiet, ErrorLog errorLog = {}, Clock clock = {});
  ~PlayLedger();  // writes every open play
  PlayLedger(const PlayLedger &) = delete;
  PlayLedger &operator=(const PlayLedger &) = delete;

  // The play of this session, call, file and action: the one open, or a new one made of `start` (first is
  // then set). Bytes sent for it are counted with Play::Sent.
  std::shared_ptr<Play> Touch(const catalogue::AuditEntry &start, bool &first);
  // Writes the plays quiet for longer than the quiet time (and entries a failed write left waiting).
  void Sweep();
  // Writes every open play of one session (it logged out).
  void CloseSession(const std::string &session);
  // Writes every open play.
  void CloseAll();

 private:
  // session, call row, its file (a part), action
  using Key = std::tuple<std::string, std::int64_t, std::string, std::string>;
  void Close(std::vector<std::shared_ptr<Play>> plays);
  std::chrono::steady_clock::rep Now() const;

  Writer writer_;
  std::chrono::milliseconds quiet_;
  ErrorLog errorLog_;
  Clock clock_;
  std::mutex mutex_;
  std::map<Key, std::shared_ptr<Play>> open_;
  std::mutex writeMutex_;
  std::vector<catalogue::AuditEntry> waiting_;  // closed, not yet written
  bool failing_ = false;
};

}  // namespace web
