// Whether the file system of the recordings has room for more of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvel {

// Bytes of the recordings' audio for one second (16-bit at 8 kHz: the largest of the formats).
inline constexpr std::uintmax_t kRecordingBytesPerSecond = 16000;

// False, with *why ("no space left: ..."), when the file system that would hold `file` has less free space
// (for an unprivileged writer) than reserveSeconds of recordings. True also when the folder cannot be
// looked at: creating the file then says what is wrong.
bool HasRoomForRecordings(const std::filesystem::path &file, int reserveSeconds, std::string *why);

}  // namespace quorvel
