#include "platform/quorvel/recording/FreeSpace.h"

#include <sys/statvfs.h>

#include <cstdio>

namespace quorvel {
namespace {

std::string Megabytes(std::uintmax_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

bool HasRoomForRecordings(const std::filesystem::path &file, int reserveSeconds, std::string *why) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return true;
  const std::uintmax_t free = static_cast<std::uintmax_t>(fs.f_bavail) * fs.f_frsize;
  const std::uintmax_t reserve = static_cast<std::uintmax_t>(reserveSeconds) * kRecordingBytesPerSecond;
  if (free >= reserve) return true;
  *why = "no space left: " + folder.string() + " has " + Megabytes(free) + " free, less than the " +
         Megabytes(reserve) + " kept for " + std::to_string(reserveSeconds) + " s of recordings";
  return false;
}

}  // namespace quorvel
