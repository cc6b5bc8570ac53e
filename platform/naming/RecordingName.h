// The names of recording files: Gravacao_<yyyymmddhhmmss>.wav, the second the recording started, and
// Gravacao_<yyyymmddhhmmss>_<n>.wav for the n-th name made within one second (n from 2). The recorder
// makes them; the catalogue reads a recording's start back from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace naming {

inline constexpr std::string_view kRecordingPrefix = "Gravacao_";
inline constexpr std::string_view kRecordingExtension = ".wav";

// The name of the n-th recording started within the second written as `stamp` (yyyymmddhhmmss).
std::string RecordingName(std::string_view stamp, int n = 1);

// The second a recording started, as its name gives it.
struct RecordingStamp {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;  // up to 60, a leap second
};

// The second at the head of a recording's file name (Gravacao_ and fourteen digits; what follows them is
// not looked at), or nothing for a name that does not begin so or whose date and time are out of range.
std::optional<RecordingStamp> RecordingStampOf(std::string_view fileName);

}  // namespace naming
