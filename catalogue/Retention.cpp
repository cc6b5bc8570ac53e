/*
 * Applies a retention policy to one recorder's recordings: it deletes or archives them by age and
 * then, if free space is below the minimum, archives and deletes more, oldest first.
 * ApplyRetention makes a Maintenance for a single Run, which locks the folder, reads the rows,
 * settles what an interrupted run left, and asks PlanByAge what to do with each settled row. Files
 * and records change in a fixed order, so that Recover can tell from the two how far a crashed run
 * got. Legal holds are read with the rows and tested again inside each UPDATE. A dry run takes no
 * lock and changes no recording.
 */
#include "catalogue/Retention.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "catalogue/Archive.h"
#include "catalogue/FactsChunk.h"
#include "catalogue/RecordingFiles.h"
#include "catalogue/SqlCatalogue.h"

namespace catalogue {

namespace fs = std::filesystem;

namespace {

// The 64-bit type matters: 30 days are 2,592,000,000 ms, more than a 32-bit int holds.
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr const char *kPartSuffix = ".part";
constexpr const char *kLockName = ".gravacoes-manutencao.lock";

bool IsArchiveFormat(const std::string &format) {
  return !ArchiveExtension(format).empty();
}

// Syncing a file makes its contents durable; syncing its folder does the same for a rename or
// removal in it. A directory cannot be opened for writing, hence the different flags.
bool SyncPath(const fs::path &path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

double FreePercentOf(const std::string &folder) {
  struct statvfs s {};
  // A disk that cannot be measured counts as wholly free, so a failed statvfs never leads to audio
  // being deleted for space.
  if (::statvfs(folder.c_str(), &s) != 0 || s.f_blocks == 0) return 100.0;
  return 100.0 * static_cast<double>(s.f_bavail) / static_cast<double>(s.f_blocks);
}

std::int64_t SizeOf(const fs::path &p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

// A recording's record together with what the run has done to it. Archive rewrites the path and
// format and Delete clears settled, so later passes and the final counts see the present state,
// not the one first read.
struct Row {
  RetentionItem item;
  std::int64_t callRow = 0;
  RecordingStatus status = RecordingStatus::Kept;
  std::string format;
  bool heldReported = false;
};

// A statement's condition on a recording of the table: its call is not under a legal hold.
constexpr const char *kNotHeld =
    "NOT EXISTS (SELECT 1 FROM call_holds h WHERE h.call_row = recordings.call_row)";

class Maintenance {
 public:
  Maintenance(const CatalogueLocation &location, const RetentionPolicy &policy,
              const MaintenanceOptions &options)
      : folder_(location.recordingsFolder), policy_(policy), options_(options) {
    std::shared_ptr<SqlDb> db = OpenSqlDb(location);
    Migrate(*db);
    store_ = std::make_unique<SqlCatalogue>(db);
    db_ = db;
  }

  ~Maintenance() {
    // Closing the descriptor releases the lock. The file itself stays: if it were removed, another
    // run could lock a new file of that name while this one still held the old.
    if (lock_ >= 0) ::close(lock_);
  }
  Maintenance(const Maintenance &) = delete;
  Maintenance &operator=(const Maintenance &) = delete;

  MaintenanceSummary Run() {
    if (options_.onlyWhenLowSpace) {
      const double free = FreePercent();
      // A minimum of 0 means no minimum is set, so a run meant only for low space has nothing to
      // do.
      if (policy_.minFreePercent == 0 || free >= policy_.minFreePercent) {
        char line[128];
        std::snprintf(line, sizeof line, "Espaço livre %.1f%% (mínimo %d%%): nada a fazer", free,
                      policy_.minFreePercent);
        Report(line);
        summary_.skipped = true;
        return summary_;
      }
    }
    // Two runs at once would each take the other's conversions for what a crash left.
    if (!options_.dryRun && !Lock()) {
      Report("Outra manutenção está em andamento nesta pasta: nada a fazer");
      summary_.skipped = true;
      return summary_;
    }
    const std::int64_t now = options_.now ? options_.now() : WallNow();
    // Read once the lock is held, so no other run is converting or deleting these files meanwhile.
    std::vector<Row> rows = Rows();
    if (!options_.dryRun) Recover(rows);
    summary_.examined = rows.size();
    for (const Row &r : rows) summary_.bytesBefore += SizeOf(PathOf(r.item.filePath));

    std::vector<Row *> remaining;
    std::size_t done = 0;
    for (Row &r : rows) {
      // The extra step stands for the low-space pass: with 10 rows the loop reports 0 to 9 of 11,
      // and 11 of 11 comes only at the end.
      if (options_.progress) options_.progress(done++, rows.size() + 1);
      if (!r.item.settled) continue;
      if (r.item.held) {
        // PlanByAge answers Keep for anything held, so an unheld copy is planned to learn whether
        // the hold is what saves the recording. One that is not yet due is not reported.
        RetentionItem free = r.item;
        free.held = false;
        if (PlanByAge(policy_, free, now) != RetentionAction::Keep) Held(r);
      }
      switch (PlanByAge(policy_, r.item, now)) {
        case RetentionAction::Delete:
          if (Delete(r, now, "retention"))
            ++summary_.deleted;
          else if (r.item.held)
            remaining.push_back(&r);
          break;
        case RetentionAction::Archive:
          if (Archive(r, now)) ++summary_.archived;
          // Kept in the list even when archiving failed, since the low-space pass may try again or
          // delete it.
          remaining.push_back(&r);
          break;
        case RetentionAction::Keep:
          remaining.push_back(&r);
          break;
      }
    }
    if (policy_.minFreePercent > 0 && FreePercent() < policy_.minFreePercent) FreeSpace(remaining, now);
    for (const Row *r : remaining)
      if (r->item.settled) ++summary_.kept;
    for (const Row &r : rows)
      if (r.item.settled) summary_.bytesAfter += SizeOf(PathOf(r.item.filePath));
    if (options_.progress) options_.progress(rows.size() + 1, rows.size() + 1);
    return summary_;
  }

 private:
  static std::int64_t WallNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // Does not wait: false means the lock was not obtained, while a lock file that cannot be opened
  // throws. The kernel drops the lock when the process ends, so a crash leaves none behind.
  bool Lock() {
    lock_ = ::open((fs::path(folder_) / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
    if (lock_ < 0) throw CatalogueError("Não foi possível criar a trava da manutenção em " + folder_);
    return ::flock(lock_, LOCK_EX | LOCK_NB) == 0;
  }

  double FreePercent() const {
    return options_.freePercent ? options_.freePercent() : FreePercentOf(folder_);
  }

  fs::path PathOf(const std::string &relative) const { return fs::path(folder_) / relative; }

  void Report(const std::string &line) const {
    if (options_.report) options_.report((options_.dryRun ? "[simulação] " : "") + line);
  }

  std::vector<Row> Rows() {
    std::vector<Row> rows;
    // The order by start time is what makes the low-space pass delete the oldest first. The
    // columns are read by position below, so the SELECT list and the indexes must change together.
    for (const SqlRow &v :
         db_->Query("SELECT id, file_path, status, start_ms, file_format, call_row, CASE WHEN " +
                        std::string(kNotHeld) + " THEN 0 ELSE 1 END FROM recordings WHERE recorder_id = " +
                        db_->Param(1) + " ORDER BY start_ms, id",
                    {options_.recorderId})) {
      Row r;
      r.item.recordingId = AsInt(v[0]);
      r.item.filePath = AsText(v[1]);
      r.item.startMs = AsInt(v[3]);
      r.format = AsText(v[4]);
      r.item.archived = IsArchiveFormat(r.format);
      r.callRow = AsInt(v[5]);
      r.status = static_cast<RecordingStatus>(AsInt(v[2]));
      r.item.held = AsInt(v[6]) != 0;
      std::error_code ec;
      const fs::path path = PathOf(r.item.filePath);
      // Settled means that the record says kept, the file is there and no writer has it locked.
      // Run neither archives nor deletes anything else.
      r.item.settled =
          r.status == RecordingStatus::Kept && fs::is_regular_file(path, ec) && !BeingWritten(path.string());
      rows.push_back(std::move(r));
    }
    return rows;
  }

  // What a crash left of a conversion: an unfinished new file is removed; a new file whose record was not
  // committed is removed (the WAV is still the record's); a WAV whose archive was committed is removed.
  void Recover(std::vector<Row> &rows) {
    std::error_code ec;
    // With the lock held no other run is converting, so a .part file here is a leftover.
    for (const auto &e : fs::recursive_directory_iterator(folder_, ec)) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file(ec) && (name.ends_with(".opus.part") || name.ends_with(".flac.part"))) {
        fs::remove(e.path(), ec);
        Report("Conversão interrompida desfeita: " + name);
        ++summary_.recovered;
      }
    }
    for (Row &r : rows) {
      const fs::path path = PathOf(r.item.filePath);
      if (r.status == RecordingStatus::PolicyDeleted) {
        // remove returns true only if there was a file, so recordings deleted long ago are not
        // counted as recovered on every run.
        if (fs::remove(path, ec)) {
          Report("Remoção interrompida concluída: " + r.item.filePath);
          ++summary_.recovered;
        }
        continue;
      }
      if (r.status != RecordingStatus::Kept) continue;
      if (r.item.archived) {
        const fs::path wav = fs::path(path).replace_extension(".wav");
        // The archive must be there too, or the WAV would be the only audio left.
        if (fs::exists(path, ec) && fs::exists(wav, ec) && !BeingWritten(wav.string())) {
          fs::remove(wav, ec);
          SyncPath(wav.parent_path(), true);
          Report("Conversão concluída: " + r.item.filePath);
          ++summary_.recovered;
        }
        continue;
      }
      if (!fs::exists(path, ec)) continue;
      for (const char *format : {"opus", "flac"}) {
        const fs::path other = fs::path(path).replace_extension(ArchiveExtension(format));
        // The record still names the WAV, so the run stopped between the rename and the commit:
        // with a.wav on record, a.opus beside it goes, and the WAV can be converted again. The
        // first test keeps the record's own file from being removed.
        if (other != path && fs::exists(other, ec)) {
          fs::remove(other, ec);
          Report("Conversão interrompida desfeita: " + other.filename().string());
          ++summary_.recovered;
        }
      }
    }
  }

  void Step(ArchiveStep step) const {
    if (options_.atStep) options_.atStep(step);
  }

  // Writes a .part file, syncs it, renames it, syncs the folder, commits the record and only then
  // removes the WAV. Until the commit the record names the WAV and after it the archive, and in
  // both cases that file is still in place.
  bool Archive(Row &r, std::int64_t now) {
    const std::string extension = ArchiveExtension(policy_.archiveFormat);
    const std::string target = fs::path(r.item.filePath).replace_extension(extension).generic_string();
    if (options_.dryRun) {
      Report("Arquivaria " + r.item.filePath + " como " + target);
      return true;
    }
    const fs::path wav = PathOf(r.item.filePath);
    const fs::path out = PathOf(target);
    const fs::path part = fs::path(out.string() + kPartSuffix);
    ArchiveTags tags = {{"TITLE", fs::path(r.item.filePath).stem().string()}};
    // The call's facts travel in the file's tags, from which Rebuild can give back the call if its
    // row is lost. If the call is not found, only the title is written.
    if (const auto call = store_->Get(r.callRow)) {
      for (const Recording &rec : call->recordings)
        if (rec.id == r.item.recordingId) tags.emplace_back(kFactsTag, FactsJson(*call, rec));
    }
    std::string why;
    if (!ConvertToArchive(wav.string(), part.string(), policy_.archiveFormat, tags, &why)) {
      return Failed("Falha ao arquivar " + r.item.filePath + ": " + why);
    }
    Step(ArchiveStep::BeforeSync);
    std::error_code ec;
    if (!SyncPath(part, false)) {
      fs::remove(part, ec);
      return Failed("Falha ao arquivar " + r.item.filePath + ": o disco não confirmou a escrita");
    }
    Step(ArchiveStep::AfterSync);
    // The final name appears only once the contents are on disk, so a file without the .part
    // suffix is a finished conversion.
    fs::rename(part, out, ec);
    if (ec) {
      fs::remove(part, ec);
      return Failed("Falha ao arquivar " + r.item.filePath + ": " + ec.message());
    }
    SyncPath(out.parent_path(), true);
    // Measured before the transaction opens, so that hashing a long file does not hold it open.
    const std::int64_t size = SizeOf(out);
    const std::string sha = Sha256OfFile(out.string());
    bool committed = false;
    InTransaction(*db_, "BEGIN", [&] {
      // RETURNING yields a row only if the update changed one, so an empty answer means the
      // condition on the hold, or the id, no longer matched.
      committed = !db_->Query("UPDATE recordings SET file_path = " + db_->Param(1) +
                                  ", file_format = " + db_->Param(2) + ", file_size = " + db_->Param(3) +
                                  ", sha256 = " + db_->Param(4) + " WHERE id = " + db_->Param(5) + " AND " +
                                  kNotHeld + " RETURNING id",
                              {target, policy_.archiveFormat, size, sha, r.item.recordingId})
                       .empty();
      // Logged in the same transaction, so the log and the record cannot disagree.
      if (committed) Log(r.item.recordingId, "archive:" + policy_.archiveFormat, now, target);
    });
    if (!committed) {  // held while it was being converted: the WAV stays the record's
      fs::remove(out, ec);
      SyncPath(out.parent_path(), true);
      Held(r);
      return false;
    }
    Step(ArchiveStep::AfterCommit);
    const std::string was = r.item.filePath;
    // The row must follow the record: if the low-space pass later deletes this recording, it has
    // to remove the archive and not look for the WAV.
    r.item.filePath = target;
    r.item.archived = true;
    r.format = policy_.archiveFormat;
    Step(ArchiveStep::BeforeRemoval);
    fs::remove(wav, ec);
    SyncPath(wav.parent_path(), true);
    Report("Arquivada: " + was + " -> " + target);
    return true;
  }

  bool Delete(Row &r, std::int64_t now, const char *why) {
    if (options_.dryRun) {
      Report("Apagaria " + r.item.filePath);
      // Clearing this in a dry run leaves the file out of the kept count and the final size, as if
      // it had been deleted.
      r.item.settled = false;
      return true;
    }
    std::error_code ec;
    const fs::path path = PathOf(r.item.filePath);
    // The record first: a crash after it leaves a file its record calls deleted, which the next run removes;
    // never a record that plays a file that is gone.
    // A hold put on the call since the rows were read is seen here, in the same statement.
    bool marked = false;
    InTransaction(*db_, "BEGIN", [&] {
      marked =
          !db_->Query("UPDATE recordings SET status = " + db_->Param(1) + " WHERE id = " + db_->Param(2) +
                          " AND " + kNotHeld + " RETURNING id",
                      {std::int64_t{static_cast<int>(RecordingStatus::PolicyDeleted)}, r.item.recordingId})
               .empty();
      if (marked) Log(r.item.recordingId, std::string("delete:") + why, now, r.item.filePath);
    });
    if (!marked) {
      Held(r);
      return false;
    }
    fs::remove(path, ec);
    // Cleared even if the removal failed, since the record already says deleted; the next run's
    // Recover removes the file. One that was already gone is no error to remove.
    r.item.settled = false;
    if (ec) return Failed("Falha ao apagar " + r.item.filePath + ": " + ec.message());
    Report("Apagada pela política: " + r.item.filePath);
    return true;
  }

  // Below the minimum free space: what is not archived yet is archived, then the oldest audio is deleted
  // until the minimum is back.
  void FreeSpace(std::vector<Row *> &remaining, std::int64_t now) {
    summary_.lowSpace = true;
    Report("Espaço livre abaixo de " + std::to_string(policy_.minFreePercent) +
           "%: arquivando e apagando as mais antigas");
    // This pass goes through the whole list without measuring again; only the deletions below stop
    // as soon as the minimum is reached. With a minimum of 10%, if archiving lifts 7% to 9% and
    // one deletion gives 10.2%, nothing more is deleted.
    for (Row *r : remaining) {
      if (r->item.settled && r->item.held) Held(*r);
      if (r->item.settled && !r->item.held && !r->item.archived && Archive(*r, now)) ++summary_.archived;
    }
    for (Row *r : remaining) {
      // A dry run frees nothing, so the measure would never rise and every recording would be
      // reported as deleted.
      if (options_.dryRun || FreePercent() >= policy_.minFreePercent) break;
      if (r->item.settled && !r->item.held && Delete(*r, now, "space")) ++summary_.deletedForSpace;
    }
  }

  // Uses Query because Exec takes no parameters. Callers run it inside the transaction that
  // changes the record.
  void Log(std::int64_t recordingId, const std::string &action, std::int64_t now, const std::string &path) {
    db_->Query("INSERT INTO retention_log (recording_id, action, at_ms, file_path) VALUES (" + db_->Param(1) +
                   ", " + db_->Param(2) + ", " + db_->Param(3) + ", " + db_->Param(4) + ")",
               {recordingId, action, now, path});
  }

  // A recording the policy would have archived or deleted, kept for its call's legal hold.
  void Held(Row &r) {
    // Planning, archiving and deleting can each meet the same hold; the flag makes it count once.
    if (r.heldReported) return;
    r.item.held = true;
    r.heldReported = true;
    ++summary_.held;
    Report("Mantida por retenção legal: " + r.item.filePath);
  }

  bool Failed(const std::string &line) {
    Report(line);
    ++summary_.failed;
    return false;
  }

  std::string folder_;
  RetentionPolicy policy_;
  MaintenanceOptions options_;
  std::shared_ptr<SqlDb> db_;
  std::unique_ptr<SqlCatalogue> store_;
  MaintenanceSummary summary_;
  int lock_ = -1;
};

}  // namespace

RetentionPolicy RetentionPolicy::Of(const RecorderSettings &settings) {
  // Filled by position, so the order must match the fields of RetentionPolicy; swapped numbers
  // would still compile.
  return {settings.retentionDays, settings.archiveAfterDays, settings.archiveFormat, settings.minFreePercent};
}

// Decides from its arguments alone. With deletion at 90 days and archiving at 30, a recording 29
// days old is kept, one of 30 is archived unless it already is, and one of 90 is deleted.
RetentionAction PlanByAge(const RetentionPolicy &policy, const RetentionItem &item, std::int64_t nowMs) {
  if (item.held) return RetentionAction::Keep;
  const std::int64_t age = nowMs - item.startMs;
  // Tested before archiving, so a recording due for both is not converted just to be deleted. Zero
  // days turns deletion off.
  if (policy.retentionDays > 0 && age >= policy.retentionDays * kDayMs) return RetentionAction::Delete;
  // Here zero differs from unset: 0 archives as soon as the recording has started and settled,
  // while no value turns archiving by age off.
  if (!item.archived && policy.archiveAfterDays && age >= *policy.archiveAfterDays * kDayMs)
    return RetentionAction::Archive;
  return RetentionAction::Keep;
}

const char *ArchiveStepName(ArchiveStep step) {
  switch (step) {
    case ArchiveStep::BeforeSync:
      return "antes-sync";
    case ArchiveStep::AfterSync:
      return "depois-sync";
    case ArchiveStep::AfterCommit:
      return "depois-commit";
    case ArchiveStep::BeforeRemoval:
      return "antes-remocao";
  }
  return "";
}

MaintenanceSummary ApplyRetention(const CatalogueLocation &location, const RetentionPolicy &policy,
                                  const MaintenanceOptions &options) {
  // The temporary lives until the end of this statement, so the lock is held for the whole run and
  // released on return or on an exception.
  return Maintenance(location, policy, options).Run();
}

}  // namespace catalogue
