// The words of a call that every layer shares: the kinds of line event and the directions, each with the
// number it is stored as, the name it travels under (JSON, the page) and the name a person reads. The
// recorder, the catalogue and the web service use these enumerations, and the page's names are generated
// from the same rows. Adding a kind is adding its row here (and at the end: stored numbers never change).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// X(enumerator, stored number, name on the wire, name shown)
// clang-format off
#define NAMING_EVENT_KINDS(X)                          \
  X(Ring,     0, "ring",     "Toque")                  \
  X(DialTone, 1, "dialTone", "Tom de discagem")        \
  X(Calling,  2, "calling",  "Chamando")               \
  X(Answer,   3, "answer",   "Atendimento")            \
  X(Busy,     4, "busy",     "Ocupado")                \
  X(Fax,      5, "fax",      "Fax")                    \
  X(Digit,    6, "digit",    "Dígito")

// X(enumerator, stored number, the port's code)
#define NAMING_DIRECTIONS(X) \
  X(Unknown,  0, "")         \
  X(Incoming, 1, "E")        \
  X(Outgoing, 2, "S")
// clang-format on

namespace naming {

#define NAMING_ENUMERATOR(name, number, ...) name = number,
// A line event of a call.
enum class EventKind { NAMING_EVENT_KINDS(NAMING_ENUMERATOR) };
// The direction of a call: unknown until its first ring (incoming) or dial tone (outgoing) tells it.
enum class Direction { NAMING_DIRECTIONS(NAMING_ENUMERATOR) };
#undef NAMING_ENUMERATOR

struct EventKindWords {
  EventKind kind;
  std::string_view wire;
  std::string_view shown;
};

#define NAMING_EVENT_ROW(name, number, wire, shown) EventKindWords{EventKind::name, wire, shown},
inline constexpr std::array kEventKinds{NAMING_EVENT_KINDS(NAMING_EVENT_ROW)};
#undef NAMING_EVENT_ROW

// The rows are numbered from 0 in order, so that a stored number is a row's index.
static_assert([] {
  for (std::size_t i = 0; i < kEventKinds.size(); ++i)
    if (static_cast<std::size_t>(kEventKinds[i].kind) != i) return false;
  return true;
}());

// The highest stored number of an event kind: a stored number outside 0 to this is no event kind.
inline constexpr int kLastEventKind = static_cast<int>(kEventKinds.back().kind);

// The kind's name on the wire ("ring", "dialTone", ...), or "unknown" for a number that is no kind.
constexpr const char *EventKindName(EventKind kind) {
  switch (kind) {
#define NAMING_EVENT_NAME(name, number, wire, shown) \
  case EventKind::name:                              \
    return wire;
    NAMING_EVENT_KINDS(NAMING_EVENT_NAME)
#undef NAMING_EVENT_NAME
  }
  return "unknown";
}

// The port's code for a direction: "E" incoming, "S" outgoing, "" unknown.
constexpr const char *DirectionCode(Direction direction) {
  switch (direction) {
#define NAMING_DIRECTION_CODE(name, number, code) \
  case Direction::name:                           \
    return code;
    NAMING_DIRECTIONS(NAMING_DIRECTION_CODE)
#undef NAMING_DIRECTION_CODE
  }
  return "";
}

}  // namespace naming
