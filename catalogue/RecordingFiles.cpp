#include "catalogue/RecordingFiles.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "catalogue/Archive.h"
#include "catalogue/FactsChunk.h"
#include "catalogue/Journal.h"
#include "platform/naming/RecordingName.h"

namespace catalogue {

namespace fs = std::filesystem;

std::optional<FileFacts> ReadFileFacts(const std::string &path, std::string *why) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) {
    if (why) *why = "não pôde ser lido (" + ec.message() + ")";
    return std::nullopt;
  }
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    if (why) *why = "não é um arquivo de som válido";
    return std::nullopt;
  }
  sf_close(f);
  if (info.samplerate <= 0) {
    if (why) *why = "não é um arquivo de som válido (taxa de amostragem nula)";
    return std::nullopt;
  }
  FileFacts facts;
  facts.size = static_cast<std::int64_t>(size);
  // An archive is named by its container, as the maintenance records it.
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
    facts.format = "flac";
  else if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS)
    facts.format = "opus";
  else
    switch (info.format & SF_FORMAT_SUBMASK) {
      case SF_FORMAT_PCM_16:
        facts.format = "pcm16";
        break;
      case SF_FORMAT_ALAW:
        facts.format = "alaw";
        break;
      case SF_FORMAT_ULAW:
        facts.format = "ulaw";
        break;
      case SF_FORMAT_GSM610:
        facts.format = "gsm610";
        break;
      default: {
        SF_FORMAT_INFO fi{};
        fi.format = info.format & SF_FORMAT_SUBMASK;
        facts.format =
            sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name ? fi.name : "?";
      }
    }
  facts.lengthMs = static_cast<std::int64_t>(info.frames) * 1000 / info.samplerate;
  facts.sha256 = Sha256OfFile(path);
  return facts;
}

std::optional<std::int64_t> StartFromName(const std::string &fileName) {
  const auto stamp = naming::RecordingStampOf(fileName);
  if (!stamp) return std::nullopt;
  std::tm tm{};
  tm.tm_year = stamp->year - 1900;
  tm.tm_mon = stamp->month - 1;
  tm.tm_mday = stamp->day;
  tm.tm_hour = stamp->hour;
  tm.tm_min = stamp->minute;
  tm.tm_sec = stamp->second;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t) * 1000;
}

bool CompleteFromFile(Recording &recording, const std::string &recordingsFolder) {
  const std::string path = (fs::path(recordingsFolder) / recording.filePath).string();
  const auto facts = ReadFileFacts(path, nullptr);
  if (!facts) return false;
  recording.fileSize = facts->size;
  recording.fileFormat = facts->format;
  recording.sha256 = facts->sha256;
  recording.recordedMs = facts->lengthMs;
  if (const auto chunks = ReadFileChunks(path)) recording.lostMs = chunks->lostMs;
  return true;
}

bool BeingWritten(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // releases the shared lock taken
  return locked;
}

namespace {

std::int64_t WrittenMs(const fs::path &p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

// The shortest recording the recorder kept at each time, as its recordings tell (their rows, its journal,
// the facts their files carry). 0, a minimum not known (rows of an older version), is not noted.
class MinimumsInTime {
 public:
  void Note(std::int64_t startMs, int minSeconds) {
    if (minSeconds > 0) byStart_[startMs] = minSeconds;
  }
  // That of the recording that began last at or before the time, else of the first after it.
  std::optional<int> At(std::int64_t ms) const {
    if (byStart_.empty()) return std::nullopt;
    auto it = byStart_.upper_bound(ms);
    if (it != byStart_.begin()) --it;
    return it->second;
  }

 private:
  std::map<std::int64_t, int> byStart_;
};

}  // namespace

RebuildSummary Rebuild(Catalogue &store, const std::string &recordingsFolder, const RebuildOptions &options) {
  RebuildSummary summary;
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(recordingsFolder, ec)) {
    std::error_code unseen;  // an entry that cannot be looked at is no recording, not a folder that fails
    const auto extension = e.path().extension();
    if (!e.is_regular_file(unseen) || (extension != ".wav" && extension != ".opus" && extension != ".flac"))
      continue;
    names.push_back(e.path().filename().string());
  }
  if (ec)
    throw CatalogueError("Pasta de gravações " + recordingsFolder + " não pôde ser lida: " + ec.message());
  std::sort(names.begin(), names.end());
  summary.files = names.size();
  // The files a recorder's journal names are its writer's (calls going on, or left by a crash for its
  // next start), counted with the files being written.
  // A name whose latest fact is its deletion is no longer the writer's: a file there now is a later one.
  std::set<std::string> journaled;
  MinimumsInTime minimums;
  for (const CallFact &f : Journal((fs::path(recordingsFolder) / kJournalName).string()).Read()) {
    if (f.kind == CallFact::Kind::RecordingStarted) minimums.Note(f.wallMs, f.minSeconds);
    if (f.file.empty()) continue;
    if (FileDeletedBy(f))
      journaled.erase(f.file);
    else
      journaled.insert(f.file);
  }

  // The calls of this recorder, to find the recordings whose file is gone, and the files other recorders
  // have on the record: in a folder the group shares, a file another recorder stored (a kept recording, a
  // fragment, a deletion that failed) is theirs unless its own facts name this recorder.
  std::vector<CallRecord> stored;
  std::set<std::string> known;
  std::map<std::string, std::string> others;  // file, the recorder that has it on the record
  SearchQuery q;
  q.newestFirst = false;
  q.limit = 1000;
  for (;;) {
    auto page = store.Search(q);
    for (auto &c : page.rows) {
      const bool own = c.recorderId == options.recorderId;
      for (const auto &r : c.recordings) {
        if (own) minimums.Note(r.startMs, r.minSeconds);
        // A file under the name of a recording the window deleted (it saw the file gone) is a later file
        // without its row: a crash took its first fact, after a clock that went back gave the name again.
        // (A file the retention policy marked deleted is still its row's until the policy removes it.)
        if (own && r.status != RecordingStatus::Deleted)
          known.insert(r.filePath);
        else if (!own)
          others.emplace(r.filePath, c.recorderId);
      }
      if (own) stored.push_back(std::move(c));
    }
    if (!page.next) break;
    q.after = page.next;
  }
  const std::size_t total = names.size() + stored.size();
  std::size_t done = 0;

  std::map<std::string, CallRecord> calls;  // by call id, the calls the files give back
  std::vector<std::string> withoutFacts;    // the ids of the calls of files that carry no facts
  for (const std::string &name : names) {
    if (options.progress) options.progress(++done, total);
    const std::string path = (fs::path(recordingsFolder) / name).string();
    if (known.count(name)) {
      ++summary.withRow;
      continue;
    }
    // What a conversion of the maintenance stopped part way leaves beside a recording: the WAV of an
    // archive on the record, or an archive whose WAV is still there (its record not committed). Each is
    // one of the call's files, and the maintenance's next run removes it.
    const bool archive = !name.ends_with(".wav");
    const auto sibling = [&name](const char *extension) {
      return fs::path(name).replace_extension(extension).string();
    };
    if (archive ? std::binary_search(names.begin(), names.end(), sibling(".wav"))
                : known.count(sibling(".opus")) || known.count(sibling(".flac"))) {
      ++summary.withRow;
      continue;
    }
    if (BeingWritten(path)) {
      ++summary.beingWritten;
      continue;
    }
    // An archive carries its facts in its tags (the board's note of lost audio stays with the WAV's facts).
    const auto chunks = archive ? std::optional(FileChunks{ArchiveFacts(path), 0}) : ReadFileChunks(path);
    const bool carriesFacts = chunks && !chunks->facts.empty();
    if (const auto other = others.find(name); other != others.end()) {
      const auto told = carriesFacts ? CallOfFactsJson(chunks->facts) : std::nullopt;
      if (!told || told->recorderId.empty() || told->recorderId == other->second) {
        ++summary.withRow;
        continue;
      }
    }
    // A file without its facts yet that a writer knows of is the writer's to finish.
    if (!carriesFacts && options.skip.count(name)) continue;
    if (!carriesFacts && journaled.count(name)) {
      ++summary.beingWritten;
      continue;
    }
    std::string why;
    const auto facts = ReadFileFacts(path, &why);
    if (!facts) {
      summary.damaged.push_back(name + ": " + why);
      continue;
    }
    ++summary.added;
    std::optional<CallRecord> told;
    if (carriesFacts) told = CallOfFactsJson(chunks->facts);
    if (told)
      for (const Recording &x : told->recordings) minimums.Note(x.startMs, x.minSeconds);
    if (!told) {
      // No facts in the file (a recording of an older version): a call of its own, timed by its name.
      CallRecord c;
      c.recorderId = options.recorderId;
      c.callId = options.recorderId + ":arquivo:" + name;
      c.startMs = StartFromName(name).value_or(WrittenMs(path) - facts->lengthMs);
      c.endMs = c.startMs + facts->lengthMs;
      c.outcome = Outcome::Answered;  // a kept recording held talk
      Recording r;
      r.startMs = c.startMs;
      r.endMs = c.endMs;
      c.recordings.push_back(r);
      withoutFacts.push_back(c.callId);
      told = std::move(c);
    }
    if (told->recorderId.empty()) told->recorderId = options.recorderId;
    Recording r = told->recordings.front();
    r.filePath = name;  // where the file is now
    r.fileSize = facts->size;
    r.fileFormat = facts->format;
    r.sha256 = facts->sha256;
    r.recordedMs = facts->lengthMs;
    if (!archive) r.lostMs = chunks ? chunks->lostMs : 0;
    if (r.status == RecordingStatus::Recording || r.status == RecordingStatus::Missing)
      r.status = RecordingStatus::Kept;
    auto [at, made] = calls.try_emplace(told->callId, *told);
    CallRecord &call = at->second;
    if (made) {
      call.recordings.clear();
    } else if (told->endMs > call.endMs ||
               (told->endMs == call.endMs && r.part > call.recordings.back().part)) {
      // The facts of a later recording know more of the call.
      auto recordings = std::move(call.recordings);
      call = *told;
      call.recordings = std::move(recordings);
    }
    call.recordings.push_back(std::move(r));
  }
  // A file without facts is an older version's kept recording, or one a crash left just after it was
  // made, before its first fact: shorter than the minimum of its time (with none known, empty), it is a
  // fragment, no call's audio.
  for (const std::string &id : withoutFacts) {
    CallRecord &call = calls.at(id);
    Recording &r = call.recordings.front();
    const std::optional<int> minimum = minimums.At(r.startMs);
    if (minimum ? r.recordedMs >= std::int64_t{*minimum} * 1000 : r.recordedMs > 0) continue;
    r.status = RecordingStatus::Fragment;
    r.minSeconds = minimum.value_or(0);
    call.outcome = OutcomeOfEvents(call);
  }
  std::vector<CallRecord> batch;
  for (auto &[id, call] : calls) {
    std::sort(call.recordings.begin(), call.recordings.end(),
              [](const Recording &x, const Recording &y) { return x.part < y.part; });
    if (call.outcome == Outcome::InProgress)
      call.outcome = Outcome::Answered;  // it ended after its last file
    call.lostMs = 0;
    for (const auto &r : call.recordings) call.lostMs += r.lostMs;
    batch.push_back(std::move(call));
    if (batch.size() >= 500 && !options.checkOnly) {
      store.InsertBatch(batch);
      batch.clear();
    }
  }
  if (!options.checkOnly) store.InsertBatch(batch);

  for (const auto &c : stored) {
    if (options.progress) options.progress(++done, total);
    for (const auto &r : c.recordings) {
      if (r.status != RecordingStatus::Kept && r.status != RecordingStatus::Missing) continue;
      const bool present = fs::exists(fs::path(recordingsFolder) / r.filePath, ec);
      if (!present && r.status == RecordingStatus::Kept) {
        ++summary.missing;
        if (!options.checkOnly) store.SetStatus(r.id, RecordingStatus::Missing);
      } else if (present && r.status == RecordingStatus::Missing) {
        ++summary.found;
        if (!options.checkOnly) store.SetStatus(r.id, RecordingStatus::Kept);
      }
    }
  }
  return summary;
}

}  // namespace catalogue
