// What a simulated line played: one segment per signal, in milliseconds from the source's first frame.
//
// One line per segment, "START END KIND[ DETAILS]", written as each segment has been played (so in the
// order of their ends):
//   0 12000 idle
//   12000 13000 ring 1
//   13500 13570 dtmf A
//   13500 15250 callerid A11987654321C
//   20000 60000 talk
//   60500 65000 busy hangup
//   12000 65000 call incoming callerid=11987654321 cid=between rings=3 answer=yes talk=40 hangup=far
// Marks (answer, hangup) have START equal to END. Lines starting with '#' are comments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::sim {

struct TruthSegment {
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::string kind;
  std::string details;

  bool operator==(const TruthSegment &) const = default;
};

std::string FormatTruthLine(const TruthSegment &segment);

// Reads a ground-truth file's text; on failure nullopt and "line N: ..." in *error.
std::optional<std::vector<TruthSegment>> ParseGroundTruth(std::string_view text, std::string *error);

}  // namespace quorvel::sim
