// The service's requests and answers as data: a search's parameters read into a catalogue query (every value
// checked, nothing passed on that is not a plain value), and the catalogue's records written as JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalogue/Catalogue.h"

namespace web {

// The request's parameters, as the HTTP layer gives them: every value of every name, in order.
using Parameters = std::multimap<std::string, std::string>;

struct QueryError {
  std::string message;  // Portuguese, for the page; names the parameter, never echoes its value
};

// number (as people write it), match (prefix|contains), from and to (ms since 1970), line, direction
// (E|S), answered (1|0), outcome (answered|missed|notAnswered|busy|fax|inProgress), minSeconds, recorder,
// order (newest|oldest), limit (1..200), after (a cursor "startMs.id"), afterId.
std::variant<catalogue::SearchQuery, QueryError> ParseSearch(const Parameters &parameters);

// A catalogue id from a path segment: digits only, 1 to 18 of them.
std::optional<std::int64_t> ParseId(const std::string &text);

std::string CursorText(const catalogue::Cursor &cursor);

using naming::DirectionCode;  // "E", "S" or ""
using naming::EventKindName;  // "ring", "dialTone", ...

// Where the page finds a record's audio: this service's own path, or the service of the recorder that holds
// the file.
struct AudioPlace {
  std::string base;  // "" for this service, else "http://host:port"
};

// Whether a recording's file is audio of the call (kept, or being written).
bool Playable(const catalogue::Recording &recording);
// The recording of a call a request asks for by its part number ("" for the first that can be played).
const catalogue::Recording *PartOf(const catalogue::CallRecord &call, const std::string &part);

// A call with its parts. fileStates: what the service knows of each recording's file, in order: "ok",
// "empty" (no sound in it) or "missing".
std::string RecordJson(const catalogue::CallRecord &call, const AudioPlace &place,
                       const std::vector<std::string> &fileStates);

}  // namespace web
