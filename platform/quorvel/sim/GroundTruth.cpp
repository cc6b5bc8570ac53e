/*
 * Turns ground-truth segments into lines of text and reads such text back into segments.
 * FormatTruthLine writes one segment without a newline, and ParseGroundTruth splits that line at
 * its first three spaces, so an equal segment comes back as long as the kind is not empty and
 * holds no space.
 */
#include "platform/quorvel/sim/GroundTruth.h"

#include <charconv>

namespace quorvel::sim {

std::string FormatTruthLine(const TruthSegment &segment) {
  std::string line =
      std::to_string(segment.startMs) + ' ' + std::to_string(segment.endMs) + ' ' + segment.kind;
  if (!segment.details.empty()) line += ' ' + segment.details;
  return line;
}

std::optional<std::vector<TruthSegment>> ParseGroundTruth(std::string_view text, std::string *error) {
  std::vector<TruthSegment> segments;
  int number = 0;
  // number is advanced before a line is examined, so messages count from 1 and include blank and
  // comment lines.
  auto fail = [&](const char *what) {
    if (error) *error = "line " + std::to_string(number) + ": " + what;
    return std::nullopt;
  };
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    TruthSegment segment;
    const char *p = line.data(), *end = line.data() + line.size();
    auto r1 = std::from_chars(p, end, segment.startMs);
    if (r1.ec != std::errc() || r1.ptr == end || *r1.ptr != ' ') return fail("expected START END KIND");
    auto r2 = std::from_chars(r1.ptr + 1, end, segment.endMs);
    if (r2.ec != std::errc() || r2.ptr == end || *r2.ptr != ' ') return fail("expected START END KIND");
    // Equal times pass, as marks need them: "65000 65000 hangup" is a segment of no length.
    if (segment.endMs < segment.startMs || segment.startMs < 0)
      return fail("a segment that ends before it starts");
    std::string_view rest(r2.ptr + 1, static_cast<std::size_t>(end - r2.ptr - 1));
    const auto space = rest.find(' ');
    segment.kind = std::string(rest.substr(0, space));
    if (segment.kind.empty()) return fail("expected START END KIND");
    // Only the first space after the kind separates, so "0 5 call a b" gives the details "a b".
    if (space != std::string_view::npos) segment.details = std::string(rest.substr(space + 1));
    segments.push_back(std::move(segment));
  }
  return segments;
}

}  // namespace quorvel::sim
