// What the recordings take of their disk: the space of the recorder's WAVs and of their archives, the bytes
// of the recordings of each of the last 30 days, and the days left until the disk is full at that rate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace web {

struct DiskSpace {
  std::uint64_t totalBytes = 0;
  std::uint64_t freeBytes = 0;  // what an unprivileged writer (the recorder) may still use
};

// The space of the file system that holds a folder; nothing when it cannot be read.
std::optional<DiskSpace> DiskSpaceOf(const std::filesystem::path &folder);

struct StorageDay {
  std::string date;  // yyyy-mm-dd, local time
  std::uint64_t bytes = 0;
};

struct StorageReport {
  std::uint64_t recordingBytes = 0;  // WAVs, as recorded
  std::uint64_t archiveBytes = 0;    // their archives (Ogg Opus, FLAC)
  std::size_t recordingFiles = 0;
  std::size_t archiveFiles = 0;
  std::vector<StorageDay> days;  // the last 30 days, oldest first, today last
  // The bytes of those days over the days since the first of them with a recording (the whole 30 once the
  // recorder has run that long), so that a recorder new to the disk is not thought to fill it slowly.
  double bytesPerDay = 0;
  std::optional<double> daysLeft;  // at that rate; none when nothing was recorded in those days
  DiskSpace disk;
};

inline constexpr int kStorageDays = 30;

// Every sound file under the folder, once each (a file of several names counts once), on the day its name
// gives (Gravacao_<yyyymmddhhmmss>, as archives keep it), or of its last change when its name gives none.
// Today is the local day of nowMs.
StorageReport ScanStorage(const std::filesystem::path &folder, std::int64_t nowMs, const DiskSpace &disk);

std::string StorageJson(const StorageReport &report);

}  // namespace web
