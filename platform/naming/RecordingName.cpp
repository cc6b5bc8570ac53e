#include "platform/naming/RecordingName.h"

#include <algorithm>

namespace naming {

std::string RecordingName(std::string_view stamp, int n) {
  std::string name(kRecordingPrefix);
  name += stamp;
  if (n > 1) name += "_" + std::to_string(n);
  name += kRecordingExtension;
  return name;
}

std::optional<RecordingStamp> RecordingStampOf(std::string_view fileName) {
  constexpr std::size_t kDigits = 14;
  if (!fileName.starts_with(kRecordingPrefix) || fileName.size() < kRecordingPrefix.size() + kDigits)
    return std::nullopt;
  const std::string_view digits = fileName.substr(kRecordingPrefix.size(), kDigits);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const auto field = [&](std::size_t at, std::size_t width) {
    int value = 0;
    for (char c : digits.substr(at, width)) value = value * 10 + (c - '0');
    return value;
  };
  RecordingStamp s;
  s.year = field(0, 4);
  s.month = field(4, 2);
  s.day = field(6, 2);
  s.hour = field(8, 2);
  s.minute = field(10, 2);
  s.second = field(12, 2);
  if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > 31 || s.hour > 23 || s.minute > 59 || s.second > 60)
    return std::nullopt;
  return s;
}

}  // namespace naming
