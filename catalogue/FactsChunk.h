// The facts of a call carried by each of its kept recordings: a LIST chunk of type INFO at the end of the
// WAV file (readers of sound skip it) whose ICMT item is one line of JSON, so that a recordings folder
// alone gives back every call. A board that lost audio of a recording says so in an ICMT item of its own
// ("quorvel: audio perdido 2400 ms"), which is kept as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "catalogue/Catalogue.h"

namespace catalogue {

// The line of JSON of one recording (by its part) of a call.
std::string FactsJson(const CallRecord &call, const Recording &recording);
// The call (with this one recording) a line of JSON tells; nullopt for a line that is not one.
std::optional<CallRecord> CallOfFactsJson(const std::string &json);

struct FileChunks {
  std::string facts;        // the JSON line of the last facts chunk; empty when there is none
  std::int64_t lostMs = 0;  // audio the board said it lost
};

// Reads the facts and the board's note of a WAV file; nullopt when it is not a RIFF/WAVE file.
std::optional<FileChunks> ReadFileChunks(const std::string &path);

// Writes the facts into a WAV file: replaces its own last facts chunk when that ends the file, else
// appends one, and sets the RIFF size. A data chunk whose header a crash left short of its bytes is given
// its true length first. False, with *why set, when the file cannot be changed.
bool WriteFactsChunk(const std::string &path, const std::string &json, std::string *why);

// The milliseconds in a board's note ("quorvel: audio perdido 2400 ms"); 0 when it tells none.
std::int64_t LostMsOfNote(const std::string &note);

}  // namespace catalogue
