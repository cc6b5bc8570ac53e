// What the web service's tests share: a small catalogue in memory, WAV files in a temporary recordings
// folder, and a service on a free port with a client for it.
#pragma once

#include <httplib.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "tests/support/Wav.h"
#include "web/WebService.h"

namespace webtest {

// The catalogue's contract, in memory: filters, (startMs, id) order, keyset paging and afterId.
class MemoryCatalogue : public catalogue::Catalogue {
 public:
  // Ids in the passed record are overwritten from two counters that start at 1 and never reuse a
  // value. Recording ids run on across calls: a call with one recording, then a call with two, get
  // call ids 1 and 2 and recording ids 1, 2 and 3.
  std::int64_t Insert(const catalogue::CallRecord &record) override {
    std::lock_guard lock(mutex_);
    rows_.push_back(record);
    rows_.back().id = ++lastId_;
    for (auto &r : rows_.back().recordings) r.id = ++lastRecordingId_;
    return lastId_;
  }
  // Takes no lock itself because Insert locks for each record and std::mutex can't be locked twice
  // by one thread. A Search on another thread can therefore see part of a batch.
  void InsertBatch(const std::vector<catalogue::CallRecord> &records) override {
    for (const auto &record : records) Insert(record);
  }
  catalogue::SearchPage Search(const catalogue::SearchQuery &query) override {
    std::lock_guard lock(mutex_);
    queries.push_back(query);
    std::vector<catalogue::CallRecord> found;
    for (const auto &row : rows_)
      if (Matches(row, query)) found.push_back(row);
    // The id breaks ties between calls with the same start, so the order is total and a cursor
    // marks one exact place in it.
    const auto key = [](const catalogue::CallRecord &r) { return std::pair(r.startMs, r.id); };
    std::sort(found.begin(), found.end(), [&](const auto &a, const auto &b) {
      return query.newestFirst ? key(a) > key(b) : key(a) < key(b);
    });
    catalogue::SearchPage page;
    for (const auto &row : found) {
      // The limit is tested before adding a row, so a cursor is set only when a further match
      // exists. With a limit of 2 and three matches, the third pass stores the second row's key
      // and stops; with exactly two matches the loop ends and no cursor is set.
      if (static_cast<int>(page.rows.size()) == query.limit) {
        const auto &last = page.rows.back();
        page.next = catalogue::Cursor{last.startMs, last.id};
        break;
      }
      page.rows.push_back(row);
    }
    return page;
  }
  std::optional<catalogue::CallRecord> Get(std::int64_t id) override {
    std::lock_guard lock(mutex_);
    for (const auto &row : rows_)
      if (row.id == id) return row;
    return std::nullopt;
  }
  std::optional<catalogue::CallRecord> Call(const std::string &callId) override {
    std::lock_guard lock(mutex_);
    for (const auto &row : rows_)
      if (row.callId == callId) return row;
    return std::nullopt;
  }
  std::optional<catalogue::CallRecord> FindFile(const std::string &recorderId,
                                                const std::string &filePath) override {
    std::lock_guard lock(mutex_);
    for (const auto &row : rows_)
      for (const auto &r : row.recordings)
        if (row.recorderId == recorderId && r.filePath == filePath) return row;
    return std::nullopt;
  }
  // Here callId is the numeric row id, not the text id that Call looks up. An empty hold replaces
  // whatever was there, and false means no such row.
  bool SetHold(std::int64_t callId, const std::optional<catalogue::CallHold> &hold) override {
    std::lock_guard lock(mutex_);
    for (auto &row : rows_)
      if (row.id == callId) {
        row.hold = hold;
        return true;
      }
    return false;
  }
  // Searches by recording id across all calls; an unknown id changes nothing.
  void SetStatus(std::int64_t recordingId, catalogue::RecordingStatus status) override {
    std::lock_guard lock(mutex_);
    for (auto &row : rows_)
      for (auto &r : row.recordings)
        if (r.id == recordingId) r.status = status;
  }
  void RegisterRecorder(const catalogue::RecorderInfo &recorder) override {
    std::lock_guard lock(mutex_);
    // Registering the same recorderId again replaces the earlier entry and moves it to the end of
    // the list.
    std::erase_if(recorders_, [&](const auto &r) { return r.recorderId == recorder.recorderId; });
    recorders_.push_back(recorder);
  }
  std::vector<catalogue::RecorderInfo> Recorders() override {
    std::lock_guard lock(mutex_);
    return recorders_;
  }

  // Each query passed to Search, in order of arrival, for tests to inspect. Search appends under
  // the mutex but readers of this field take no lock, so read it when no request is in flight.
  std::vector<catalogue::SearchQuery> queries;

 private:
  // Filters combine with AND, and one that is not set lets every row through.
  static bool Matches(const catalogue::CallRecord &row, const catalogue::SearchQuery &q) {
    const auto has = [&q](const std::string &text) {
      // Both sides go through DigitsOf before comparing. With digits 5551234, the number 1234
      // matches as a substring but not as a prefix.
      const std::string number = catalogue::DigitsOf(q.number), digits = catalogue::DigitsOf(text);
      return q.match == catalogue::SearchQuery::Match::Prefix ? digits.rfind(number, 0) == 0
                                                              : digits.find(number) != std::string::npos;
    };
    // A number that is given but holds no digits matches nothing; without this test its empty
    // digit string would be found in every row. Otherwise either party's number may match.
    if (!q.number.empty() &&
        (catalogue::DigitsOf(q.number).empty() || (!has(row.callerId) && !has(row.dialledNumber))))
      return false;
    // The time range includes fromMs and excludes toMs, so adjoining ranges don't return the same
    // call twice.
    if (q.fromMs && row.startMs < *q.fromMs) return false;
    if (q.toMs && row.startMs >= *q.toMs) return false;
    if (q.port && row.port != *q.port) return false;
    if (q.recorderId && row.recorderId != *q.recorderId) return false;
    if (q.direction && row.direction != *q.direction) return false;
    if (q.answered && (row.outcome == catalogue::Outcome::Answered) != *q.answered) return false;
    if (q.outcome && row.outcome != *q.outcome) return false;
    // The minimum applies to the call's total: recordings of 12000 and 9000 ms together pass a
    // minimum of 20000.
    std::int64_t recordedMs = 0;
    for (const auto &r : row.recordings) recordedMs += r.recordedMs;
    if (q.minRecordedMs && recordedMs < *q.minRecordedMs) return false;
    if (q.afterId && row.id <= *q.afterId) return false;
    // The comparison is strict, so the cursor's own row isn't repeated on the next page. Newest
    // first with cursor (5000, 7), the row (5000, 6) passes while (5000, 7) and (5000, 8) don't.
    if (q.after) {
      const auto key = std::pair(row.startMs, row.id);
      const auto cursor = std::pair(q.after->startMs, q.after->id);
      if (q.newestFirst ? !(key < cursor) : !(key > cursor)) return false;
    }
    return true;
  }

  // Guards the rows, recorders, both counters and the appends to queries.
  std::mutex mutex_;
  std::vector<catalogue::CallRecord> rows_;
  std::vector<catalogue::RecorderInfo> recorders_;
  std::int64_t lastId_ = 0;
  std::int64_t lastRecordingId_ = 0;
};

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the X characters in place, so it needs a writable string that ends in them.
    std::string pattern = (std::filesystem::temp_directory_path() / "webtest-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A mono 8 kHz WAV: `loud` seconds of a 400 Hz tone at `level` (0..1) after `quiet` seconds of silence.
inline void WriteWav(const std::filesystem::path &file, double quiet, double loud, double level = 0.5,
                     int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(quiet * 8000), 0);
  // The step is about 0.314 radians per sample, or 20 samples per cycle. A level of 0.5 gives an
  // amplitude of 16383.5, and half a second is 4000 samples.
  const auto tone =
      testsupport::Sine(level * 32767, 2 * M_PI * 400 / 8000, static_cast<std::size_t>(loud * 8000));
  samples.insert(samples.end(), tone.begin(), tone.end());
  testsupport::WriteWav(file, samples, 8000, format);
}

// An answered call of 20 seconds with one recording spanning all of it. A dialled number makes it
// outgoing, and the call id comes from the file name, so distinct files give distinct calls. Row
// and recording ids are left for Insert to assign.
inline catalogue::CallRecord Record(const std::string &file, std::int64_t startMs, int port = 1,
                                    const std::string &callerId = "", const std::string &dialled = "") {
  catalogue::CallRecord r;
  r.recorderId = "pc1";
  r.callId = "call-" + file;
  r.port = port;
  r.direction = dialled.empty() ? catalogue::Direction::Incoming : catalogue::Direction::Outgoing;
  r.callerId = callerId;
  r.dialledNumber = dialled;
  r.outcome = catalogue::Outcome::Answered;
  r.answerType = 1;
  r.startMs = startMs;
  r.endMs = startMs + 20000;
  catalogue::Recording recording;
  recording.filePath = file;
  recording.startMs = startMs;
  recording.endMs = startMs + 20000;
  recording.recordedMs = 20000;
  recording.fileFormat = "pcm16";
  r.recordings.push_back(recording);
  return r;
}

// A certificate for 127.0.0.1 made by the openssl command, and its key.
class TlsFiles {
 public:
  TlsFiles() {
    // The key is written without a passphrase, and the address is repeated in subjectAltName,
    // where clients that verify a host look for it.
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key().string() + "' -out '" + certificate().string() + "' >/dev/null 2>&1";
    // The command's output is discarded, so made() is the only sign of failure, for instance when
    // openssl isn't installed.
    made_ = std::system(command.c_str()) == 0;
  }
  std::filesystem::path certificate() const { return folder_.path() / "cert.pem"; }
  std::filesystem::path key() const { return folder_.path() / "key.pem"; }
  bool made() const { return made_; }

 private:
  // Created before the constructor body runs, so the command has somewhere to write; both files go
  // when this object does.
  webtest::TempFolder folder_;
  bool made_ = false;
};

// The service on 127.0.0.1 and a free port, serving on its own thread while the object lives.
class RunningService {
 public:
  RunningService(catalogue::Catalogue &catalogue, web::WebOptions options)
      : service_(catalogue, std::move(options)) {
    // Port 0 lets the system choose, and Bind returns the port it chose. Binding comes before
    // Start so that port_ is known before serving begins.
    port_ = service_.Bind("127.0.0.1", 0);
    service_.Start();
  }
  ~RunningService() { service_.Stop(); }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::unique_ptr<httplib::Client> Client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
    // Each request closes its connection, so an idle client doesn't hold on to one.
    client->set_keep_alive(false);
    return client;
  }

 private:
  web::WebService service_;
  int port_ = 0;
};

}  // namespace webtest
