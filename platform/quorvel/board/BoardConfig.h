// The board's own configuration: how many ports it has and what feeds each one. A small text file,
// described in the README ("Configuration"):
//
//   [board]
//   ports = 2
//   [port 1]
//   source = wav          ; simulator | wav | alsa | sip
//   file = line1.wav      ; relative to the configuration file's folder
//   [port 2]
//   source = simulator
//   scenario = demo
//   seed = 7
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/quorvel/interface/QuorvelInterface.h"
#include "platform/quorvel/sources/Sources.h"

namespace quorvel {

inline constexpr int kDefaultPortCount = 4;
inline constexpr char kConfigFileName[] = "quorvel.conf";

struct PortSourceConfig {
  std::variant<SimulatorOptions, WavSourceOptions, AlsaSourceOptions, SipSourceOptions> source;
};

struct BoardConfig {
  std::vector<PortSourceConfig> ports;  // port 1 first
  std::string origin;                   // the file it came from, or "built-in default"
};

// The built-in board: kDefaultPortCount simulated lines of demo traffic, seeded with their port numbers.
BoardConfig DefaultBoardConfig();

// Reads a configuration text. fileName names it in errors ("<fileName> line <n>: <what is wrong>");
// relative paths in it are taken from baseFolder. Answers nullopt with *error on any fault.
std::optional<BoardConfig> ParseBoardConfig(std::string_view text, const std::string &fileName,
                                            const std::filesystem::path &baseFolder, std::string *error);

// Where the configuration is found, in order: the file named by QUORVEL_CONFIG; quorvel.conf in the
// folder that configPath names (when it is an existing local folder); $XDG_CONFIG_HOME/quorvel/
// (~/.config/quorvel/ when unset); /etc/quorvel/. Empty when none exists (the built-in default applies).
// *error is set, and the result empty, when QUORVEL_CONFIG names a file that does not exist.
struct ConfigLocation {
  std::optional<std::filesystem::path> file;
  std::string error;
};
ConfigLocation LocateBoardConfig(const std::string &configPath);

// Locates, reads and parses the configuration (or takes the built-in default).
std::optional<BoardConfig> LoadBoardConfig(const std::string &configPath, std::string *error);

}  // namespace quorvel
