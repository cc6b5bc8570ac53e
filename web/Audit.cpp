/*
 * Gathers the requests that play one recording in one session into a single audit entry with the
 * total of bytes sent. Touch finds or opens the play, its holder adds bytes, and a sweep, the end
 * of the session or destruction takes it out of the map. Plays are removed under mutex_ but
 * written under writeMutex_, so a slow writer does not hold up Touch.
 */
#include "web/Audit.h"

namespace web {

void PlayLedger::Play::Sent(std::int64_t count) {
  bytes += count;
}

PlayLedger::PlayLedger(Writer writer, std::chrono::milliseconds quiet, ErrorLog errorLog, Clock clock)
    : writer_(std::move(writer)), quiet_(quiet), errorLog_(std::move(errorLog)), clock_(std::move(clock)) {}

PlayLedger::~PlayLedger() {
  CloseAll();
}

std::chrono::steady_clock::rep PlayLedger::Now() const {
  return (clock_ ? clock_() : std::chrono::steady_clock::now()).time_since_epoch().count();
}

std::shared_ptr<PlayLedger::Play> PlayLedger::Touch(const catalogue::AuditEntry &start, bool &first) {
  const Key key{start.session, start.callRow, start.file, start.action};
  std::lock_guard lock(mutex_);
  // A new key gets a null pointer, which is how a first touch is recognised. Later touches keep
  // the entry of the first.
  auto &play = open_[key];
  first = play == nullptr;
  if (first) {
    play = std::make_shared<Play>();
    play->entry = start;
  }
  play->lastTouch = Now();
  return play;
}

void PlayLedger::Sweep() {
  // Converted to the clock's own ticks, the unit of Now and lastTouch.
  const auto quiet = std::chrono::duration_cast<std::chrono::steady_clock::duration>(quiet_).count();
  std::vector<std::shared_ptr<Play>> done;
  {
    std::lock_guard lock(mutex_);
    const auto now = Now();
    // A use count of 1 means only the map holds the play; under the lock, Touch cannot hand out
    // another reference meanwhile.
    for (auto it = open_.begin(); it != open_.end();) {
      // A play still sending its bytes is not quiet: each write touches it.
      if (now - it->second->lastTouch >= quiet && it->second.use_count() == 1) {
        done.push_back(std::move(it->second));
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Called even with nothing to close, since that retries entries still waiting.
  Close(std::move(done));
}

void PlayLedger::CloseSession(const std::string &session) {
  std::vector<std::shared_ptr<Play>> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = open_.begin(); it != open_.end();) {
      // Closes the session's plays whether quiet or not; a later touch opens a new one.
      if (std::get<0>(it->first) == session) {
        done.push_back(std::move(it->second));
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
  }
  Close(std::move(done));
}

void PlayLedger::CloseAll() {
  std::vector<std::shared_ptr<Play>> done;
  {
    std::lock_guard lock(mutex_);
    for (auto &[key, play] : open_) done.push_back(std::move(play));
    // Cleared before unlocking, because the moves left null pointers behind.
    open_.clear();
  }
  Close(std::move(done));
}

void PlayLedger::Close(std::vector<std::shared_ptr<Play>> plays) {
  std::lock_guard lock(writeMutex_);
  for (const auto &play : plays) {
    waiting_.push_back(play->entry);
    waiting_.back().bytes = play->bytes;
  }
  std::size_t written = 0;
  try {
    // Writes oldest first and stops at the first failure: if the second of three throws, `written`
    // is 1, the first is erased and two wait.
    for (; written < waiting_.size(); ++written) writer_(waiting_[written]);
    if (failing_ && errorLog_) errorLog_("auditoria gravada novamente");
    failing_ = false;
  } catch (const std::exception &error) {
    // The entries wait in memory and are tried at the next sweep; one line says so until it works again.
    if (!failing_ && errorLog_)
      errorLog_(std::string("a auditoria não pode ser gravada, as entradas esperam: ") + error.what());
    failing_ = true;
  }
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(written));
}

}  // namespace web
