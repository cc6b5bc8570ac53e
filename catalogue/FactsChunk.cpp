/*
 * Carries a call's facts inside its WAV recording, as JSON text in an ICMT item of a LIST/INFO
 * chunk at the end of the file. On the way in, FactsJson makes the text and WriteFactsChunk stores
 * it, first correcting a data header a crash left wrong. On the way back, ReadFileChunks finds the
 * text and CallOfFactsJson turns it into a call with one recording. Both file paths walk the
 * chunks through LayoutOf, and both know our text by how it starts, so the JSON's first key is
 * part of the format.
 */
#include "catalogue/FactsChunk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace catalogue {

namespace {

using nlohmann::json;

// Must match the first bytes FactsJson dumps, with no space after the colon; otherwise our chunks
// are not recognised and a rewrite appends a second one instead of replacing the first.
constexpr const char *kOwnMark = "{\"gravacao\":";  // how our own ICMT items start

// The bytes are widened before the shift, so a top byte of 0x80 or more does not shift into the
// sign of an int.
std::uint32_t Le32(const unsigned char *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutLe32(unsigned char *p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A short read counts as failure. pread leaves the descriptor's offset alone, so calls may come in
// whatever order.
bool ReadAt(int fd, std::int64_t at, void *to, std::size_t n) {
  return ::pread(fd, to, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
}

bool WriteAt(int fd, std::int64_t at, const void *from, std::size_t n) {
  return ::pwrite(fd, from, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
}

struct Chunk {
  // Four bytes from the file; the fifth stays zero as terminator.
  char id[5] = {};
  std::int64_t at = 0;     // of its header
  // Not checked against the file: the last chunk listed may claim more than the file holds.
  std::uint32_t size = 0;  // as its header says
};

struct Layout {
  std::int64_t fileSize = 0;
  std::vector<Chunk> chunks;
  // Starts just after the 12 bytes of the RIFF header. When the last chunk overruns the file, this
  // is where that chunk begins.
  std::int64_t end = 12;  // where the last whole chunk ends (with its pad byte)
  bool broken = false;    // the chunks end before the file does
};

// The chunks of a RIFF/WAVE file, up to the first that does not fit in the file.
std::optional<Layout> LayoutOf(int fd) {
  Layout layout;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  // Also catches the -1 of a failed lseek.
  if (size < 12) return std::nullopt;
  layout.fileSize = size;
  unsigned char head[12];
  if (!ReadAt(fd, 0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return std::nullopt;
  std::int64_t at = 12;
  while (at + 8 <= layout.fileSize) {
    unsigned char h[8];
    if (!ReadAt(fd, at, h, 8)) break;
    Chunk c;
    std::memcpy(c.id, h, 4);
    // Printable ASCII is the test for a chunk id; other bytes mean the walk has left the chunks.
    const bool named = std::all_of(h, h + 4, [](unsigned char x) { return x >= 0x20 && x < 0x7F; });
    if (!named) {
      layout.broken = true;  // audio bytes a crash left after a data chunk whose header says less
      break;
    }
    c.at = at;
    c.size = Le32(h + 4);
    // Listed before its length is checked, so that WriteFactsChunk can still find an overrunning
    // data chunk and correct it.
    layout.chunks.push_back(c);
    // Chunks start on even offsets: a size of 5 at offset 36 gives 36 + 8 + 5 + 1 = 50. The sum is
    // 64-bit, so a huge 32-bit size cannot wrap.
    const std::int64_t next = at + 8 + c.size + (c.size & 1);
    if (next > layout.fileSize) {
      layout.broken = true;  // the last chunk (a data chunk a crash left) runs past the end
      break;
    }
    at = next;
    layout.end = at;
  }
  return layout;
}

// The ICMT items of a LIST/INFO chunk.
std::vector<std::string> CommentsOf(int fd, const Chunk &c) {
  std::vector<std::string> out;
  // The size comes from the file, so it is bounded to 1 MiB before memory is reserved for it.
  if (c.size < 4 || c.size > (1u << 20)) return out;
  std::string body(c.size, '\0');
  if (!ReadAt(fd, c.at + 8, body.data(), body.size()) || body.compare(0, 4, "INFO") != 0) return out;
  std::size_t at = 4;
  while (at + 8 <= body.size()) {
    const auto *p = reinterpret_cast<const unsigned char *>(body.data() + at);
    const std::uint32_t n = Le32(p + 4);
    if (at + 8 + n > body.size()) break;
    if (body.compare(at, 4, "ICMT") == 0) {
      std::string text = body.substr(at + 8, n);
      while (!text.empty() && text.back() == '\0') text.pop_back();
      out.push_back(std::move(text));
    }
    at += 8 + n + (n & 1);
  }
  return out;
}

// CallOfFactsJson reverses this mapping and reads other text, the empty one included, as Unknown.
const char *DirectionText(Direction d) {
  return d == Direction::Incoming ? "E" : d == Direction::Outgoing ? "S" : "";
}

}  // namespace

std::string FactsJson(const CallRecord &call, const Recording &r) {
  using ordered = nlohmann::ordered_json;  // our mark first, then the call, then the recording
  ordered events = ordered::array();
  for (const CallEvent &e : call.events)
    events.push_back({{"kind", static_cast<int>(e.kind)}, {"offsetMs", e.offsetMs}, {"detail", e.detail}});
  ordered j = {
      {"gravacao", 1},
      {"recorder", call.recorderId},
      {"callId", call.callId},
      {"port", call.port},
      {"direction", DirectionText(call.direction)},
      {"callerId", call.callerId},
      {"dialled", call.dialledNumber},
      {"rings", call.rings},
      {"outcome", OutcomeName(call.outcome)},
      {"answerType", call.answerType},
      {"startMs", call.startMs},
      {"endMs", call.endMs},
      {"events", std::move(events)},
      {"part", r.part},
      {"file", r.filePath},
      {"status", RecordingStatusName(r.status)},
      {"recordingStartMs", r.startMs},
      {"recordingEndMs", r.endMs},
      {"stopStatus", r.stopStatus},
      {"minSeconds", r.minSeconds},
  };
  // No indentation, to keep the start equal to kOwnMark. Invalid UTF-8 is replaced, where the
  // default handler would throw.
  return j.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

// Missing keys other than the two required take defaults, so text with fewer fields still loads; a
// value of the wrong type rejects the whole text.
std::optional<CallRecord> CallOfFactsJson(const std::string &text) {
  // With exceptions off, bad JSON gives a discarded value, which fails the is_object test below.
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("gravacao") || !j.contains("callId")) return std::nullopt;
  try {
    CallRecord c;
    c.recorderId = j.value("recorder", "");
    c.callId = j.value("callId", "");
    c.port = j.value("port", 0);
    const std::string d = j.value("direction", "");
    c.direction = d == "E" ? Direction::Incoming : d == "S" ? Direction::Outgoing : Direction::Unknown;
    c.callerId = j.value("callerId", "");
    c.dialledNumber = j.value("dialled", "");
    c.rings = j.value("rings", 0);
    c.outcome = OutcomeNamed(j.value("outcome", "")).value_or(Outcome::InProgress);
    c.answerType = j.value("answerType", -1);
    c.startMs = j.value("startMs", std::int64_t{0});
    c.endMs = j.value("endMs", std::int64_t{0});
    if (j.contains("events") && j["events"].is_array()) {
      for (const auto &e : j["events"]) {
        const int kind = e.value("kind", -1);
        // Checked before the cast to EventKind; an unknown kind drops that event and keeps the
        // call.
        if (kind < 0 || kind > naming::kLastEventKind) continue;
        c.events.push_back(
            {static_cast<EventKind>(kind), e.value("offsetMs", std::int64_t{0}), e.value("detail", "")});
      }
    }
    Recording r;
    r.part = j.value("part", 1);
    r.filePath = j.value("file", "");
    r.status = RecordingStatusNamed(j.value("status", "")).value_or(RecordingStatus::Kept);
    r.startMs = j.value("recordingStartMs", std::int64_t{0});
    r.endMs = j.value("recordingEndMs", std::int64_t{0});
    r.stopStatus = j.value("stopStatus", 0);
    r.minSeconds = j.value("minSeconds", 0);
    c.recordings.push_back(std::move(r));
    return c;
  } catch (const json::exception &) {
    return std::nullopt;  // a value of the wrong type
  }
}

// Takes the first run of digits after the word: "perdido 250 ms" gives 250. Without the word or a
// digit it is 0.
std::int64_t LostMsOfNote(const std::string &note) {
  const auto at = note.find("perdido");
  if (at == std::string::npos) return 0;
  std::int64_t ms = 0;
  bool any = false;
  for (std::size_t i = at; i < note.size(); ++i) {
    const char c = note[i];
    if (c >= '0' && c <= '9') {
      // Once past 2^50 further digits are ignored, so a long run cannot overflow.
      if (ms < (std::int64_t{1} << 50)) ms = ms * 10 + (c - '0');
      any = true;
    } else if (any) {
      break;
    }
  }
  return ms;
}

// Empty when the file cannot be opened or is not RIFF/WAVE; a WAV without our notes gives a value
// with nothing filled in. If several items carry our mark the last one wins, while lost time adds
// up.
std::optional<FileChunks> ReadFileChunks(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const auto layout = LayoutOf(fd);
  std::optional<FileChunks> out;
  if (layout) {
    out.emplace();
    for (const Chunk &c : layout->chunks) {
      if (std::memcmp(c.id, "LIST", 4) != 0) continue;
      for (const std::string &item : CommentsOf(fd, c)) {
        if (item.rfind(kOwnMark, 0) == 0)
          out->facts = item;
        else if (item.rfind("quorvel:", 0) == 0)
          out->lostMs += LostMsOfNote(item);
      }
    }
  }
  ::close(fd);
  return out;
}

// On failure the reason goes to why, if given. The file is changed in place, so steps done before
// a failure remain.
bool WriteFactsChunk(const std::string &path, const std::string &text, std::string *why) {
  auto fail = [&](const std::string &what) {
    if (why) *why = what;
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  auto layout = LayoutOf(fd);
  if (!layout || layout->chunks.empty()) return fail("não é um arquivo WAV");
  std::int64_t at = layout->end;  // a broken tail after the last whole chunk is written over
  const auto data = std::find_if(layout->chunks.begin(), layout->chunks.end(),
                                 [](const Chunk &c) { return std::memcmp(c.id, "data", 4) == 0; });
  const std::int64_t dataEnd =
      data == layout->chunks.end() ? 0 : data->at + 8 + std::int64_t{data->size} + (data->size & 1);
  // Two shapes of crash: the header claims more than the file holds, or unnamed bytes follow
  // straight after the data. With the header at 36, size 0 and a file of 1044 bytes, dataEnd and
  // end are both 44, so the size becomes 1044 - 36 - 8 = 1000.
  if (layout->broken && data != layout->chunks.end() &&
      (dataEnd > layout->fileSize || dataEnd == layout->end)) {
    // A crash left the data's length short (or over) in its header: it is what the file holds.
    const std::int64_t bytes = layout->fileSize - data->at - 8;
    if (bytes > 0xFFFFFFF0) return fail("arquivo WAV grande demais");
    unsigned char size[4];
    PutLe32(size, static_cast<std::uint32_t>(bytes));
    if (!WriteAt(fd, data->at + 4, size, 4)) return fail(std::strerror(errno));
    at = layout->fileSize;
    // An odd length needs its pad byte before the next chunk can start.
    if (bytes & 1) {
      const char pad = 0;
      if (!WriteAt(fd, at, &pad, 1)) return fail(std::strerror(errno));
      ++at;
    }
  } else if (data == layout->chunks.end()) {
    return fail("arquivo WAV sem dados");
  } else {
    // Our own chunk at the end is replaced, so that a call's later facts do not pile chunks up.
    const Chunk &tail = layout->chunks.back();
    // An overrunning tail that is not the data is skipped here, and the last whole chunk before it
    // is the one tested for being ours.
    const bool overruns = tail.at + 8 + std::int64_t{tail.size} + (tail.size & 1) > layout->fileSize;
    const auto whole = overruns ? layout->chunks.end() - 1 : layout->chunks.end();
    if (whole != layout->chunks.begin()) {
      const Chunk &last = *(whole - 1);
      const auto items =
          std::memcmp(last.id, "LIST", 4) == 0 ? CommentsOf(fd, last) : std::vector<std::string>{};
      // A chunk with further items beside ours is kept, since replacing it would lose them.
      if (items.size() == 1 && items[0].rfind(kOwnMark, 0) == 0) at = last.at;
    }
  }
  // The terminator and padding count in the item's size, which is therefore even: 10 bytes of text
  // become 12, the LIST size 24 and the whole chunk 32.
  std::string item = text + '\0';
  if (item.size() & 1) item += '\0';
  std::vector<unsigned char> chunk(8 + 4 + 8 + item.size());
  std::memcpy(chunk.data(), "LIST", 4);
  PutLe32(chunk.data() + 4, static_cast<std::uint32_t>(4 + 8 + item.size()));
  std::memcpy(chunk.data() + 8, "INFO", 4);
  std::memcpy(chunk.data() + 12, "ICMT", 4);
  PutLe32(chunk.data() + 16, static_cast<std::uint32_t>(item.size()));
  std::memcpy(chunk.data() + 20, item.data(), item.size());
  if (!WriteAt(fd, at, chunk.data(), chunk.size())) return fail(std::strerror(errno));
  const std::int64_t end = at + static_cast<std::int64_t>(chunk.size());
  // Cuts what is left of a longer earlier chunk or broken tail, which would otherwise be read as
  // chunks after ours.
  if (::ftruncate(fd, static_cast<off_t>(end)) != 0) return fail(std::strerror(errno));
  unsigned char riff[4];
  // The RIFF size leaves out its own 8-byte header: 32 bytes written at 1044 end at 1076, giving
  // 1068.
  PutLe32(riff, static_cast<std::uint32_t>(end - 8));
  if (!WriteAt(fd, 4, riff, 4)) return fail(std::strerror(errno));
  return true;
}

}  // namespace catalogue
