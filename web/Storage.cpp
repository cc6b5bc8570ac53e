/*
 * Measures how much disk the recordings under a folder take and how long the free space may last.
 * ScanStorage walks the folder into a table of distinct files, then sums that table by kind and by
 * local date, and from the daily sums derives a mean and the days left. The disk figures are
 * passed in, in the form DiskSpaceOf gives, and StorageJson writes the finished report.
 */
#include "web/Storage.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/naming/RecordingName.h"

namespace web {

namespace {

namespace fs = std::filesystem;

std::string DateText(int year, int month, int day) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

std::string LocalDate(std::time_t seconds) {
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return DateText(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

// The local dates of the last days, oldest first: noon of each, so that a change of summer time never
// gives one date twice.
std::vector<std::string> LastDays(std::int64_t nowMs) {
  const std::time_t now = static_cast<std::time_t>(nowMs / 1000);
  std::tm today{};
  localtime_r(&now, &today);
  std::vector<std::string> dates;
  for (int back = kStorageDays - 1; back >= 0; --back) {
    std::tm day = today;
    // The day may fall to zero or below; mktime carries it into the month before, so 3 March less
    // 5 days becomes 26 February in a common year.
    day.tm_mday -= back;
    day.tm_hour = 12;
    day.tm_min = day.tm_sec = 0;
    // -1 lets mktime find out whether summer time held on that day, instead of keeping today's
    // answer.
    day.tm_isdst = -1;
    dates.push_back(LocalDate(std::mktime(&day)));
  }
  return dates;
}

bool EndsWith(const std::string &text, const char *end) {
  const std::string tail(end);
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::optional<DiskSpace> DiskSpaceOf(const std::filesystem::path &folder) {
  struct statvfs s {};
  if (::statvfs(folder.c_str(), &s) != 0) return std::nullopt;
  // Blocks are counted in units of f_frsize. f_bavail leaves out the space reserved for the
  // superuser, and widening before multiplying avoids overflow.
  return DiskSpace{static_cast<std::uint64_t>(s.f_blocks) * s.f_frsize,
                   static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize};
}

StorageReport ScanStorage(const std::filesystem::path &folder, std::int64_t nowMs, const DiskSpace &disk) {
  StorageReport report;
  report.disk = disk;
  const std::vector<std::string> dates = LastDays(nowMs);
  std::map<std::string, std::uint64_t> byDate;
  // Days without files stay in the report as 0, and the keys serve below as the window: an older
  // file counts in the totals but in no day.
  for (const auto &date : dates) byDate[date] = 0;
  // Each file once, by its inode; of several names, one that gives a date dates it.
  struct File {
    std::uint64_t bytes = 0;
    bool wav = false;
    bool dated = false;
    std::string date;
  };
  std::map<std::pair<dev_t, ino_t>, File> files;
  std::error_code error;
  // An error ends the walk without throwing, and the report then covers what was found until then.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const bool wav = EndsWith(name, ".wav");
    const bool archive = EndsWith(name, ".opus") || EndsWith(name, ".flac");
    if (!wav && !archive) continue;
    struct stat status {};
    // lstat does not follow symbolic links, so they are not regular files here and are skipped, as
    // is a file removed meanwhile.
    if (::lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    const auto stamp = naming::RecordingStampOf(name);
    auto [file, first] = files.try_emplace({status.st_dev, status.st_ino});
    // A later name of the same file replaces the first only if it has a stamp and the first had
    // none; otherwise the modification time dates the file.
    if (!first && (file->second.dated || !stamp)) continue;
    file->second = {
        static_cast<std::uint64_t>(status.st_size), wav, stamp.has_value(),
        stamp ? DateText(stamp->year, stamp->month, stamp->day) : LocalDate(status.st_mtim.tv_sec)};
  }
  for (const auto &[key, file] : files) {
    (file.wav ? report.recordingBytes : report.archiveBytes) += file.bytes;
    ++(file.wav ? report.recordingFiles : report.archiveFiles);
    if (const auto day = byDate.find(file.date); day != byDate.end()) day->second += file.bytes;
  }
  std::uint64_t total = 0;
  int recordedDays = 0;
  for (const auto &date : dates) {
    const std::uint64_t bytes = byDate[date];
    report.days.push_back({date, bytes});
    // Counting starts at the first day with data and includes empty days after it: 0, 0, 6, 0, 3
    // gives 3 days, a mean of 3, and with 30 bytes free 10 days left.
    if (recordedDays > 0 || bytes > 0) ++recordedDays;
    total += bytes;
  }
  // With nothing recorded in the window there is no mean to divide by, so no estimate is made.
  if (total > 0) {
    report.bytesPerDay = static_cast<double>(total) / recordedDays;
    report.daysLeft = static_cast<double>(disk.freeBytes) / report.bytesPerDay;
  }
  return report;
}

std::string StorageJson(const StorageReport &report) {
  nlohmann::json days = nlohmann::json::array();
  for (const auto &day : report.days) days.push_back({{"date", day.date}, {"bytes", day.bytes}});
  const nlohmann::json json = {
      {"recordingBytes", report.recordingBytes},
      {"archiveBytes", report.archiveBytes},
      {"recordingFiles", report.recordingFiles},
      {"archiveFiles", report.archiveFiles},
      {"days", std::move(days)},
      {"bytesPerDay", report.bytesPerDay},
      {"daysLeft", report.daysLeft ? nlohmann::json(*report.daysLeft) : nlohmann::json(nullptr)},
      {"diskBytes", report.disk.totalBytes},
      {"freeBytes", report.disk.freeBytes},
  };
  return json.dump();
}

}  // namespace web
