/*
 * Writes facts about calls as lines of JSON, keeps them in an append-only file and folds them into
 * calls. A fact becomes a line in FactLine and reaches the file through Append; Read parses the
 * lines back with FactOfLine, and ApplyFact builds calls from facts given in their order.
 * Descriptor, size and count of appended lines are shared under one mutex. A caller takes
 * Appended() before it decides what the file may lose and hands that number to TruncateIf or
 * RewriteIf, which refuse when a line came in between.
 */
#include "catalogue/Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

namespace catalogue {

namespace {

using nlohmann::json;

// Indexed by the value of CallFact::Kind when writing, and searched for that value when reading,
// so the order must stay that of the enum. A name changed here makes the lines already on disk
// unreadable.
constexpr const char *kKinds[] = {"began", "event", "callerId", "dialled", "started", "stopped", "ended"};

// A JSON object written member by member, its keys in sorted order as nlohmann's objects keep them, byte
// for byte as nlohmann would dump it: a line of a journal written before is the same line now. Plain
// printable ASCII, which nearly every value is, is written as it is; any other string is escaped by nlohmann.
class FactWriter {
 public:
  // The string must come in empty: Key tells the first member by the length. The object is
  // complete only once the writer is destroyed.
  explicit FactWriter(std::string &out) : out_(out) { out_ += '{'; }
  ~FactWriter() { out_ += '}'; }
  FactWriter(const FactWriter &) = delete;
  FactWriter &operator=(const FactWriter &) = delete;

  void Number(const char *key, std::int64_t value) {
    Key(key);
    // The longest value, -9223372036854775808, takes 20 characters; to_chars adds no terminator,
    // so the end pointer gives the length.
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out_.append(digits, end);
  }
  void Text(const char *key, const std::string &value) {
    Key(key);
    // A byte above 0x7e fails this test whether char is signed or not, so accented text goes to
    // nlohmann, where the replace handler puts U+FFFD for invalid UTF-8 instead of throwing.
    const bool plain = std::all_of(value.begin(), value.end(),
                                   [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
    if (plain) {
      out_ += '"';
      out_ += value;
      out_ += '"';
    } else {
      out_ += json(value).dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }

 private:
  void Key(const char *key) {
    // Length 1 is the opening brace alone, so the first key gets no comma.
    if (out_.size() > 1) out_ += ',';
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }

  std::string &out_;
};

}  // namespace

std::string FactLine(const CallFact &f) {
  using Kind = CallFact::Kind;
  const Kind k = f.kind;
  const bool event = k == Kind::Event, number = k == Kind::CallerId || k == Kind::Dialled,
             started = k == Kind::RecordingStarted, stopped = k == Kind::RecordingStopped,
             ended = k == Kind::CallEnded;
  std::string line;
  line.reserve(160);
  {
    // The block ends the writer before the line is returned, as its destructor adds the closing
    // brace. Members are written in alphabetical order of their keys, which the writer does not
    // check: a new one must be put in its sorted place.
    FactWriter w(line);
    w.Text("call", f.callId);
    if (event) w.Text("detail", f.detail);
    // An event of unknown direction leaves the member out; FactOfLine then reads 0, which is
    // Unknown again.
    if (k == Kind::CallBegan || (event && f.direction != Direction::Unknown))
      w.Number("direction", static_cast<int>(f.direction));
    if (event) w.Number("event", static_cast<int>(f.eventKind));
    if (started || stopped) w.Text("file", f.file);
    w.Text("k", kKinds[static_cast<int>(k)]);
    if (started) w.Number("min", f.minSeconds);
    w.Number("mono", f.monoMs);
    if (number) w.Text("number", f.number);
    if (ended) w.Number("outcome", static_cast<int>(f.outcome));
    if (started) w.Number("part", f.part);
    w.Number("port", f.port);
    if (ended) w.Number("rings", f.rings);
    w.Text("run", f.runId);
    if (stopped) {
      w.Number("seconds", f.recordedSeconds);
      w.Number("status", static_cast<int>(f.status));
      w.Number("stop", f.stopStatus);
    }
    w.Number("wall", f.wallMs);
  }
  return line;
}

// A missing member takes its default, so each kind of fact needs to carry only its own. Text that
// is not JSON gives a discarded value, which is no object; a member of the wrong type throws and
// the whole line is refused.
std::optional<CallFact> FactOfLine(const std::string &line) {
  const json j = json::parse(line, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  try {
    CallFact f;
    const std::string kind = j.value("k", "");
    const auto *found = std::find(std::begin(kKinds), std::end(kKinds), kind);
    if (found == std::end(kKinds)) return std::nullopt;
    f.kind = static_cast<CallFact::Kind>(found - std::begin(kKinds));
    f.callId = j.value("call", "");
    f.port = j.value("port", 0);
    f.wallMs = j.value("wall", std::int64_t{0});
    f.monoMs = j.value("mono", std::int64_t{0});
    f.runId = j.value("run", "");
    const int d = j.value("direction", 0);
    f.direction = d == 1 ? Direction::Incoming : d == 2 ? Direction::Outgoing : Direction::Unknown;
    // Numbers outside the enum are pulled to its nearest end, so that the cast gives a listed
    // value: an outcome of 9 is read as Fax, one of -1 as 0.
    f.eventKind = static_cast<EventKind>(std::clamp(j.value("event", 0), 0, naming::kLastEventKind));
    f.detail = j.value("detail", "");
    f.number = j.value("number", "");
    f.file = j.value("file", "");
    f.part = j.value("part", 0);
    f.minSeconds = j.value("min", 0);
    f.stopStatus = j.value("stop", 0);
    f.recordedSeconds = j.value("seconds", 0);
    f.status = static_cast<RecordingStatus>(
        std::clamp(j.value("status", 0), 0, static_cast<int>(RecordingStatus::Missing)));
    f.outcome = static_cast<Outcome>(std::clamp(j.value("outcome", 0), 0, static_cast<int>(Outcome::Fax)));
    f.rings = j.value("rings", 0);
    if (f.callId.empty()) return std::nullopt;
    return f;
  } catch (const json::exception &) {
    return std::nullopt;
  }
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

// The caller holds mutex_. O_APPEND puts each write at the current end, also after a truncation,
// and reading is needed for the look at the last byte below.
bool Journal::OpenLocked() {
  if (fd_ >= 0) return true;
  fd_ = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return false;
  struct stat st {};
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  // A line a crash cut short is ended, so that the next one stays a line of its own.
  char last = '\n';
  // last starts as a newline, so an empty file or a failed read adds nothing. If the crash took
  // only the newline, this makes the fact readable again.
  if (size_ > 0 && ::pread(fd_, &last, 1, static_cast<off_t>(size_ - 1)) == 1 && last != '\n' &&
      ::write(fd_, "\n", 1) == 1)
    ++size_;
  return true;
}

bool Journal::Append(const std::string &line) {
  char newline = '\n';
  const iovec parts[2] = {{const_cast<char *>(line.data()), line.size()}, {&newline, 1}};
  std::lock_guard lock(mutex_);
  if (!OpenLocked()) return false;
  const ssize_t n = ::writev(fd_, parts, 2);
  // An error (-1) and a short count both end here. Closing matters: the next OpenLocked takes the
  // size from the disk and ends the torn line, and the count stays that of whole lines.
  if (n != static_cast<ssize_t>(line.size() + 1)) {
    // A line cut short (a full disk) is left out by the reader; the file is opened again next time.
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  size_ += n;
  ++appended_;
  return true;
}

// Reads through a stream of its own, without the mutex or fd_. A missing file gives no facts, and
// a line that is not a fact is skipped while the rest keep their order.
std::vector<CallFact> Journal::Read() const {
  std::vector<CallFact> facts;
  std::ifstream in(path_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // no newline: the write a crash cut short
    if (auto f = FactOfLine(line)) facts.push_back(std::move(*f));
  }
  return facts;
}

std::uint64_t Journal::Appended() {
  std::lock_guard lock(mutex_);
  return appended_;
}

std::int64_t Journal::Size() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) return size_;
  // Not opened by this process yet: what an earlier run left (a start that only recovered empties it).
  struct stat st {};
  return ::stat(path_.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// With seen at 40 and a line appended since, the count is 41 and the file stays, so that the new
// fact is not lost. The count is not set back: it goes on over the whole life of the object.
bool Journal::TruncateIf(std::uint64_t seen) {
  std::lock_guard lock(mutex_);
  if (appended_ != seen) return false;
  // Lets a process that has appended nothing empty what an earlier run left.
  if (fd_ < 0 && !OpenLocked()) return false;
  if (::ftruncate(fd_, 0) != 0) return false;
  size_ = 0;
  return true;
}

// The lines go to a file beside the journal that is then renamed over it, so the path names either
// the old content or the new. The mutex is held throughout, so no Append falls between the
// comparison and the swap.
bool Journal::RewriteIf(std::uint64_t seen, const std::vector<std::string> &lines) {
  std::lock_guard lock(mutex_);
  if (appended_ != seen) return false;
  const std::string fresh = path_ + ".novo";
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::string text;
  for (const auto &l : lines) text += l + '\n';
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!written || ::rename(fresh.c_str(), path_.c_str()) != 0) {
    ::close(fd);
    ::unlink(fresh.c_str());
    return false;
  }
  // fd_ still refers to the file just replaced, and lines appended there would be lost with it. If
  // reopening fails, fd_ stays -1 and the next Append tries again.
  if (fd_ >= 0) ::close(fd_);
  ::close(fd);
  fd_ = -1;
  OpenLocked();
  return true;
}

// The reference points into the map and holds until that call is erased. The first fact seen,
// whatever its kind, sets the start and the monotonic base.
CallInProgress &ApplyFact(std::map<std::string, CallInProgress> &calls, const CallFact &f,
                          const std::string &recorderId, std::string line) {
  auto [it, made] = calls.try_emplace(f.callId);
  CallInProgress &c = it->second;
  CallRecord &call = c.call;
  if (made) {
    call.recorderId = recorderId;
    call.callId = f.callId;
    call.port = f.port;
    call.startMs = f.wallMs;
    c.runId = f.runId;
    c.firstMonoMs = f.monoMs;
  }
  // Monotonic times compare only within one run; a fact of another run (none should come) keeps the
  // latest time the call had.
  const std::int64_t wall =
      f.runId == c.runId ? call.startMs + std::max<std::int64_t>(0, f.monoMs - c.firstMonoMs) : c.lastWallMs;
  // For a call begun at wall 1000000 and mono 5000, a fact at mono 7500 gets wall 1002500 and
  // offset 2500, whatever its own wall time says.
  const std::int64_t offset = wall - call.startMs;
  c.lastWallMs = std::max(c.lastWallMs, wall);
  c.lines.push_back(line.empty() ? FactLine(f) : std::move(line));
  if (f.direction != Direction::Unknown) call.direction = f.direction;
  // Finds the recording by its file or adds it, so a stop without a start still gives one. The
  // part counted here stands until a start fact brings its own. The reference holds only until the
  // next recording is added.
  auto recording = [&](const std::string &file) -> Recording & {
    for (Recording &r : call.recordings)
      if (r.filePath == file) return r;
    Recording r;
    r.filePath = file;
    r.status = RecordingStatus::Recording;
    r.startMs = wall;
    r.part = static_cast<int>(call.recordings.size()) + 1;
    call.recordings.push_back(std::move(r));
    return call.recordings.back();
  };
  switch (f.kind) {
    case CallFact::Kind::CallBegan:
      break;
    case CallFact::Kind::Event:
      call.events.push_back({f.eventKind, offset, f.detail});
      if (f.eventKind == EventKind::Ring) ++call.rings;
      if (f.eventKind == EventKind::Answer) {
        // Stays -1 when the detail does not begin with a number.
        int type = -1;
        std::from_chars(f.detail.data(), f.detail.data() + f.detail.size(), type);
        call.answerType = type;
      }
      break;
    case CallFact::Kind::CallerId:
      call.callerId = f.number;
      break;
    case CallFact::Kind::Dialled:
      // Numbers add up, "12" then "34" giving "12, 34", while a later caller id replaces the
      // earlier one.
      if (!f.number.empty()) call.dialledNumber += (call.dialledNumber.empty() ? "" : ", ") + f.number;
      break;
    case CallFact::Kind::RecordingStarted: {
      Recording &r = recording(f.file);
      if (f.part > 0) r.part = f.part;
      r.minSeconds = f.minSeconds;
      r.startMs = wall;
      break;
    }
    case CallFact::Kind::RecordingStopped: {
      Recording &r = recording(f.file);
      r.stopStatus = f.stopStatus;
      r.recordedMs = std::int64_t{f.recordedSeconds} * 1000;  // until the file tells better
      r.status = f.status;
      r.endMs = wall;
      break;
    }
    case CallFact::Kind::CallEnded:
      call.outcome = f.outcome;
      // Takes the higher of the rings counted from events and the total told: 3 counted and 5 told
      // give 5.
      call.rings = std::max(call.rings, f.rings);
      call.endMs = wall;
      c.ended = true;
      break;
  }
  return c;
}

// The order of the tests ranks the events, not their times: a call with both Answer and Busy is
// Answered, and Fax wins over both.
Outcome OutcomeOfEvents(const CallRecord &call) {
  bool answer = false, busy = false, fax = false;
  for (const CallEvent &e : call.events) {
    answer = answer || e.kind == EventKind::Answer;
    busy = busy || e.kind == EventKind::Busy;
    fax = fax || e.kind == EventKind::Fax;
  }
  if (fax) return Outcome::Fax;
  if (answer) return Outcome::Answered;
  if (busy) return Outcome::Busy;
  // A kept recording at least as long as the recorder's minimum held talk.
  for (const Recording &r : call.recordings)
    if (r.status == RecordingStatus::Kept) return Outcome::Answered;
  // A call of unknown direction counts as Missed too.
  return call.direction == Direction::Outgoing ? Outcome::NotAnswered : Outcome::Missed;
}

}  // namespace catalogue
