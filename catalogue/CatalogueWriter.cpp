#include "catalogue/CatalogueWriter.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "catalogue/PostgresDb.h"
#include "catalogue/RecordingFiles.h"
#include "catalogue/SqlCatalogue.h"
#include "catalogue/SqliteDb.h"

namespace catalogue {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct CatalogueWriter::State {
  explicit State(Options o) : options(std::move(o)) {}

  Options options;
  std::mutex mutex;
  std::condition_variable wake;     // the thread: new records, or stop
  std::condition_variable changed;  // the waiters: progress
  std::deque<CallRecord> queue;     // handed over, not yet taken by the thread
  std::uint64_t submitted = 0;
  std::uint64_t safe = 0;    // handed over and stored or in the outbox
  std::uint64_t stored = 0;  // handed over and in the store
  bool stopping = false;
  bool finished = false;
  std::thread thread;

  // Owned by the thread only.
  std::shared_ptr<SqliteDb> local;
  std::unique_ptr<SqlCatalogue> localCalls;
  std::unique_ptr<SqlCatalogue> outbox;
  std::shared_ptr<PostgresDb> remoteDb;
  std::unique_ptr<SqlCatalogue> remote;
  std::vector<CallRecord> held;  // taken from the queue, not yet safe (the local store failed)
  std::string localError;        // the failure of the local catalogue, while it lasts
  std::string remoteError;       // the failure of the server, while it lasts
  bool recovered = false;
  bool outboxPending = false;  // the outbox may hold rows for the server
  std::int64_t startedMs = 0;
  Clock::time_point nextRemoteTry{};
  Clock::time_point nextLocalTry{};

  bool UsesPostgres() const { return !options.postgresUrl.empty(); }

  void Log(const std::string &line) {
    if (options.log) options.log(line);
  }
  // One line when a store starts failing, not one for each retry nor for each way it fails meanwhile;
  // one line again when it works.
  void Failed(std::string &state, const std::string &what) {
    if (!state.empty()) return;
    state = what;
    Log(what);
  }
  void Worked(std::string &state, const std::string &recovery) {
    if (state.empty()) return;
    state.clear();
    if (!recovery.empty()) Log(recovery);
  }

  bool OpenLocal() {
    if (local) return true;
    if (Clock::now() < nextLocalTry) return false;
    std::error_code ec;
    if (!fs::is_directory(options.recordingsFolder, ec)) return false;  // no recording was made yet
    try {
      auto db =
          std::make_shared<SqliteDb>((fs::path(options.recordingsFolder) / kSqliteCatalogueName).string());
      Migrate(*db);
      local = db;
      localCalls = std::make_unique<SqlCatalogue>(local);
      outbox = std::make_unique<SqlCatalogue>(local, "outbox");
      if (!UsesPostgres()) localCalls->RegisterRecorder({options.recorderId, options.webAddress});
      return true;
    } catch (const CatalogueError &e) {
      local.reset();
      Failed(localError, e.what());
      nextLocalTry = Clock::now() + options.retry;
      return false;
    }
  }

  bool OpenRemote() {
    if (remote && remoteDb->Healthy()) return true;
    remote.reset();
    remoteDb.reset();
    if (Clock::now() < nextRemoteTry) return false;
    try {
      auto db = std::make_shared<PostgresDb>(options.postgresUrl);
      Migrate(*db);
      remoteDb = db;
      remote = std::make_unique<SqlCatalogue>(remoteDb);
      remote->RegisterRecorder({options.recorderId, options.webAddress});
      return true;
    } catch (const CatalogueError &e) {
      Failed(remoteError, e.what());
      nextRemoteTry = Clock::now() + options.retry;
      return false;
    }
  }

  // Rows for the files a crash left without one (files written before this start only).
  void Recover(Catalogue &store) {
    if (recovered || !options.recoverAtStart) return;
    RebuildOptions o;
    o.recorderId = options.recorderId;
    o.olderThanMs = startedMs;
    const auto summary = Rebuild(store, options.recordingsFolder, o);
    recovered = true;
    if (summary.added > 0) {
      Log("Catálogo de gravações: " + std::to_string(summary.added) +
          " gravações sem registro recuperadas dos arquivos");
    }
  }

  // Makes the held records safe: stored in the SQLite catalogue, or put in the outbox.
  void SecureHeld() {
    if (held.empty()) return;
    if (!OpenLocal()) return;
    if (options.beforeStore) options.beforeStore();
    try {
      if (UsesPostgres()) {
        outbox->InsertBatch(held);
      } else {
        localCalls->InsertBatch(held);
      }
      Worked(localError, "Catálogo de gravações disponível novamente");
    } catch (const CatalogueError &e) {
      Failed(localError, e.what());
      nextLocalTry = Clock::now() + options.retry;
      return;
    }
    const auto n = held.size();
    held.clear();
    if (UsesPostgres()) outboxPending = true;
    std::lock_guard lock(mutex);
    safe += n;
    if (!UsesPostgres()) stored += n;
    changed.notify_all();
  }

  // Delivers the outbox to the server, oldest first (and, once connected, recovers what a crash left).
  void Deliver() {
    if (!UsesPostgres() || (!outboxPending && recovered)) return;
    if (!OpenRemote()) return;
    std::size_t delivered = 0;
    bool drained = false;
    try {
      if (outboxPending && OpenLocal()) {
        for (auto rows = outbox->Oldest(500); !rows.empty(); rows = outbox->Oldest(500)) {
          std::vector<std::int64_t> ids;
          for (auto &r : rows) {
            ids.push_back(r.id);
            r.id = 0;
          }
          remote->InsertBatch(rows);
          outbox->Remove(ids);  // a crash before this delivers them again: the store keeps one row a file
          delivered += rows.size();
        }
        outboxPending = false;
        drained = true;
      }
      if (!recovered) Recover(*remote);  // after the outbox: its rows are the recorder's own
      Worked(remoteError, "Catálogo PostgreSQL " + RedactUrl(options.postgresUrl) +
                              " disponível novamente; " + std::to_string(delivered) +
                              " registros pendentes enviados");
    } catch (const CatalogueError &e) {
      Failed(remoteError, e.what());
      remote.reset();
      remoteDb.reset();
      nextRemoteTry = Clock::now() + options.retry;
    }
    // Told only after the lines above, so that whoever waits for the rows finds them already logged.
    if (drained) {
      // Everything made safe so far went through the outbox, which is now empty.
      std::lock_guard lock(mutex);
      stored = safe;
      changed.notify_all();
    }
  }

  // Whether a crash of an earlier run may have left files without a row: recording files written before
  // this start. Without any, nothing is opened (the catalogue is created on its first use).
  bool MayNeedRecovery() const {
    if (!options.recoverAtStart) return false;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(options.recordingsFolder, ec)) {
      if (e.path().extension() == ".wav") return true;
    }
    return false;
  }

  void Run() {
    recovered = !MayNeedRecovery();
    std::error_code ec;
    // An outbox left by an earlier run is delivered first.
    outboxPending =
        UsesPostgres() && fs::exists(fs::path(options.recordingsFolder) / kSqliteCatalogueName, ec);
    for (;;) {
      std::deque<CallRecord> taken;
      bool stop = false;
      {
        std::unique_lock lock(mutex);
        const bool idle = held.empty() && recovered && !outboxPending && queue.empty();
        const auto wait = idle ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(200);
        if (!stopping && queue.empty()) {
          wake.wait_for(lock, wait, [&] { return stopping || !queue.empty(); });
        }
        taken.swap(queue);
        stop = stopping;
      }
      for (auto &r : taken) {
        CompleteFromFile(r, options.recordingsFolder);  // a file that cannot be read keeps the handed facts
        held.push_back(std::move(r));
      }
      SecureHeld();
      if (!UsesPostgres() && !recovered && OpenLocal()) {
        try {
          Recover(*localCalls);
        } catch (const CatalogueError &e) {
          Failed(localError, e.what());
          recovered = true;
        }
      }
      if (stop) break;
      Deliver();
    }
    std::lock_guard lock(mutex);
    finished = true;
    changed.notify_all();
  }
};

CatalogueWriter::CatalogueWriter(Options options) : state_(std::make_shared<State>(std::move(options))) {
  // Files written from here on are the ones handed over, never the ones a crash left.
  state_->startedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto state = state_;
  state_->thread = std::thread([state] { state->Run(); });
}

CatalogueWriter::~CatalogueWriter() {
  Stop(std::chrono::milliseconds(1000));
}

void CatalogueWriter::Submit(CallRecord record) {
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(record));
  ++state_->submitted;
  state_->wake.notify_one();
}

bool CatalogueWriter::WaitSafe(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  const auto target = state_->submitted;
  return state_->changed.wait_for(lock, timeout, [&] {
    return state_->safe >= target || state_->finished;
  }) && state_->safe >= target;
}

bool CatalogueWriter::WaitStored(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  const auto target = state_->submitted;
  state_->wake.notify_one();
  return state_->changed.wait_for(lock, timeout, [&] {
    return state_->stored >= target || state_->finished;
  }) && state_->stored >= target;
}

bool CatalogueWriter::Stop(std::chrono::milliseconds timeout) {
  if (!state_->thread.joinable()) return true;
  const auto deadline = Clock::now() + timeout;
  {
    std::unique_lock lock(state_->mutex);
    const auto target = state_->submitted;
    state_->changed.wait_until(lock, deadline, [&] { return state_->safe >= target || state_->finished; });
    state_->stopping = true;
    state_->wake.notify_one();
    if (!state_->changed.wait_until(lock, deadline + std::chrono::milliseconds(200),
                                    [&] { return state_->finished; })) {
      lock.unlock();
      state_->thread.detach();  // the state stays with the thread, which ends with the process
      return false;
    }
  }
  state_->thread.join();
  return true;
}

}  // namespace catalogue
