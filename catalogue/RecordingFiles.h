// What a recording file itself tells: its size, format, length and digest, and the start time its name
// carries; and the rebuild of a catalogue from a recordings folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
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

// Fills in a recording's file facts (size, format, digest, recorded length and the audio the board lost)
// from its file in the recordings folder; false, leaving the recording, when the file cannot be read.
bool CompleteFromFile(Recording &recording, const std::string &recordingsFolder);

// Whether a process holds the file locked for writing (a board recording into it).
bool BeingWritten(const std::string &path);

struct RebuildOptions {
  std::string recorderId;
  bool checkOnly = false;      // report only; change nothing
  std::set<std::string> skip;  // files left alone (the writer's own, known from its journal)
  std::function<void(std::size_t done, std::size_t total)> progress;
};

struct RebuildSummary {
  std::size_t files = 0;             // recording files in the folder
  std::size_t withRow = 0;           // files that already had their row
  std::size_t added = 0;             // files that got a row (or would, when checking)
  std::size_t beingWritten = 0;      // files locked by whoever writes them: left alone
  std::size_t missing = 0;           // rows newly marked missing (or that would be)
  std::size_t found = 0;             // rows marked missing whose file is back
  std::vector<std::string> damaged;  // "name: why" of files that are not sound files
};

// Rebuilds (or checks) the calls of one recorder from its recordings folder: a file without a row gives
// its call back from the facts it carries (the recordings of one call are joined), or, without them, a call
// of its own from what the sound tells (a fragment when shorter than the minimum the recorder had then);
// a recording whose file is gone is marked missing. A file being
// written is left alone. Throws CatalogueError.
RebuildSummary Rebuild(Catalogue &store, const std::string &recordingsFolder, const RebuildOptions &options);

}  // namespace catalogue
