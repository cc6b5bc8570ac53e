// The control's stored state block (ControlData), as the host hands it to IPersistStreamInit::Load.
// Little-endian:
//   0   4  0x00040000, the block's version (high 16 bits 4, low 16 bits 0)
//   4   4  extent width, hundredths of a millimetre
//   8   4  extent height, same unit
//   12  4  0
//   16  1  n, then n bytes: StockSigPath, Windows-1252, no terminator
//   17+n 1 m, then m bytes: ConfigPath
// and nothing after.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr std::uint32_t kControlDataVersion = 0x00040000;

struct ControlData {
  std::int32_t extentWidth = 2646;
  std::int32_t extentHeight = 1323;
  std::string stockSigPath;  // UTF-8
  std::string configPath;    // UTF-8
};

// Reads a block strictly: a wrong version, a non-zero reserved value, a zero byte inside a text, a block
// that is cut short or has bytes left over all fail with *error saying which.
std::optional<ControlData> ParseControlData(std::span<const std::uint8_t> block, std::string *error);

// Writes the block (texts longer than 255 bytes in Windows-1252 are cut).
std::vector<std::uint8_t> SerializeControlData(const ControlData &data);

}  // namespace quorvel
