// The policy of what is kept of the recordings, and the maintenance that applies it once: a call's audio
// converted to the archive format after some days and deleted after more, and, when the file system runs
// short of space, the archive first and then the oldest audio deleted. Each call keeps its row; a deletion
// leaves its recording marked deleted by the policy, with the time, in the maintenance's log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"

namespace catalogue {

struct RetentionPolicy {
  int retentionDays = 0;                // 0 keeps the audio
  std::optional<int> archiveAfterDays;  // absent: never archived
  std::string archiveFormat = "opus";   // "opus" or "flac"
  int minFreePercent = 0;               // 0: no free-space rule

  static RetentionPolicy Of(const RecorderSettings &settings);
};

// What the maintenance does with one recording.
enum class RetentionAction { Keep, Archive, Delete };

// What a recording is to the policy: its start, whether it is archived already, whether it can be touched.
struct RetentionItem {
  std::int64_t recordingId = 0;
  std::string filePath;
  std::int64_t startMs = 0;
  bool archived = false;  // its file is in an archive format already
  bool settled = true;    // closed and kept (not being written, not gone)
  bool held = false;      // its call is under a legal hold: never deleted nor converted
};

// The action the days of the policy give a recording at a time (the free-space rule aside); a held call's
// recordings are always kept.
RetentionAction PlanByAge(const RetentionPolicy &policy, const RetentionItem &item, std::int64_t nowMs);

// The steps of an archive's conversion, in order, named for the crash hook.
enum class ArchiveStep { BeforeSync, AfterSync, AfterCommit, BeforeRemoval };
const char *ArchiveStepName(ArchiveStep step);

struct MaintenanceOptions {
  std::string recorderId;
  bool dryRun = false;  // say what would be done; change nothing
  // The wall clock (ms since 1970 UTC) and the free space of the recordings' file system (percent): the
  // real ones unless a test gives its own.
  std::function<std::int64_t()> now;
  std::function<double()> freePercent;
  // Set: the policy is applied only when the free space is under min_free_percent (the watch that runs
  // between the daily runs); otherwise nothing is done.
  bool onlyWhenLowSpace = false;
  // Called at each step of every conversion (a test ends the process there).
  std::function<void(ArchiveStep)> atStep;
  std::function<void(std::size_t done, std::size_t total)> progress;
  // One line for each action (what is or would be done).
  std::function<void(const std::string &)> report;
};

struct MaintenanceSummary {
  std::size_t examined = 0;
  std::size_t archived = 0;
  std::size_t deleted = 0;          // by age
  std::size_t deletedForSpace = 0;  // by the free-space rule
  std::size_t kept = 0;
  std::size_t held = 0;  // kept for a legal hold where the policy would have archived or deleted them
  std::size_t failed = 0;
  std::size_t recovered = 0;  // conversions a crash had left half done, finished or undone
  std::int64_t bytesBefore = 0;
  std::int64_t bytesAfter = 0;
  bool lowSpace = false;  // the free space was under the minimum when the maintenance began
  bool skipped = false;   // nothing was done: enough free space (onlyWhenLowSpace), or another run at work
};

// Applies the policy once to the recordings of one recorder whose files live in a folder, after finishing
// or undoing what a crash left of an earlier run. One run at a time changes a folder: a run that finds
// another at work (a lock file in the folder) does nothing and says so. Throws CatalogueError when the
// catalogue cannot be used.
MaintenanceSummary ApplyRetention(const CatalogueLocation &location, const RetentionPolicy &policy,
                                  const MaintenanceOptions &options);

}  // namespace catalogue
