// The archive of a recording: its audio converted to Ogg Opus (16 kbit/s, tuned for voice, mono) or to
// FLAC, with the call's facts in the file's tags.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace catalogue {

using ArchiveTags = std::vector<std::pair<std::string, std::string>>;

// The tag that carries the call's facts (the same line of JSON as a WAV's facts chunk).
inline constexpr const char *kFactsTag = "GRAVACAO_FATOS";

// Converts a sound file into a new file of the format ("opus" or "flac"). False, with *why set and no
// output left behind, when the source cannot be read or the output written.
bool ConvertToArchive(const std::string &source, const std::string &output, const std::string &format,
                      const ArchiveTags &tags, std::string *why);

// The call's facts an archive carries (the Opus file's kFactsTag, the FLAC file's comment); empty when it
// carries none or cannot be read.
std::string ArchiveFacts(const std::string &path);

// The file extension of an archive format (".opus", ".flac"); empty for a format that is not one.
std::string ArchiveExtension(const std::string &format);

}  // namespace catalogue
