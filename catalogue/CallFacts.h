// What the recorder learns of a call, one fact at a time, in the order it learns them. The catalogue's
// writer makes the call's row, its recordings and its events out of them.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue/Catalogue.h"

namespace catalogue {

// Outcome and RecordingStatus come with the catalogue's model (catalogue/Catalogue.h).
struct CallFact {
  enum class Kind {
    CallBegan,         // the first sign of a call: direction (may be Unknown and learnt later by an Event)
    Event,             // a line event: eventKind, detail (digit, answer type)
    CallerId,          // number: as logged after "BINA: "
    Dialled,           // number: as logged after "Numero Discado: "
    RecordingStarted,  // file (relative to the recordings folder), part, minSeconds (the minimum then)
    RecordingStopped,  // file, stopStatus, recordedSeconds, status (Kept, Deleted or DeleteFailed)
    CallEnded,         // outcome, rings
  };
  Kind kind = Kind::Event;
  std::string callId;  // unique across recorders and runs (the recorder makes it)
  int port = 0;
  std::int64_t wallMs = 0;  // the wall clock when the fact became known (ms since 1970 UTC)
  std::int64_t monoMs = 0;  // a monotonic clock at the same moment (ms; steady within one run)
  std::string runId;        // this run of the recorder (monotonic times compare only within one run)
  Direction direction = Direction::Unknown;
  EventKind eventKind = EventKind::Ring;
  std::string detail;
  std::string number;
  std::string file;
  int part = 0;
  int minSeconds = 0;
  int stopStatus = 0;
  int recordedSeconds = 0;
  RecordingStatus status = RecordingStatus::Recording;
  Outcome outcome = Outcome::InProgress;
  int rings = 0;

  bool operator==(const CallFact &) const = default;
};

}  // namespace catalogue
