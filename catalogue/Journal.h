// The writer's journal: every fact of a call, one line of JSON each, appended to a file of the recordings
// folder before the recorder goes on, so that a process killed at any moment loses no fact it was told.
// The writer empties it (or keeps only the facts of calls still going on) once the store holds the rest.
// And the calls the facts make.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/CallFacts.h"

namespace catalogue {

// The journal's name inside a recordings folder.
inline constexpr const char *kJournalName = "catalogo.diario";

std::string FactLine(const CallFact &fact);  // without its newline
std::optional<CallFact> FactOfLine(const std::string &line);

// Whether the fact is the deletion of its file by the window: the name is free again from then on.
inline bool FileDeletedBy(const CallFact &fact) {
  return fact.kind == CallFact::Kind::RecordingStopped && fact.status == RecordingStatus::Deleted;
}

class Journal {
 public:
  explicit Journal(std::string path) : path_(std::move(path)) {}
  ~Journal();
  Journal(const Journal &) = delete;
  Journal &operator=(const Journal &) = delete;

  // Appends one line and its newline with one write (opening the file when needed); false when it cannot be
  // written.
  bool Append(const std::string &line);
  // The facts of the file (a line a crash cut short is left out).
  std::vector<CallFact> Read() const;
  // How many lines were appended by this process.
  std::uint64_t Appended();
  // Empties the file when nothing was appended since `seen` lines; else false.
  bool TruncateIf(std::uint64_t seen);
  // Replaces the file by these lines when nothing was appended since `seen`; false when it was, or the
  // folder cannot take a new file.
  bool RewriteIf(std::uint64_t seen, const std::vector<std::string> &lines);
  // The file's size as last written (as it is on disk while this process has not opened it).
  std::int64_t Size();
  const std::string &Path() const { return path_; }

 private:
  bool OpenLocked();

  std::string path_;
  std::mutex mutex_;
  int fd_ = -1;
  std::uint64_t appended_ = 0;
  std::int64_t size_ = 0;
};

// A call being made from its facts.
struct CallInProgress {
  CallRecord call;
  std::string runId;
  std::int64_t firstMonoMs = 0;
  std::int64_t lastWallMs = 0;     // of its latest fact, on the call's own time line
  std::vector<std::string> lines;  // its facts, as the journal holds them
  bool ended = false;
};

// Applies one fact to the calls it builds (a call is made by its first fact). Times come from the facts'
// monotonic clock: a fact's wall time is its call's start plus the monotonic time since then, so that a
// wall clock stepped back or forward never gives an end before a start. line: the fact's FactLine when
// the caller has made it already ("": made here).
CallInProgress &ApplyFact(std::map<std::string, CallInProgress> &calls, const CallFact &fact,
                          const std::string &recorderId, std::string line = {});

// The outcome of a call that ended without being told (its recorder crashed): what its events say.
Outcome OutcomeOfEvents(const CallRecord &call);

}  // namespace catalogue
