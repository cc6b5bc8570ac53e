// What a recording file itself tells: its size, format, length and digest, and the start time its name
// carries; and the rebuild of a catalogue from a recordings folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"

namespace catalogue {

struct FileFacts {
  std::int64_t size = 0;
  std::string format;  // "pcm16", "alaw", "ulaw", "gsm610", or the container's name for another
  std::int64_t lengthMs = 0;
  std::string sha256;
};

// The facts of a sound file; nullopt with *why set when it does not open as one (damaged, not a sound).
std::optional<FileFacts> ReadFileFacts(const std::string &path, std::string *why);

// The local start time in a recording's name ("Gravacao_yyyymmddhhmmss[_n].wav"), in ms since 1970 UTC.
std::optional<std::int64_t> StartFromName(const std::string &fileName);

// Fills in a record's file facts (size, format, digest and, when it is known, its recorded length) from
// its file in the recordings folder; false, leaving the record, when the file cannot be read.
bool CompleteFromFile(CallRecord &record, const std::string &recordingsFolder);

struct RebuildOptions {
  std::string recorderId;
  bool checkOnly = false;  // report only; change nothing
  // Only files last written before this wall time (ms) are taken (0: every file), so that a recording the
  // recorder is writing right now is left to the recorder.
  std::int64_t olderThanMs = 0;
  std::function<void(std::size_t done, std::size_t total)> progress;
};

struct RebuildSummary {
  std::size_t files = 0;             // recording files in the folder
  std::size_t withRow = 0;           // files that already had their row
  std::size_t added = 0;             // files that got a row (or would, when checking)
  std::size_t missing = 0;           // rows newly marked missing (or that would be)
  std::size_t found = 0;             // rows marked missing whose file is back
  std::vector<std::string> damaged;  // "name: why" of files that are not sound files
};

// Rebuilds (or checks) the rows of one recorder from its recordings folder: a file without a row gets one
// from what the file tells; a row whose file is gone is marked missing. Throws CatalogueError.
RebuildSummary Rebuild(Catalogue &store, const std::string &recordingsFolder, const RebuildOptions &options);

}  // namespace catalogue
