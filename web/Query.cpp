/*
 * Translates between the web interface and the catalogue: a request's parameters become a search
 * query or a refusal with its reason, and a call record becomes the JSON that pages read. Input is
 * checked strictly, so an unknown, repeated or malformed parameter refuses the search rather than
 * being ignored. In the other direction, one test of whether a recording can be played decides
 * which part a request gets, how parts are numbered for people and which of them carry addresses.
 */
#include "web/Query.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <set>

namespace web {

namespace {

// In bytes, not characters: an accented letter in UTF-8 counts as two.
constexpr std::size_t kLongestValue = 200;

// The whole text must be the number: from_chars takes no leading space or plus sign, stop must
// reach the end, and a value too large for the type is an error. Leading zeros pass, so "007" is
// 7. Both limits are included.
template <typename Integer>
std::optional<Integer> ParseInteger(const std::string &text, Integer lowest, Integer highest) {
  Integer value{};
  const char *begin = text.data();
  const char *end = text.data() + text.size();
  // Twenty characters is the length of the lowest 64-bit integer with its sign.
  if (text.empty() || text.size() > 20) return std::nullopt;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end || value < lowest || value > highest) return std::nullopt;
  return value;
}

constexpr std::int64_t kLatestMs = 253402300799999;  // 9999-12-31T23:59:59.999Z

}  // namespace

// Digits only, so a sign is refused before parsing. Eighteen of them always fit in 64 bits, and 0
// is refused as no id.
std::optional<std::int64_t> ParseId(const std::string &text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  return ParseInteger<std::int64_t>(text, 1, INT64_MAX);
}

// Start and id joined by a dot, as in "1710000005000.42"; ParseSearch splits the same form under
// "after", so the two must change together. The id tells apart calls that started in the same
// millisecond.
std::string CursorText(const catalogue::Cursor &cursor) {
  return std::to_string(cursor.startMs) + "." + std::to_string(cursor.id);
}

// Stops at the first parameter that is wrong, and returns either the query or that error.
// Conditions that were not given keep the query's defaults, except for the limit, which is 50
// here.
std::variant<catalogue::SearchQuery, QueryError> ParseSearch(const Parameters &parameters) {
  // A new parameter needs its name here and a branch below: with the name alone it would be
  // accepted and have no effect.
  static const std::set<std::string> known = {"number",    "match",    "from",       "to",       "line",
                                              "direction", "answered", "minSeconds", "recorder", "order",
                                              "limit",     "after",    "afterId",    "outcome"};
  catalogue::SearchQuery query;
  query.limit = 50;
  std::set<std::string> seen;
  for (const auto &parameter : parameters) {
    const std::string &name = parameter.first;
    const std::string &value = parameter.second;
    if (known.count(name) == 0) return QueryError{"parâmetro desconhecido"};
    // Recorded before the empty value is skipped, so "line=&line=3" is refused as a repetition
    // too.
    if (!seen.insert(name).second) return QueryError{"parâmetro repetido: " + name};
    if (value.size() > kLongestValue) return QueryError{"valor longo demais: " + name};
    const auto bad = [&name] { return QueryError{"valor inválido: " + name}; };
    if (value.empty()) continue;  // an empty field of the form is no condition
    if (name == "number") {
      query.number = value;
    } else if (name == "match") {
      if (value == "prefix")
        query.match = catalogue::SearchQuery::Match::Prefix;
      else if (value == "contains")
        query.match = catalogue::SearchQuery::Match::Contains;
      else
        return bad();
    } else if (name == "from" || name == "to") {
      // One branch for both ends, in milliseconds since 1970; which of them is set depends on the
      // name.
      const auto ms = ParseInteger<std::int64_t>(value, 0, kLatestMs);
      if (!ms) return bad();
      (name == "from" ? query.fromMs : query.toMs) = *ms;
    } else if (name == "line") {
      const auto port = ParseInteger<int>(value, 1, 60);
      if (!port) return bad();
      query.port = *port;
    } else if (name == "direction") {
      if (value == "E")
        query.direction = catalogue::Direction::Incoming;
      else if (value == "S")
        query.direction = catalogue::Direction::Outgoing;
      else if (value == "U")
        query.direction = catalogue::Direction::Unknown;
      else
        return bad();
    } else if (name == "answered") {
      if (value != "1" && value != "0") return bad();
      query.answered = value == "1";
    } else if (name == "outcome") {
      const auto outcome = catalogue::OutcomeNamed(value);
      if (!outcome) return bad();
      query.outcome = *outcome;
    } else if (name == "minSeconds") {
      // Up to 366 days; the product is made in 64 bits, so 31622400 seconds become 31622400000 ms
      // without overflow.
      const auto seconds = ParseInteger<std::int64_t>(value, 0, 86400 * 366);
      if (!seconds) return bad();
      query.minRecordedMs = *seconds * 1000;
    } else if (name == "recorder") {
      query.recorderId = value;
    } else if (name == "order") {
      if (value != "newest" && value != "oldest") return bad();
      query.newestFirst = value == "newest";
    } else if (name == "limit") {
      const auto limit = ParseInteger<int>(value, 1, 200);
      if (!limit) return bad();
      query.limit = *limit;
    } else if (name == "after") {
      // Splits at the first dot. A second dot stays in the id's half, where ParseInteger refuses
      // it, as it refuses an empty half.
      const auto dot = value.find('.');
      if (dot == std::string::npos) return bad();
      const auto startMs = ParseInteger<std::int64_t>(value.substr(0, dot), 0, kLatestMs);
      const auto id = ParseInteger<std::int64_t>(value.substr(dot + 1), 0, INT64_MAX);
      if (!startMs || !id) return bad();
      query.after = catalogue::Cursor{*startMs, *id};
    } else if (name == "afterId") {
      // Unlike ParseId, this takes 0, so a walk through the ids can begin before the first.
      const auto id = ParseInteger<std::int64_t>(value, 0, INT64_MAX);
      if (!id) return bad();
      query.afterId = *id;
    }
  }
  // Checked after the loop because the two may come in either order. Equal ends are allowed.
  if (query.fromMs && query.toMs && *query.fromMs > *query.toMs) return QueryError{"período inválido"};
  return query;
}

namespace {

// shown: the part's number for people, 1..n over the call's kept parts in order (the stored part counts
// the deleted pieces too, and names the part in the audio's address); 0 for a piece that was not kept.
nlohmann::json PartJson(const catalogue::CallRecord &call, const catalogue::Recording &r,
                        const AudioPlace &place, const std::string &fileState, int shown) {
  const std::string self = "/api/calls/" + std::to_string(call.id);
  // The address carries the stored number, which PartOf looks for; the number shown to people may
  // differ from it.
  const std::string which = "part=" + std::to_string(r.part);
  nlohmann::json json = {
      {"id", r.id},
      {"part", r.part},
      {"shownPart", shown > 0 ? nlohmann::json(shown) : nlohmann::json(nullptr)},
      {"file", r.filePath},
      {"status", catalogue::RecordingStatusName(r.status)},
      {"startMs", r.startMs},
      {"endMs", r.endMs},
      {"offsetMs", r.startMs - call.startMs},
      {"recordedMs", r.recordedMs},
      {"stopStatus", r.stopStatus},
      {"fileSize", r.fileSize},
      {"fileFormat", r.fileFormat},
      {"lostMs", r.lostMs},
      {"fileState", fileState},
  };
  if (r.status == catalogue::RecordingStatus::PolicyDeleted) json["policyDeletedMs"] = r.policyDeletedMs;
  // A part without a file gets no addresses at all, so a reader has to test for the keys.
  // place.base goes before each address, so that they can lead to another service.
  if (fileState != "missing") {
    json["audioUrl"] = place.base + self + "/audio?" + which;
    json["downloadUrl"] = place.base + self + "/audio?" + which + "&download=1";
    json["peaksUrl"] = place.base + self + "/peaks?" + which;
  }
  return json;
}

}  // namespace

// A recording still being made counts as playable, so its part has a number and addresses before
// the call ends.
bool Playable(const catalogue::Recording &recording) {
  return recording.status == catalogue::RecordingStatus::Kept ||
         recording.status == catalogue::RecordingStatus::Recording;
}

// With no part named, the first playable one. A part that exists but can't be played gives null,
// just like one that doesn't exist. The pointer leads into call and is valid only as long as its
// recordings are.
const catalogue::Recording *PartOf(const catalogue::CallRecord &call, const std::string &part) {
  if (part.empty()) {
    for (const auto &r : call.recordings)
      if (Playable(r)) return &r;
    return nullptr;
  }
  const auto n = ParseInteger<int>(part, 1, 100000);
  if (!n) return nullptr;
  for (const auto &r : call.recordings)
    if (r.part == *n && Playable(r)) return &r;
  return nullptr;
}

// fileStates goes by position with call.recordings; a recording beyond its end counts as "ok", so
// an empty list means that the files were not checked.
std::string RecordJson(const catalogue::CallRecord &call, const AudioPlace &place,
                       const std::vector<std::string> &fileStates) {
  nlohmann::json events = nlohmann::json::array();
  for (const auto &event : call.events)
    events.push_back(
        {{"kind", EventKindName(event.kind)}, {"offsetMs", event.offsetMs}, {"detail", event.detail}});
  nlohmann::json parts = nlohmann::json::array();
  std::int64_t recordedMs = 0;
  std::optional<nlohmann::json> first;  // the first part that can be played
  int kept = 0;
  for (std::size_t i = 0; i < call.recordings.size(); ++i) {
    const auto &r = call.recordings[i];
    const std::string state = !Playable(r) ? "missing" : i < fileStates.size() ? fileStates[i] : "ok";
    // With stored parts 1, 2 and 3 and the first deleted, the shown numbers are null, 1 and 2. A
    // playable part whose file is missing still takes a number.
    parts.push_back(PartJson(call, r, place, state, Playable(r) ? ++kept : 0));
    // The total goes by the catalogue, so a part whose file is missing still counts; deleted ones
    // don't.
    if (Playable(r)) recordedMs += r.recordedMs;
    if (!first && state != "missing") first = parts.back();
  }
  // The call's fileState is that of its first part with a file; "none" means a call without
  // recordings, "missing" one whose recordings have no file left to play.
  nlohmann::json json = {
      {"id", call.id},
      {"recorderId", call.recorderId},
      {"callId", call.callId},
      {"line", call.port},
      {"direction", DirectionCode(call.direction)},
      {"callerId", call.callerId},
      {"dialledNumber", call.dialledNumber},
      {"outcome", catalogue::OutcomeName(call.outcome)},
      {"answered", call.outcome == catalogue::Outcome::Answered},
      {"answerType", call.answerType},
      {"rings", call.rings},
      {"startMs", call.startMs},
      {"endMs", call.endMs},
      {"recordedMs", recordedMs},
      {"lostMs", call.lostMs},
      {"events", std::move(events)},
      {"parts", std::move(parts)},
      {"hold", call.hold ? nlohmann::json{{"reason", call.hold->reason},
                                          {"by", call.hold->heldBy},
                                          {"atMs", call.hold->atMs}}
                         : nlohmann::json(nullptr)},
      // The call's first recording, for a list that plays a call at once.
      {"fileState",
       first ? (*first)["fileState"] : nlohmann::json(call.recordings.empty() ? "none" : "missing")},
  };
  // These keys are certain to be there, since first is set only from a part that is not "missing",
  // and PartJson gives such a part its addresses.
  if (first)
    for (const char *key : {"file", "audioUrl", "downloadUrl", "peaksUrl"}) json[key] = (*first)[key];
  // Text that is not UTF-8 (a damaged row) is replaced, never an exception.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace web
