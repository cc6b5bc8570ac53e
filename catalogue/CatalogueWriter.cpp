#include "catalogue/CatalogueWriter.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "catalogue/FactsChunk.h"
#include "catalogue/Journal.h"
#include "catalogue/PostgresDb.h"
#include "catalogue/RecordingFiles.h"
#include "catalogue/SqlCatalogue.h"
#include "catalogue/SqliteDb.h"
#include "platform/diagnostics/Diagnostic.h"

namespace catalogue {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long the thread gathers facts before it stores them: after the first of a batch, or, while facts
// keep coming, after the batch before (then the facts wake it not at all). A call's burst of facts (its
// end, its recordings' stops) becomes one transaction and one wake-up instead of one each; busy lines cost
// a wake-up each kGather. A waiter (WaitStored, Stop) cuts it short.
constexpr std::chrono::milliseconds kGather{250};

namespace {

std::string UserName() {
  if (const passwd *p = getpwuid(geteuid()); p && p->pw_name) return p->pw_name;
  return std::to_string(geteuid());
}

std::string NowStamp() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
  return text;
}

}  // namespace

struct CatalogueWriter::State {
  explicit State(Options o)
      : options(std::move(o)), journal((fs::path(options.recordingsFolder) / kJournalName).string()) {}

  Options options;
  Journal journal;
  std::mutex mutex;
  std::condition_variable wake;     // the thread: new facts, or stop
  std::condition_variable changed;  // the waiters: progress
  struct Noted {
    CallFact fact;
    bool journaled = false;
    std::string line;  // the fact's line in the journal
  };
  std::deque<Noted> queue;  // noted, not yet taken by the thread
  std::uint64_t noted = 0;
  std::uint64_t unjournaled = 0;  // noted facts the journal could not take (they are only in memory)
  std::uint64_t stored = 0;       // noted and in the store
  bool stopping = false;
  bool hurry = false;   // someone waits for the store: no gathering
  bool pacing = false;  // the thread sleeps out a gather after a batch and takes what came meanwhile
  bool finished = false;
  std::thread thread;

  // Owned by the thread only.
  std::map<std::string, CallInProgress> calls;             // calls not yet ended and stored, with their facts
  std::set<std::string> dirty;                             // calls changed since they were last stored
  std::set<std::pair<std::string, std::string>> fileWork;  // (call, file): kept, facts to write into it
  std::uint64_t applied = 0;                               // facts taken and applied to calls
  std::uint64_t appliedJournaled = 0;
  std::uint64_t storedJournaled = 0;
  std::uint64_t storedNow = 0;         // applied and stored, not yet told
  std::vector<std::string> lostLines;  // facts not journaled, for the journal once it works
  std::set<std::string> seenFiles;     // the files the facts name: this writer's, never rebuilt from
  // The recordings of the calls in `calls` as the open store holds them: a call stored again (a digit, its
  // end) leaves the rows of its recordings that did not change alone.
  std::map<std::string, std::vector<Recording>> storedRecordings;

  // The files a rebuild leaves to the facts: those named so far, taken or still queued.
  std::set<std::string> OwnFiles() {
    std::set<std::string> own = seenFiles;
    std::lock_guard lock(mutex);
    for (const Noted &n : queue)
      if (!n.fact.file.empty()) own.insert(n.fact.file);
    return own;
  }
  std::shared_ptr<SqlDb> db;
  std::unique_ptr<SqlCatalogue> store;
  std::optional<std::pair<dev_t, ino_t>> identity;  // of the SQLite file the store has open
  std::string storeError;                           // the failure of the store, while it lasts
  std::string journalError;
  bool warned = false;
  bool rebuildDue = false;  // the store was made anew: the recordings give back its calls
  bool recovered = false;
  Clock::time_point nextTry{};

  bool UsesPostgres() const { return !options.postgresUrl.empty(); }
  std::string SqlitePath() const {
    return (fs::path(options.recordingsFolder) / kSqliteCatalogueName).string();
  }

  void Log(const std::string &line) {
    if (options.log) options.log(line);
  }
  // One line when a store starts failing, not one for each retry nor for each way it fails meanwhile;
  // one line again when it works.
  void Failed(const std::string &what) {
    if (!storeError.empty()) return;
    storeError = what;
    Log(what);
  }
  void Worked() {
    if (storeError.empty()) return;
    storeError.clear();
    Log(UsesPostgres() ? "Catálogo PostgreSQL " + RedactUrl(options.postgresUrl) + " disponível novamente"
                       : "Catálogo de gravações disponível novamente");
  }

  void WarnReadOnly(const std::string &file) {
    if (warned) return;
    warned = true;
    const std::string line = "o catálogo " + file + " não pode ser gravado pelo usuário " + UserName() +
                             "; os fatos das chamadas esperam em " + journal.Path() +
                             ". Corrija com: chgrp gravacao " + file + "* && chmod g+w " + file +
                             "* (o usuário deve ser do grupo gravacao)";
    if (options.warn)
      options.warn(line);
    else
      diagnostics::Report(diagnostics::kCatalogue, line);
  }

  std::optional<std::pair<dev_t, ino_t>> IdentityOf(const std::string &path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
  }

  // A damaged catalogue is kept beside, with its -wal and -shm, for whoever wants to look into it.
  void MoveAside(const std::string &why) {
    db.reset();
    store.reset();
    const std::string path = SqlitePath();
    const std::string aside = path + ".danificado-" + NowStamp();
    std::error_code ec;
    fs::rename(path, aside, ec);
    for (const char *extra : {"-wal", "-shm"}) {
      std::error_code ignored;
      if (fs::exists(path + extra, ignored)) fs::rename(path + extra, aside + extra, ignored);
    }
    Log(why + "; guardado como " + aside + " e criado um novo, refeito das gravações");
    rebuildDue = true;
  }

  bool OpenStore() {
    if (store && !UsesPostgres()) {
      if (IdentityOf(SqlitePath()) == identity) return true;
      Log("Catálogo de gravações " + SqlitePath() +
          " foi apagado ou substituído: criado um novo, refeito das gravações");
      db.reset();
      store.reset();
      rebuildDue = true;
    }
    if (store && UsesPostgres() && db->Healthy()) return true;
    store.reset();
    db.reset();
    if (Clock::now() < nextTry) return false;
    std::error_code ec;
    if (!UsesPostgres() && !fs::is_directory(options.recordingsFolder, ec)) return false;  // no recording yet
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        std::shared_ptr<SqlDb> opened;
        if (UsesPostgres()) {
          opened = std::make_shared<PostgresDb>(options.postgresUrl);
        } else {
          const bool existed = fs::exists(SqlitePath(), ec);
          auto sqlite = std::make_shared<SqliteDb>(SqlitePath());
          if (existed) {
            const auto check = sqlite->Query("PRAGMA quick_check", {});
            if (check.empty() || AsText(check[0][0]) != "ok")
              throw CatalogueDamaged("Catálogo de gravações " + SqlitePath() + " danificado (" +
                                     (check.empty() ? std::string("?") : AsText(check[0][0])) + ")");
          }
          opened = sqlite;
        }
        Migrate(*opened);
        auto made = std::make_unique<SqlCatalogue>(opened);
        made->RegisterRecorder({options.recorderId, options.webAddress});
        db = opened;
        store = std::move(made);
        storedRecordings.clear();  // another connection, or another store: every row is written again
        if (!UsesPostgres()) identity = IdentityOf(SqlitePath());
        return true;
      } catch (const CatalogueDamaged &e) {
        if (attempt == 0 && !UsesPostgres()) {
          MoveAside(e.what());
          continue;
        }
        Failed(e.what());
      } catch (const CatalogueReadOnly &e) {
        Failed(e.what());
        WarnReadOnly(SqlitePath());
      } catch (const CatalogueError &e) {
        Failed(e.what());
      }
      break;
    }
    db.reset();
    store.reset();
    nextTry = Clock::now() + options.retry;
    return false;
  }

  // A failure while the store was open: the connection is given up, and opened again later.
  void StoreFailed(const CatalogueError &e) {
    const bool damaged = dynamic_cast<const CatalogueDamaged *>(&e) != nullptr;
    const bool readOnly = dynamic_cast<const CatalogueReadOnly *>(&e) != nullptr;
    if (damaged && !UsesPostgres()) {
      MoveAside(e.what());
      return;
    }
    Failed(e.what());
    if (readOnly) WarnReadOnly(SqlitePath());
    db.reset();
    store.reset();
    nextTry = Clock::now() + options.retry;
  }

  void Take(const CallFact &f, bool journaled, std::string line = {}) {
    CallInProgress &c = ApplyFact(calls, f, options.recorderId, std::move(line));
    if (FileDeletedBy(f))
      seenFiles.erase(f.file);  // a file under its name later is not this call's
    else if (!f.file.empty())
      seenFiles.insert(f.file);
    dirty.insert(f.callId);
    // A file the window failed to delete carries its facts too, so that a rebuild never takes it for a call.
    if (f.kind == CallFact::Kind::RecordingStopped &&
        (f.status == RecordingStatus::Kept || f.status == RecordingStatus::DeleteFailed))
      fileWork.insert({f.callId, f.file});
    if (f.kind == CallFact::Kind::CallEnded) {
      // The call's final facts go into each of its kept recordings.
      for (const Recording &r : c.call.recordings)
        if (r.status == RecordingStatus::Kept || r.status == RecordingStatus::DeleteFailed)
          fileWork.insert({f.callId, r.filePath});
    }
    ++applied;
    if (journaled) ++appliedJournaled;
  }

  // Writes the call's facts into its kept recordings and reads their sizes, lengths and digests. A file
  // still locked by whoever writes it waits for a later turn.
  void DoFileWork() {
    for (auto it = fileWork.begin(); it != fileWork.end();) {
      const auto found = calls.find(it->first);
      if (found == calls.end()) {
        it = fileWork.erase(it);
        continue;
      }
      CallRecord &call = found->second.call;
      Recording *r = nullptr;
      for (Recording &x : call.recordings)
        if (x.filePath == it->second) r = &x;
      const std::string path = (fs::path(options.recordingsFolder) / it->second).string();
      if (r == nullptr || (r->status != RecordingStatus::Kept && r->status != RecordingStatus::DeleteFailed &&
                           r->status != RecordingStatus::Fragment)) {
        it = fileWork.erase(it);
        continue;
      }
      if (BeingWritten(path)) {
        ++it;
        continue;
      }
      std::string why;
      std::error_code unseen;  // a file that cannot even be looked at is said too
      if (!WriteFactsChunk(path, FactsJson(call, *r), &why) && (fs::exists(path, unseen) || unseen))
        Log("Gravação " + it->second + ": os fatos da chamada não puderam ser gravados no arquivo (" + why +
            ")");
      if (!CompleteFromFile(*r, options.recordingsFolder) && r->status == RecordingStatus::Kept)
        r->status = RecordingStatus::Missing;
      call.lostMs = 0;
      for (const Recording &x : call.recordings) call.lostMs += x.lostMs;
      dirty.insert(it->first);
      it = fileWork.erase(it);
    }
  }

  bool FileWorkFor(const std::string &callId) const {
    const auto at = fileWork.lower_bound({callId, ""});
    return at != fileWork.end() && at->first == callId;
  }

  void StoreDirty() {
    if (dirty.empty() && !rebuildDue) return;
    if (!OpenStore()) return;
    if (options.beforeStore) options.beforeStore();
    try {
      if (rebuildDue) {
        // A new store: the calls of the recordings come back from the facts they carry.
        RebuildOptions o;
        o.recorderId = options.recorderId;
        o.skip = OwnFiles();
        Rebuild(*store, options.recordingsFolder, o);
        rebuildDue = false;
        for (const auto &[id, c] : calls) dirty.insert(id);
      }
      InTransaction(*db, "BEGIN", [&] {
        for (const std::string &id : dirty) {
          const auto known = storedRecordings.find(id);
          StoreCall(*db, calls.at(id).call, known == storedRecordings.end() ? nullptr : &known->second);
        }
      });
      Worked();
    } catch (const CatalogueError &e) {
      StoreFailed(e);
      return;
    }
    for (const std::string &id : dirty) storedRecordings[id] = calls.at(id).call.recordings;
    dirty.clear();
    for (auto it = calls.begin(); it != calls.end();) {
      if (it->second.ended && !FileWorkFor(it->first)) {
        storedRecordings.erase(it->first);
        it = calls.erase(it);
      } else {
        ++it;
      }
    }
    storedJournaled = appliedJournaled;
    storedNow = applied;  // told to the waiters once the journal is compacted
  }

  // Tells the waiters what is stored, after the journal let go of it.
  void TellStored() {
    std::lock_guard lock(mutex);
    if (storedNow == stored) return;
    stored = storedNow;
    changed.notify_all();
  }

  // Empties the journal when the store holds everything, or keeps only the facts of the calls going on
  // when it has grown.
  void Compact() {
    if (!dirty.empty() || rebuildDue || !lostLines.empty()) return;
    if (calls.empty()) {
      if (journal.Size() > 0) journal.TruncateIf(storedJournaled);
      return;
    }
    if (journal.Size() < (1 << 20)) return;
    std::vector<std::string> lines;
    for (const auto &[id, c] : calls) lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    journal.RewriteIf(storedJournaled, lines);
  }

  // The calls a crash left in the journal: applied, and those that never ended closed with what their
  // files say.
  std::vector<CallFact> crashed;  // the journal as the writer found it, before anything was noted

  void RecoverJournal() {
    const auto facts = std::move(crashed);
    if (facts.empty()) return;
    for (const CallFact &f : facts) Take(f, false);
    std::size_t closed = 0, fragments = 0, writing = 0;
    for (auto &[id, c] : calls) {
      if (c.ended) continue;
      bool stillWritten = false;
      for (Recording &r : c.call.recordings) {
        if (r.status != RecordingStatus::Recording) continue;
        const std::string path = (fs::path(options.recordingsFolder) / r.filePath).string();
        std::error_code ec;
        if (!fs::exists(path, ec)) {
          r.status = RecordingStatus::Missing;
          continue;
        }
        if (BeingWritten(path)) {
          stillWritten = true;  // another process has it: never taken for a call of ours
          ++writing;
          continue;
        }
        const auto sound = ReadFileFacts(path, nullptr);
        const std::int64_t length = sound ? sound->lengthMs : 0;
        r.recordedMs = length;
        r.endMs = r.startMs + length;
        if (length < std::int64_t{r.minSeconds} * 1000) {
          // The file says it too, so that the folder alone never gives it back as a call.
          r.status = RecordingStatus::Fragment;
          fileWork.insert({id, r.filePath});
          ++fragments;
        } else {
          r.status = RecordingStatus::Kept;
          fileWork.insert({id, r.filePath});
        }
      }
      if (stillWritten) continue;
      std::int64_t end = c.lastWallMs;
      for (const Recording &r : c.call.recordings) end = std::max(end, r.endMs);
      c.call.endMs = end;
      c.call.outcome = OutcomeOfEvents(c.call);
      c.ended = true;
      ++closed;
    }
    Log("Catálogo de gravações: " + std::to_string(calls.size()) + " chamadas recuperadas do diário (" +
        std::to_string(closed) + " interrompidas, " + std::to_string(fragments) + " fragmentos, " +
        std::to_string(writing) + " arquivos em gravação)");
  }

  // Files a run without a journal (an older version, or a lost journal) left without a row.
  void RecoverFiles() {
    if (recovered || !options.recoverAtStart) return;
    if (!OpenStore()) return;
    try {
      RebuildOptions o;
      o.recorderId = options.recorderId;
      o.skip = OwnFiles();
      const auto summary = Rebuild(*store, options.recordingsFolder, o);
      if (summary.added > 0)
        Log("Catálogo de gravações: " + std::to_string(summary.added) +
            " gravações sem registro recuperadas dos arquivos");
      recovered = true;
    } catch (const CatalogueError &e) {
      StoreFailed(e);
    }
  }

  // Rows a recorder of the previous version left in its local outbox for the PostgreSQL server.
  void DeliverOldOutbox() {
    std::error_code ec;
    if (!UsesPostgres() || !fs::exists(SqlitePath(), ec) || !OpenStore()) return;
    try {
      SqliteDb local(SqlitePath());
      Migrate(local);
      const auto old = Version2Outbox(local);
      if (old.empty()) return;
      store->InsertBatch(old);
      ClearVersion2Outbox(local);
      Log("Catálogo PostgreSQL " + RedactUrl(options.postgresUrl) + ": " + std::to_string(old.size()) +
          " registros pendentes enviados");
    } catch (const CatalogueError &e) {
      Log(e.what());
    }
  }

  void JournalPending() {
    while (!lostLines.empty() && journal.Append(lostLines.front())) {
      lostLines.erase(lostLines.begin());
      ++appliedJournaled;
    }
    if (lostLines.empty() && !journalError.empty()) {
      journalError.clear();
      Log("Diário do catálogo " + journal.Path() + " disponível novamente");
    }
  }

  // Whether a run without a journal may have left files without a row: recording files there before this
  // start. Without any, nothing is opened (the catalogue is made when the first call is stored).
  bool MayNeedRecovery() const {
    if (!options.recoverAtStart) return false;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(options.recordingsFolder, ec))
      if (e.path().extension() == ".wav") return true;
    return false;
  }

  void Run() {
    recovered = !MayNeedRecovery();
    RecoverJournal();
    DeliverOldOutbox();
    for (;;) {
      std::deque<Noted> taken;
      bool stop = false;
      {
        std::unique_lock lock(mutex);
        if (pacing) {
          // A batch was just taken: what comes within kGather is the next one (Note does not wake the
          // thread for it).
          wake.wait_for(lock, kGather, [&] { return stopping || hurry; });
        } else {
          const bool idle =
              dirty.empty() && fileWork.empty() && recovered && lostLines.empty() && !rebuildDue;
          const auto wait = idle ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(200);
          if (!stopping && queue.empty())
            wake.wait_for(lock, wait, [&] { return stopping || !queue.empty(); });
          // The facts that follow the first within kGather are taken with it (Note does not wake the
          // thread while the queue holds any).
          if (!queue.empty()) wake.wait_for(lock, kGather, [&] { return stopping || hurry; });
        }
        hurry = false;
        taken.swap(queue);
        pacing = !taken.empty();
        stop = stopping;
      }
      for (Noted &n : taken) {
        if (!n.journaled) {
          if (journalError.empty()) {
            journalError = "Diário do catálogo " + journal.Path() +
                           " não pôde ser gravado: os fatos das chamadas esperam na memória";
            Log(journalError);
          }
          lostLines.push_back(n.line);
        }
        Take(n.fact, n.journaled, std::move(n.line));
      }
      JournalPending();
      DoFileWork();
      StoreDirty();
      RecoverFiles();
      Compact();
      TellStored();
      if (stop) break;
    }
    std::lock_guard lock(mutex);
    finished = true;
    changed.notify_all();
  }
};

CatalogueWriter::CatalogueWriter(Options options) : state_(std::make_shared<State>(std::move(options))) {
  state_->crashed = state_->journal.Read();
  state_->noted = state_->crashed.size();  // waited for as the facts noted (WaitStored)
  auto state = state_;
  state_->thread = std::thread([state] {
    pthread_setname_np(pthread_self(), "catalogo");  // as top -H and perf show it
    state->Run();
  });
}

CatalogueWriter::~CatalogueWriter() {
  Stop(std::chrono::milliseconds(1000));
}

void CatalogueWriter::Note(const CallFact &fact) {
  std::string line = FactLine(fact);
  const bool journaled = state_->journal.Append(line);
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back({fact, journaled, std::move(line)});
  ++state_->noted;
  if (!journaled) {
    ++state_->unjournaled;
    state_->hurry = true;  // only in memory: stored as soon as can be
  }
  if ((state_->queue.size() == 1 && !state_->pacing) || !journaled) state_->wake.notify_one();
}

void CatalogueWriter::Submit(const CallRecord &record) {
  // The call's facts, on a time line of its own wall times.
  const std::string run = "registro:" + record.callId;
  auto fact = [&](CallFact::Kind kind, std::int64_t at) {
    CallFact f;
    f.kind = kind;
    f.callId = record.callId;
    f.port = record.port;
    f.wallMs = at;
    f.monoMs = at;
    f.runId = run;
    return f;
  };
  CallFact began = fact(CallFact::Kind::CallBegan, record.startMs);
  began.direction = record.direction;
  Note(began);
  if (!record.callerId.empty()) {
    CallFact f = fact(CallFact::Kind::CallerId, record.startMs);
    f.number = record.callerId;
    Note(f);
  }
  if (!record.dialledNumber.empty()) {
    CallFact f = fact(CallFact::Kind::Dialled, record.startMs);
    f.number = record.dialledNumber;
    Note(f);
  }
  for (const CallEvent &e : record.events) {
    CallFact f = fact(CallFact::Kind::Event, record.startMs + std::max<std::int64_t>(0, e.offsetMs));
    f.eventKind = e.kind;
    f.detail = e.detail;
    Note(f);
  }
  for (const Recording &r : record.recordings) {
    CallFact started = fact(CallFact::Kind::RecordingStarted, std::max(record.startMs, r.startMs));
    started.file = r.filePath;
    started.part = r.part;
    started.minSeconds = r.minSeconds;
    Note(started);
    CallFact stopped = fact(CallFact::Kind::RecordingStopped, std::max(started.wallMs, r.endMs));
    stopped.file = r.filePath;
    stopped.stopStatus = r.stopStatus;
    stopped.recordedSeconds = static_cast<int>(r.recordedMs / 1000);
    stopped.status = r.status;
    Note(stopped);
  }
  CallFact ended = fact(CallFact::Kind::CallEnded, std::max(record.startMs, record.endMs));
  ended.outcome = record.outcome;
  ended.rings = record.rings;
  Note(ended);
}

bool CatalogueWriter::WaitSafe(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // Journaled facts are safe at once; the others once stored.
  if (state_->unjournaled == 0) return true;
  const auto target = state_->noted;
  state_->hurry = true;
  state_->wake.notify_one();
  return state_->changed.wait_for(lock, timeout, [&] {
    return state_->stored >= target || state_->finished;
  }) && state_->stored >= target;
}

bool CatalogueWriter::WaitStored(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  const auto target = state_->noted;
  state_->hurry = true;
  state_->wake.notify_one();
  return state_->changed.wait_for(lock, timeout, [&] {
    return state_->stored >= target || state_->finished;
  }) && state_->stored >= target;
}

CatalogueWriter::Stopped CatalogueWriter::Stop(std::chrono::milliseconds timeout) {
  Stopped result;
  result.where = state_->journal.Path();
  if (!state_->thread.joinable()) {
    std::lock_guard lock(state_->mutex);
    result.finished = true;
    result.waiting = state_->noted - state_->stored;
    return result;
  }
  const auto deadline = Clock::now() + timeout;
  {
    std::unique_lock lock(state_->mutex);
    const auto target = state_->noted;
    state_->hurry = true;
    state_->wake.notify_one();
    state_->changed.wait_until(lock, deadline, [&] { return state_->stored >= target || state_->finished; });
    state_->stopping = true;
    state_->wake.notify_one();
    const bool ended = state_->changed.wait_until(lock, deadline + std::chrono::milliseconds(200),
                                                  [&] { return state_->finished; });
    result.waiting = state_->noted - state_->stored;
    if (!ended) {
      result.inMemory = std::min(result.waiting, state_->unjournaled);
      lock.unlock();
      state_->thread.detach();  // the state stays with the thread, which ends with the process
      return result;
    }
  }
  state_->thread.join();
  result.finished = true;
  result.inMemory = std::min<std::uint64_t>(result.waiting, state_->lostLines.size());
  return result;
}

std::string WaitingLine(const CatalogueWriter::Stopped &stopped) {
  if (stopped.waiting == 0) return "";
  std::string line = "Catálogo de gravações: " + std::to_string(stopped.waiting - stopped.inMemory) +
                     " fatos de chamadas não gravados esperam em " + stopped.where +
                     " (gravados na próxima partida)";
  if (stopped.inMemory > 0)
    line += "; " + std::to_string(stopped.inMemory) + " fatos que o diário não aceitou foram perdidos";
  return line;
}

}  // namespace catalogue
